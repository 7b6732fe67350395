// The files and banks that travel with a song: its SoundFont into the synthesizer or the sound
// card's banks, its SysEx file to the output, and what the next load clears of them.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <vector>

#include "core/SongCompanions.h"
#include "platform/virtualmem/VirtualMemory.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/unitBassOutput.h"
#include "player/MainForm.h"

// A failed Open sets SFManStatus, so later calls return false at once; a successful one is
// remembered in FSFManagerOpen and not repeated.
bool TOrvanelfmMain::HardwareManagerAvailable() {
    if (SFManStatus != 0) return false;
    if (FSFManagerOpen) return true;
    if (SFManager.Open() != 0) {
        SFManStatus = -1; // no manager on this machine: asked once
        return false;
    }
    FSFManagerOpen = true;
    return true;
}

// Slot 0 of BassFonts is the song's own font. It leaves the table first, then the stream, and is
// freed last. The sound card's banks follow, whichever way the synthesizer is set.
void TOrvanelfmMain::FreeSongSoundFonts() {
    if (UseBassMidi != 0 && BassFonts[0].font != 0) {
        HSOUNDFONT font = BassFonts[0].font;
        {
            // The lock covers the table change alone: SetSynthFonts takes the same lock, so it
            // must be free again by then.
            std::lock_guard lock(BassFontsLock);
            BassFonts[0] = {};
        }
        if (BassMidiLibHandle) {
            // The stream keeps the slot fonts only, so it never renders the freed one.
            SetSynthFonts();
            BASS_MIDI_FontFree(font);
        }
    }
    if (!SFManSongBankLoaded) return;
    // If the device does not open, the marks stay and the next call tries again.
    if (SFManager.OpenDevice(Settings.SoundfontDevice) != 0) return;
    bool cleared = true;
    for (int bank = 0; bank < 128; ++bank) {
        if (!SongBankLoaded[size_t(bank)]) continue;
        if (SFManager.ClearBank(bank) == 0)
            SongBankLoaded[size_t(bank)] = false;
        else
            cleared = false;
    }
    // A bank that refuses keeps its mark. With banks 1 and 5 marked and 5 refusing, the next call
    // clears only 5.
    if (cleared) SFManSongBankLoaded = false;
    SFManager.CloseDevice();
}

// The song's font first, then the slot fonts that opened, as the default fonts and on the stream.
void TOrvanelfmMain::SetSynthFonts() {
    std::vector<BASS_MIDI_FONTEX> fonts;
    {
        // The entries are copied under the lock and handed to BASS after it is released.
        std::lock_guard lock(BassFontsLock);
        for (const BASS_MIDI_FONTEX& entry : BassFonts)
            if (entry.font != 0) fonts.push_back(entry);
    }
    if (fonts.empty()) return;
    // The flag travels in the count and tells BASS that the entries are BASS_MIDI_FONTEX: three
    // fonts give 3 with the flag added.
    const DWORD count = DWORD(fonts.size()) | BASS_MIDI_FONT_EX;
    // Stream 0 sets the defaults for streams created later; the running stream needs its own call.
    BASS_MIDI_StreamSetFonts(0, fonts.data(), count);
    if (BassStream != 0) BASS_MIDI_StreamSetFonts(BassStream, fonts.data(), count);
}

// Puts the font in slot 0 without freeing the one there, so FreeSongSoundFonts has to run before
// the next song's font comes in.
void TOrvanelfmMain::UseSongFont(HSOUNDFONT font, int bank) {
    if (font == 0) return; // a font that does not open is left out without a word
    // The setting is a percentage: 80 becomes 0.8.
    BASS_MIDI_FontSetVolume(font, Settings.SfRTVol * 0.01f);
    {
        std::lock_guard lock(BassFontsLock);
        // The -1 values take all presets of all the font's banks; bank is the base they are placed
        // from.
        BassFonts[0] = {font, -1, -1, -1, bank, 0};
    }
    if (Preload) BASS_MIDI_FontLoad(font, -1, -1);
    SetSynthFonts();
}

// The caller must have opened the device. LoadBank returns nonzero on failure, and then nothing is
// marked; the marks are what FreeSongSoundFonts clears by.
bool TOrvanelfmMain::LoadHardwareBank(int bank, const std::string& path) {
    if (SFManager.LoadBank(bank, path)) return false;
    SFManSongBankLoaded = true;
    if (bank >= 0 && bank < 128) SongBankLoaded[size_t(bank)] = true;
    return true;
}

// The synthesizer, when it is there, rules out the sound card, whose manager is then not even
// asked. ChooseSongSoundFont picks between the font inside the song and files, and the bank for
// it.
void TOrvanelfmMain::LoadSongSoundFont(const std::string& path) {
    const bool synth = UseBassMidi != 0 && BassMidiLibHandle;
    const bool embeddedSF = Engine.MidiData1.SoundFontData && Engine.MidiData1.SoundFontSize > 0;
    const bool embeddedDLS = Engine.MidiData1.DLSData && Engine.MidiData1.DLSSize > 0;
    const bool hardware = !synth && HardwareManagerAvailable();
    TSongFontChoice choice =
        ChooseSongSoundFont(embeddedSF, embeddedDLS, path, synth, hardware, Settings.SfRTBank);
    switch (choice.Source) {
    case TSongFontChoice::EmbeddedToEngine:
        UseSongFont(BASS_MIDI_FontInit(Engine.MidiData1.SoundFontData.get(),
                                       BassMidiFontInitFlags | BASS_MIDI_FONT_MEM),
                    choice.Bank);
        return;
    case TSongFontChoice::EmbeddedToHardware: {
        const uint8_t* data =
            choice.DLS ? Engine.MidiData1.DLSData.get() : Engine.MidiData1.SoundFontData.get();
        size_t size = size_t(choice.DLS ? Engine.MidiData1.DLSSize : Engine.MidiData1.SoundFontSize);
        try {
            // LoadBank takes a path, so the embedded bytes go through a file object that lives
            // until the try block ends. It is made before the device is opened: if it throws, no
            // device is left open.
            TSongBankFile file(data, size, choice.DLS ? ".dls" : ".sf2");
            if (SFManager.OpenDevice(Settings.SoundfontDevice) == 0) {
                // A bank that will not load at its chosen number is tried once more at bank 1.
                if (!LoadHardwareBank(choice.Bank, file.Path())) LoadHardwareBank(1, file.Path());
                SFManager.CloseDevice();
            }
        } catch (const ESongCompanions& e) {
            FServices.MessageBox(e.Message(), TBoxKind::Warning);
        }
        return;
    }
    case TSongFontChoice::Files:
        break;
    default:
        return;
    }
    // Slot 0 holds one font, so the synthesizer takes only the first of the choice; the list must
    // not be empty here.
    if (synth) {
        const std::string& file = choice.Fonts.front().Path;
        DWORD flags = BassMidiFontInitFlags | BASS_UNICODE | (MemMap ? BASS_MIDI_FONT_MMAP : 0) |
                      XGDrumFlagForFontFile(file);
        UseSongFont(BASS_MIDI_FontInit(file.c_str(), flags), choice.Fonts.front().Bank);
        return;
    }
    if (SFManager.OpenDevice(Settings.SoundfontDevice) != 0) return;
    // A font that fails does not stop the others; errors are shown in one box after the last.
    for (const TSongSoundFont& font : choice.Fonts) LoadHardwareBank(font.Bank, font.Path);
    if (SFManager.HasError()) FServices.MessageBox(SFManager.GetErrorText(), TBoxKind::Error);
    SFManager.CloseDevice();
}

// Events are handled at least once, even for 0 ms. Handlers run inside this call, so the caller's
// state may have changed when it returns.
void TOrvanelfmMain::PumpMessages(uint32_t ms) {
    QElapsedTimer clock;
    clock.start();
    do {
        ProcessMessages();
        if (clock.elapsed() < ms) QThread::msleep(1);
    } while (clock.elapsed() < ms);
}

// Only the samples the song plays are loaded: each instrument and kit the song uses is chosen
// on a spare channel and the preset the synthesizer picks for it is loaded.
void TOrvanelfmMain::PreloadSongPatches() {
    uint64_t loaded = 0;
    for (const BASS_MIDI_FONTEX& entry : BassFonts) {
        BASS_MIDI_FONTINFO info{};
        if (entry.font != 0 && BASS_MIDI_FontGetInfo(entry.font, &info))
            loaded += uint64_t(std::max(0, info.samload));
    }
    // Half the free memory, at most 2 GiB: 3 GiB free gives 1.5, 16 GiB gives 2. Above that,
    // samples not in use are dropped from all fonts before more are loaded.
    const uint64_t limit = std::min<uint64_t>(AvailablePhysicalMemory() / 2, 0x80000000ull);
    if (loaded > limit) BASS_MIDI_FontCompact(0);
    const DWORD stream = BassStream;
    // Queued events are flushed and async mode is switched off so that each event below takes
    // effect at once; the preset is read back right after it is chosen.
    BASS_MIDI_StreamEvents(stream, BASS_MIDI_EVENTS_FLUSH, nullptr, 0);
    BASS_ChannelFlags(stream, 0, BASS_MIDI_ASYNC);
    auto preload = [stream](DWORD channel, const TPatchKeyList& patches) {
        // A key packs program, bank and bank LSB from the high byte down: 0x300801 is program 48,
        // bank 8, LSB 1. The program goes last, as it applies the bank set before it.
        for (uint32_t key : patches) {
            BASS_MIDI_StreamEvent(stream, channel, MIDI_EVENT_BANK, (key >> 8) & 0xFF);
            BASS_MIDI_StreamEvent(stream, channel, MIDI_EVENT_BANK_LSB, key & 0xFF);
            BASS_MIDI_StreamEvent(stream, channel, MIDI_EVENT_PROGRAM, (key >> 16) & 0xFF);
            BASS_MIDI_FONT font{};
            if (BASS_MIDI_StreamGetPreset(stream, channel, &font) && font.font != 0)
                BASS_MIDI_FontLoad(font.font, font.preset, font.bank);
        }
        // The spare channel goes back to bank 0 and program 0, again with the program last.
        for (DWORD event : {MIDI_EVENT_BANK, MIDI_EVENT_BANK_LSB, MIDI_EVENT_PROGRAM})
            BASS_MIDI_StreamEvent(stream, channel, event, 0);
    };
    preload(58, Engine.MidiData1.UsedInstruments);
    preload(57, Engine.MidiData1.UsedKits); // in drum mode since the load
    // The mask limits the change to the async flag, which returns to what BassMidiAsyncMode asks.
    BASS_ChannelFlags(stream, BassMidiAsyncMode ? BASS_MIDI_ASYNC : 0, BASS_MIDI_ASYNC);
    MaxActiveVoices = 0;
}
