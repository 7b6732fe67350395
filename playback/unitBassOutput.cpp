// The sound-engine output set-up. Runs on the main thread; the timer and input threads read
// BassStream afresh for every event, so they reach the old stream, the new one or none.
#include "playback/unitBassOutput.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/rtl/Classes.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/Dynamic_Bassvst.h"
#include "playback/cmpMidiOutput.h"
#include "playback/unitWindowServices.h"
#include "sequence/unitMidiGlobals.h"

// The row number is the stored ReverbType or ChorusType, so the order is fixed. SendSysExEffects
// sends both bytes of rows 1 to 12 as XG types, but only the first byte of rows 13 to 20 as GS
// types. Row 0 sends no type at all.
const std::array<TSysExEffectRow, 21> SysExEffectRows = {{
    {"Default", {0, 0}, "Default", {0, 0}},
    {"Hall 1 XG", {0x01, 0x00}, "Chorus 1 XG", {0x41, 0x00}},
    {"Hall 2 XG", {0x01, 0x01}, "Chorus 2 XG", {0x41, 0x01}},
    {"Room 1 XG", {0x02, 0x00}, "Chorus 3 XG", {0x41, 0x02}},
    {"Room 2 XG", {0x02, 0x01}, "Chorus 4 XG", {0x41, 0x08}},
    {"Room 3 XG", {0x02, 0x02}, "Celeste 1 XG", {0x42, 0x00}},
    {"Stage 1 XG", {0x03, 0x00}, "Celeste 2 XG", {0x42, 0x01}},
    {"Stage 2 XG", {0x03, 0x01}, "Celeste 3 XG", {0x42, 0x02}},
    {"Plate XG", {0x04, 0x00}, "Celeste 4 XG", {0x42, 0x08}},
    {"White Room XG", {0x10, 0x00}, "Flanger 1 XG", {0x43, 0x00}},
    {"Tunnel XG", {0x11, 0x00}, "Flanger 2 XG", {0x43, 0x01}},
    {"Basement XG", {0x13, 0x00}, "Flanger 3 XG", {0x43, 0x08}},
    {"No Effect XG", {0x00, 0x00}, "No Effect XG", {0x00, 0x00}},
    {"Room 1 GS", {0x00, 0x0F}, "Chorus 1 GS", {0x00, 0x07}},
    {"Room 2 GS", {0x01, 0x0E}, "Chorus 2 GS", {0x01, 0x06}},
    {"Room 3 GS", {0x02, 0x0D}, "Chorus 3 GS", {0x02, 0x05}},
    {"Hall 1 GS", {0x03, 0x0C}, "Chorus 4 GS", {0x03, 0x04}},
    {"Hall 2 GS", {0x04, 0x0B}, "FB Chorus GS", {0x04, 0x03}},
    {"Plate GS", {0x05, 0x0A}, "Flanger GS", {0x05, 0x02}},
    {"Delay GS", {0x06, 0x09}, "Delay GS", {0x06, 0x01}},
    {"Pan Delay GS", {0x07, 0x08}, "Delay (FB) GS", {0x07, 0x00}},
}};

namespace {

const char* const VstiNotLoadedText = "VSTi Plugin cannot be loaded!\r\n"
                                      "Make sure you selected a valid 64 bit VSTi plugin.\r\n\r\n"
                                      "Only native 64-bit Linux VST 2 plug-ins (\".so\") can be loaded.";
const char* const VstiNoOutputText = "VSTi Plugin cannot be used!\r\nBass output is not active.";
const char* const VstiNotConfiguredText = "VSTi Plugin cannot be configured!";
const char* const ChannelPlayText = "Error playing Bass channel. Error code: ";
// Doubles as a marker: StartDirectSoundCapture throws this text when no port is chosen and
// compares the caught message with it, to leave out the warning.
const char* const NoCapturePort = "Port-1";

// The unique id of the maker's MIDI-port forwarding instrument, first character highest.
constexpr uint32_t RouterUniqueId =
    (uint32_t('B') << 24) | (uint32_t('N') << 16) | (uint32_t('K') << 8) | 'V';

// The error code overload keeps a missing or unreadable path from raising; it simply counts as no
// file.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(ProgramFolderPath(path), ec);
}

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
    // The length is tested first, because the subtraction would wrap round for a text shorter than
    // the tail.
    return text.size() >= tail.size() && SameText(text.substr(text.size() - tail.size()), tail);
}

std::string Lower(const char* text) {
    // A null text becomes an empty one, so a preset name that the font does not have can be passed
    // straight in.
    std::string s = text ? text : "";
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Editor sizes that fill the screen are not to be believed.
void DropScreenSizedEditor(BASS_VST_INFO& info, TMainFormServices& host) {
    // Zeroing the size makes EmbedInWindow skip its first sizing and wait for the size reported
    // once the editor is open.
    if (int(info.editorWidth) >= host.ScreenWidth() || int(info.editorHeight) >= host.ScreenHeight()) {
        info.editorWidth = 0;
        info.editorHeight = 0;
    }
}

void SizeWindowToEditor(TVstWindow& window, int width, int height) {
    window.SetPanel2Size(width, height);
    // The client area is never narrower than 468, however small the editor, and its height leaves
    // room for the upper panel and the bevel. An editor of 300 by 200 thus gets a panel of 300 and
    // a client width of 468.
    window.SetClientSize(std::max(468, width), height + window.Panel1Height() + window.Bevel3Height());
}

// The plug-in's editor into its window, sized to it, or the general view. An effect window
// waits a little longer around each sizing. Raises EBassOutput when the plug-in gives no
// information.
void EmbedInWindow(TVstWindow& window, DWORD handle, BASS_VST_INFO& info, bool generalUI, bool effect,
                   TMainFormServices& host) {
    if (info.hasEditor && info.editorWidth > 0 && info.editorHeight > 0) {
        SizeWindowToEditor(window, int(info.editorWidth), int(info.editorHeight));
        host.Pause(10);
    }
    if (info.hasEditor) {
        window.ShowEditorPanel();
        BASS_VST_EmbedEditor(handle, window.Panel2Window());
        // The size is read again because an editor may settle on it only when it opens. The window
        // is sized a second time only if the panel differs from the new figures.
        if (!BASS_VST_GetInfo(handle, &info)) throw EBassOutput("No plug-in information");
        if (effect) host.Pause(10);
        if (int(info.editorWidth) != window.Panel2Width() ||
            int(info.editorHeight) != window.Panel2Height()) {
            SizeWindowToEditor(window, int(info.editorWidth), int(info.editorHeight));
            host.Pause(effect ? 20 : 10);
        }
    } else if (effect) {
        host.Pause(10);
    }
    // The general view stands in for a missing editor, and is also shown beside an existing one
    // when the setting asks for it.
    if (!info.hasEditor || generalUI) window.ShowGeneralUI();
    BASS_VST_SetEditKnobMode(handle, host.EditKnobMode());
}

void RestoreAffinity(TMainFormServices& host, bool use1CPU) {
    // Undoes the SetAffinityMask(1) made around plug-in set-up. When the user keeps the program on
    // one CPU, that mask was never set here, so nothing is restored.
    if (!use1CPU) host.SetAffinityMask(host.ProcessAffinity());
}

// The ten slots into entries 1 to 10. The fonts these entries held before are handed
// back, to be freed once the stream that renders them is gone.
std::vector<HSOUNDFONT> ReloadSlotFonts(TMainFormServices& host) {
    // Collected before the list is overwritten, since these handles are then known only to the
    // caller, who must free them.
    std::vector<HSOUNDFONT> old;
    for (const BASS_MIDI_FONTEX& entry : BassFonts)
        if (entry.font != 0) old.push_back(entry.font);
    std::array<BASS_MIDI_FONTEX, 11> fonts{};
    int n = 0;
    for (const Bass_SFRec& slot : SoundFontSlots) n += slot.Enabled != 0;
    DWORD flags = BassMidiFontInitFlags | BASS_UNICODE | (MemMap ? BASS_MIDI_FONT_MMAP : 0);
    // Entries are filled from n downwards, so the last enabled slot comes first in the list, where
    // BASSMIDI gives it priority. With slots 1, 4 and 7 enabled, n is 3 and they take entries 3, 2
    // and 1. If slot 4 fails to open, slot 7 takes entry 2, k ends at 1 and the list starts at
    // entry 2 with two fonts.
    int k = n;
    try {
        for (int s = 0; s < 10; ++s) {
            const Bass_SFRec& slot = SoundFontSlots[s];
            if (!slot.Enabled) continue;
            std::string path = ProgramFolderPath(slot.FileName);
            // The drum flag has to be known when the font is opened, so XGDrumFlagForFontFile
            // opens the file once beforehand to look at its preset names.
            HSOUNDFONT font = BASS_MIDI_FontInit(path.c_str(), flags | XGDrumFlagForFontFile(path));
            if (font == 0) {
                // The slot is left out; the user finds why in the log.
                std::fprintf(stderr, "Orvanel: SoundFont slot %d \"%s\" cannot be opened (error %d)\n", s + 1,
                             path.c_str(), BASS_ErrorGetCode());
                continue;
            }
            // The slot's volume is a percentage: 80 becomes 0.8.
            BASS_MIDI_FontSetVolume(font, slot.Volume * 0.01f);
            // The mapping comes back with a zero font handle, so the handle must be filled in
            // after this assignment.
            fonts[k] = SlotFontMapping(slot.FileName, slot.Bank, UseBankLSB);
            fonts[k].font = font;
            --k;
            if (Preload) BASS_MIDI_FontLoad(font, -1, -1);
        }
    } catch (...) {
        // Nothing is handed back when this raises, so both the new fonts and the old ones are
        // freed here and the shared list is emptied, leaving no freed handle in it. Preload is
        // switched off, so the next attempt does without it.
        Preload = false;
        for (const BASS_MIDI_FONTEX& entry : fonts)
            if (entry.font != 0) BASS_MIDI_FontFree(entry.font);
        for (HSOUNDFONT font : old) BASS_MIDI_FontFree(font);
        std::lock_guard lock(BassFontsLock);
        BassFonts = {};
        throw;
    }
    {
        std::lock_guard lock(BassFontsLock);
        BassFonts = fonts;
    }
    // n is at most 10, so entry k + 1 exists only while k < n.
    if (k < n) BASS_MIDI_StreamSetFonts(0, &fonts[k + 1], DWORD(n - k) | BASS_MIDI_FONT_EX);
    host.FillPatchNameList();
    return old;
}

// The old stream goes, with the instrument's editor taken out of its window first.
void FreeOldStream(TMainFormServices& host) {
    DWORD old = BassStream;
    if (old == 0) return;
    BASS_ChannelStop(old);
    host.Pause(20);
    // A nonzero channelHandle marks the stream as an instrument, which BASS_VST must free; a
    // synthesizer stream goes to BASS_StreamFree. SetUpInstrument puts the handle back after a
    // failure for this test.
    if (VSTiInfo.channelHandle != 0) {
        if (frmVSTi) {
            // Trouble with the editor window is swallowed, so that the stream is still freed
            // below.
            try {
                BASS_VST_EmbedEditor(old, 0);
                host.Pause(5);
                frmVSTi->RecreatePanel2();
                host.Pause(5);
            } catch (...) {
            }
        }
        BASS_VST_ChannelFree(old);
    } else {
        BASS_StreamFree(old);
    }
    VSTiInfo.channelHandle = 0;
    // The effect channels died with their stream; slots re-attach to the new stream's.
    ReverbChannel = 0;
    ChorusChannel = 0;
    UserFxChannel = 0;
}

DWORD CreateStream(TMainFormServices& host, DWORD flags) {
    // The 64 channels are four ports of 16. A rate of 1 means the device's own rate, which
    // BASSMIDI accepts as it stands, while the instrument below is given the actual figure.
    if (!VSTiActive) return BASS_MIDI_StreamCreate(64, flags, DWORD(OutputFreq));
    DWORD rate = OutputFreq == 1 ? host.DeviceOutputRate() : DWORD(OutputFreq);
    std::string path = ProgramFolderPath(VSTInstrument);
    DWORD stream = BASS_VST_ChannelCreate(rate, 2, path.c_str(), flags);
    if (stream != 0) BASS_VST_SetCallback(stream, host.VstTimeInfoProc(), nullptr);
    return stream;
}

// The new instrument stream's information, the router test and the instrument window; raises
// on any failure.
void ConfigureInstrument(TMainFormServices& host, bool use1CPU) {
    // BassStream must already be the instrument's stream. What follows fills VSTiInfo and sets
    // RouterVSTiLoaded, which other parts of the set-up read.
    DWORD stream = BassStream;
    if (!BASS_VST_GetInfo(stream, &VSTiInfo)) throw EBassOutput("No plug-in information");
    // The id and both names must match before the plug-in is treated as the router, so another
    // plug-in sharing just the id stays an ordinary instrument.
    RouterVSTiLoaded = VSTiInfo.uniqueID == RouterUniqueId &&
                       std::strstr(VSTiInfo.productName, "Brennock Vsti") != nullptr &&
                       std::strstr(VSTiInfo.vendorName, "Quillmont") != nullptr;
    if (RouterVSTiLoaded) {
        host.SetSpectMode(3);
        host.SetChannelWindowCaption("Midi Channels");
        // Has to come after RouterVSTiLoaded is set: the capture routine reads it to learn that
        // the engine itself makes no sound.
        StartDirectSoundCapture();
        if (!RunningOnWine) host.SetupVolumeControls();
        // A second set-up finds the item already forced; the user's own choice stays saved.
        if (host.Use1CPUItemEnabled()) {
            Use1CPU = use1CPU;
            Use1CPUEnabled = true;
        }
        host.SetUse1CPUItem(true, false);
    }
    DropScreenSizedEditor(VSTiInfo, host);
    if (TVSTiWindow* window = frmVSTi) {
        EmbedInWindow(*window, stream, VSTiInfo, VSTiGeneralUI, false, host);
        // The first name that is not empty is used: product, then effect, then vendor. If all
        // three are empty the window keeps its caption.
        std::string name = VSTiInfo.productName[0]  ? VSTiInfo.productName
                           : VSTiInfo.effectName[0] ? VSTiInfo.effectName
                                                    : VSTiInfo.vendorName;
        if (!name.empty()) {
            std::string version = host.GetProductVersionText(ProgramFolderPath(VSTInstrument));
            window->SetCaption(version.empty() ? name : name + " " + version);
        }
        // A single ampersand in a caption marks the access key, so each one is doubled to be shown
        // as itself.
        host.SetInstrument1Caption(ReplaceAllA(window->Caption(), "&", "&&"));
        window->ShowInstrumentLoaded(VSTiInfo.hasEditor != 0);
    }
}

// One effect slot detached and attached again on the new output; false when its effect could
// not be attached.
bool ReloadEffectSlot(TMainFormServices& host, int slot) {
    // An empty slot counts as success, so ReloadEffectSlots gives no warning for it.
    if (VSTInfo[slot].dspHandle == 0) {
        VSTInfo[slot] = BASS_VST_INFO{};
        return true;
    }
    // Detached from where it was attached; attached again where the settings say now.
    DWORD handle = DWORD(VSTHandles[slot]);
    VSTHandles[slot] = 0;
    DetachEffect(VSTAttachedTarget[slot], handle);
    host.Pause(10);
    // Cleared before the new attachment, so that a slot whose effect fails to attach is left
    // marked as empty and the next reload passes over it.
    VSTInfo[slot] = BASS_VST_INFO{};

    // Worked out afresh, because the slot's setting or the choice between instrument and
    // synthesizer may have changed since the effect was attached.
    const uint32_t target = EffectTarget(VSTPluginUserFx[slot]);
    VSTAttachedTarget[slot] = target;
    VSTHandles[slot] = AttachEffect(target, ProgramFolderPath(VSTPlugins[slot]), VSTPluginPriority[slot]);
    handle = DWORD(VSTHandles[slot]);
    if (handle == 0) return false;
    BASS_VST_SetCallback(handle, host.VstTimeInfoProc(), nullptr);
    BASS_VST_GetInfo(handle, &VSTInfo[slot]);
    host.Pause(10);
    BASS_VST_SetBypass(handle, VSTBypass[slot]);
    DropScreenSizedEditor(VSTInfo[slot], host);
    if (TVstWindow* window = frmVST[slot])
        EmbedInWindow(*window, handle, VSTInfo[slot], VSTGeneralUI[slot], true, host);
    // Saved settings are not applied here; a timer is started for them, and only if the file
    // exists and the slot asks for it.
    if (FileExists(VSTPluginSaveFiles[slot]) && VSTPluginLoadSettings[slot])
        host.EnableVSTSettingsTimer(slot);
    return true;
}

} // namespace

uint32_t EffectTarget(uint32_t association) {
    // Target 0 means the whole output stream. An association of 91 stays 91 with the synthesizer
    // but becomes 0 with an instrument, which has no separate effect channels; an unlisted number
    // such as 50 gives 0 either way.
    return !VSTiActive && EffectChannel(association) ? association : 0;
}

// Returns the variable and not its value, so that AttachEffect can fill it and DetachEffect can
// clear it. Null stands for the whole output stream.
std::atomic<uint32_t>* EffectChannel(uint32_t target) {
    switch (target) {
    case 91:
        return &ReverbChannel;
    case 93:
        return &ChorusChannel;
    case 94:
        return &UserFxChannel;
    default:
        return nullptr;
    }
}

DWORD AttachEffect(uint32_t target, const std::string& file, int priority) {
    std::atomic<uint32_t>* channel = EffectChannel(target);
    if (!channel) return BASS_VST_ChannelSetDSP(BassStream, file.c_str(), BASS_UNICODE, priority);
    // The channel is fetched once and kept, so further effects on the same target share it.
    if (*channel == 0) {
        const int index = target == 91   ? BASS_MIDI_CHAN_REVERB
                          : target == 93 ? BASS_MIDI_CHAN_CHORUS
                                         : BASS_MIDI_CHAN_USERFX;
        *channel = BASS_MIDI_StreamGetChannel(BassStream, DWORD(index));
    }
    // The synthesizer's own reverb or chorus gives way to the plug-in.
    if (target != 94) BassMidiFontInitFlags |= BASS_MIDI_FONT_NOFX;
    // If the synthesizer gives no channel the result is 0, a failed attachment; the effect is not
    // moved to the main stream instead.
    return *channel != 0 ? BASS_VST_ChannelSetDSP(*channel, file.c_str(), BASS_UNICODE, priority) : 0;
}

void DetachEffect(uint32_t target, DWORD handle) {
    std::atomic<uint32_t>* channel = EffectChannel(target);
    // A zero handle skips the removal, but the unused channel is still cleaned up below.
    if (handle != 0) BASS_VST_ChannelRemoveDSP(channel ? channel->load() : BassStream.load(), handle);
    // The output stream is not this method's to free, and an effect channel must outlive the last
    // slot that uses it.
    if (channel == nullptr || IsEffectChannelUsed(target)) return;
    if (*channel != 0) BASS_StreamFree(*channel);
    *channel = 0;
    // One flag silences both reverb and chorus, so removing one kind of plug-in must not lift it
    // while the other kind is still in a slot.
    if (target != 94 && NoReverbChorusEffectSlot()) BassMidiFontInitFlags &= ~BASS_MIDI_FONT_NOFX;
}

bool IsXGDrumNames(const char* preset0, const char* preset8) {
    std::string first = Lower(preset0), second = Lower(preset8);
    // Judged by names alone: "Standard Kit" with "Room Kit" passes, "GS Standard" with "Room Kit"
    // does not. An absent preset gives an empty name and therefore false.
    return first.find("standard") != std::string::npos && second.find("room") != std::string::npos &&
           first.find("gs") == std::string::npos && second.find("gs") == std::string::npos;
}

bool IsXGDrumFont(HSOUNDFONT font, int mode) {
    if (mode != mmXG) return false;
    return IsXGDrumNames(BASS_MIDI_FontGetPreset(font, 0, 127), BASS_MIDI_FontGetPreset(font, 8, 127));
}

uint32_t XGDrumFlagForFontFile(const std::string& path) {
    HSOUNDFONT font = BASS_MIDI_FontInit(path.c_str(), BASS_UNICODE);
    // A font that cannot be opened just gets no flag; ReloadSlotFonts meets the same failure on
    // its own open and logs it.
    if (font == 0) return 0;
    bool xg = IsXGDrumNames(BASS_MIDI_FontGetPreset(font, 0, 127), BASS_MIDI_FontGetPreset(font, 8, 127));
    BASS_MIDI_FontFree(font);
    return xg ? BASS_MIDI_FONT_XGDRUMS : 0;
}

int32_t ParseFrequencyText(const std::string& text) {
    int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number that fits. "48000" gives 48000, while "48000 Hz", an empty
    // text or an overflowing number gives 1, which CreateStream takes as the device's own rate.
    return ec == std::errc() && end == text.data() + text.size() ? value : 1;
}

BASS_MIDI_FONTEX SlotFontMapping(const std::string& fileName, int16_t bank, bool useBankLSB) {
    // An SFZ file holds a single instrument, so the slot's bank number picks the preset it
    // replaces: 5 means preset 5 of bank 0, and 128 means preset 0 of the drum bank 128. For other
    // fonts, -1 takes every preset, and the number goes into the bank's LSB or the bank itself.
    if (EndsWithNoCase(fileName, ".sfz")) return {0, 0, 0, bank == 128 ? 0 : bank, bank == 128 ? 128 : 0, 0};
    if (useBankLSB) return {0, -1, -1, -1, 0, bank};
    return {0, -1, -1, -1, bank, 0};
}

TUpdatePeriodRow UpdatePeriodFor(uint8_t latency, int32_t outputMode, bool vstiActive, bool routerLoaded,
                                 bool asyncMode) {
    // Latency 10 in output mode 0 turns stream buffering off and leaves the global period alone.
    // Latency 100 gives period 10 with an ordinary instrument, but 5 with the router. Asynchronous
    // mode counts only for the synthesizer, and latency 50 gives 5 in every case.
    if (latency < 15 && outputMode == 0) return {10, false, 0.0f};
    if (latency >= 100 && ((vstiActive && !routerLoaded) || (!vstiActive && asyncMode)))
        return {10, true, float(latency)};
    return {5, true, float(latency)};
}

std::string ProgramFolderPath(const std::string& path) {
    std::filesystem::path p(path);
    // An empty path stays empty; joined to the folder it would name the folder itself and no
    // longer look like a missing file.
    if (path.empty() || p.is_absolute()) return path;
    return (std::filesystem::path(Services().ProgramFolder()) / p).string();
}

uint8_t RolandChecksum(const uint8_t* bytes, size_t count) {
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i) sum += bytes[i];
    // Brings the sum of the bytes and the checksum to a multiple of 128. For 0x40 0x01 0x30 0x04
    // the sum is 117 and the result 11. The outer remainder turns 128 into 0 when the sum is
    // already a multiple.
    return uint8_t((128 - sum % 128) % 128);
}

TSoundDevice OpenSoundDevice(int wanted, int fallback) {
    // These are set before BASS_Init, as the default-device entry has to be requested before the
    // devices are first used.
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, DWORD(BassUpdatePeriod));
    BASS_SetConfig(BASS_CONFIG_TRUEPLAYPOS, 0);
    BASS_SetConfig(BASS_CONFIG_DEV_DEFAULT, 1);
    TSoundDevice opened;
    // Device 0, the engine's silent one, is the last resort. With 3 as both wanted and fallback,
    // the attempts are 3 and then 0. If all fail, Device stays negative.
    const int candidates[] = {wanted, fallback, 0};
    for (size_t i = 0; i < std::size(candidates) && opened.Device < 0; ++i) {
        const int device = candidates[i];
        // A device that failed once is not asked again.
        if (device < 0 || std::find(candidates, candidates + i, device) != candidates + i) continue;
        if (BASS_Init(device, 44100, DWORD(OutputMode), nullptr, nullptr)) opened.Device = device;
    }
    BASS_GetInfo(&opened.Info);
    // Without an opened device no rate is reported, so callers get 44100 and not zero.
    if (opened.Info.freq == 0) opened.Info.freq = 44100;
    return opened;
}

namespace {
// The effect plug-ins' editors let go of the stream that is about to go.
void DetachEffectEditors() {
    for (int slot = 0; slot < 8; ++slot)
        if (frmVST[slot] && VSTInfo[slot].dspHandle != 0) {
            // Caught per slot, so one misbehaving editor does not keep the others from being
            // detached.
            try {
                BASS_VST_EmbedEditor(DWORD(VSTHandles[slot]), 0);
                frmVST[slot]->RecreatePanel2();
            } catch (...) {
            }
        }
}

// Floating point where asked and the device takes it, else 16 bits.
void CreateOutputStream(TMainFormServices& host) {
    // Cleared first, so that other threads find no stream during the set-up and the test at the
    // end can tell whether the floating-point attempt succeeded.
    BassStream = 0;
    DWORD flags = BASS_UNICODE | (HwMix ? 0 : BASS_SAMPLE_SOFTWARE);
    // These two flags belong to the synthesizer and are not passed to an instrument.
    if (!VSTiActive) flags |= (UseSincInt ? BASS_MIDI_SINCINTER : 0) | (NoteOff1 ? BASS_MIDI_NOTEOFF1 : 0);
    if (Use32bitFloat) {
        BassStream = CreateStream(host, flags | BASS_SAMPLE_FLOAT);
        if (BassStream != 0) {
            FloatOutputOK = true;
            Use32bitFloat = true;
        } else if (!VSTiActive && host.OutputDevice() != 0) {
            FloatOutputOK = false;
            Use32bitFloat = false;
        }
    }
    if (BassStream == 0) BassStream = CreateStream(host, flags);
}

// Silent until the volume is set; the synthesizer's four drum channels and the event filter.
void PrepareStream(TMainFormServices& host, DWORD stream) {
    if (UseSincInt) BASS_ChannelSetAttribute(stream, BASS_ATTRIB_SRC, 2.0f);
    BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.0f);
    if (VSTiActive) return;
    // The tenth channel of each port, counted from zero: 9, 9 + 16, 9 + 32 and 9 + 48.
    for (DWORD channel : {9u, 25u, 41u, 57u}) BASS_MIDI_StreamEvent(stream, channel, MIDI_EVENT_DRUMS, 1);
    BASS_MIDI_StreamSetFilter(stream, FALSE, host.BassMidiEventFilter(), nullptr);
}

// False when the instrument could not be set up and the synthesizer has taken over.
bool SetUpInstrument(TMainFormServices& host, DWORD stream, bool use1CPU) {
    VSTiInfo = BASS_VST_INFO{};
    // The plug-in is set up on the first CPU only. Both ways out of this method restore the mask.
    if (!use1CPU) host.SetAffinityMask(1);
    try {
        ConfigureInstrument(host, use1CPU);
    } catch (...) {
        // An instrument that is not set up is never played, while every event would go to
        // it: the synthesizer takes over, as when the instrument cannot be made at all.
        VSTiActive = false;
        RouterVSTiLoaded = false;
        RestoreAffinity(host, use1CPU);
        host.WarningBox(VstiNotConfiguredText);
        VSTiInfo.channelHandle = stream; // freed as the instrument it is
        return false;
    }
    RestoreAffinity(host, use1CPU);
    if (FileExists(VSTiSaveFile) && VSTiLoadSettings) host.EnableVSTiSettingsTimer();
    return true;
}

// Playing, with the tone controls' equaliser bands and the recorder's tap.
void StartStream(TMainFormServices& host, DWORD stream) {
    if (!BASS_ChannelPlay(stream, FALSE)) {
        // The silent device is no cause for a warning; the level display is simply driven by the
        // substitute timer.
        if (host.OutputDevice() != 0)
            host.WarningBox(ChannelPlayText + std::to_string(BASS_ErrorGetCode()));
        else
            host.SetReplVUtimerEnabled(true);
    }
    BASS_ChannelSetAttribute(stream, BASS_ATTRIB_MIDI_CPU, 55.0f);
    EqBassFx = BASS_ChannelSetFX(stream, BASS_FX_DX8_PARAMEQ, 5);
    EqTrebleFx = BASS_ChannelSetFX(stream, BASS_FX_DX8_PARAMEQ, 5);
    // Priority 1 is below the equaliser's 5, and BASS runs higher priorities first, so the
    // recorder gets the sound with the tone controls applied.
    RecordDspHandle = BASS_ChannelSetDSP(stream, host.RecordDspProc(), nullptr, 1);
}

void ReloadEffectSlots(TMainFormServices& host, bool use1CPU) {
    if (!use1CPU) host.SetAffinityMask(1);
    for (int slot = 0; slot < 8; ++slot) {
        bool ok = false;
        try {
            // A raise leaves ok false, so it is reported like a failed attachment and the
            // remaining slots are still tried.
            ok = ReloadEffectSlot(host, slot);
        } catch (...) {
        }
        if (!ok) host.WarningBox("VST Plugin" + std::to_string(slot + 1) + " cannot be reloaded!");
    }
    RestoreAffinity(host, use1CPU);
}

void RestoreVolume(TMainFormServices& host) {
    try {
        // Brings up the volume that PrepareStream left at zero. A failure here is not allowed to
        // stop the set-up.
        host.SetupVolumeControls();
    } catch (...) {
    }
    if (UseSysExVol) {
        host.tbVolumeChange(TVolumeBar::tbVolume, 8);
        host.tbVolumeChange(TVolumeBar::tbBalance, 8);
    }
}

void ApplyUpdatePeriod(DWORD stream) {
    TUpdatePeriodRow row =
        UpdatePeriodFor(Latency, OutputMode, VSTiActive, RouterVSTiLoaded, BassMidiAsyncMode);
    // Stored even when the engine is not told now, because OpenSoundDevice applies it the next
    // time a device is opened.
    BassUpdatePeriod = row.BassUpdatePeriod;
    if (row.SetUpdatePeriod) BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, DWORD(row.BassUpdatePeriod));
    BASS_ChannelSetAttribute(stream, BASS_ATTRIB_BUFFER, row.Buffering);
    // The last argument is the mask of bits to change, so the flag is cleared as well as set and
    // the stream's other flags stay untouched.
    if (!VSTiActive) BASS_ChannelFlags(stream, BassMidiAsyncMode ? BASS_MIDI_ASYNC : 0, BASS_MIDI_ASYNC);
}
} // namespace

void OpenSlotFontsAhead() {
    // No stream renders the fonts of the list before.
    for (HSOUNDFONT font : ReloadSlotFonts(Services())) BASS_MIDI_FontFree(font);
    if (!VSTiActive)
        for (const BASS_MIDI_FONTEX& entry : BassFonts)
            if (entry.font != 0) BASS_MIDI_FontLoad(entry.font, -1, -1);
    // Tells InitBassOutput not to open the same fonts again. If opening them raises, the flag
    // keeps its value.
    ReloadSoundFonts = false;
}

void InitBassOutput(bool SkipSongFont) {
    // The default font list never holds the song's font here; SkipSongFont is always set.
    (void)SkipSongFont;
    TMainFormServices& host = Services();
    std::vector<HSOUNDFONT> oldFonts;
    // The new fonts are opened while the old stream still exists, and the old ones are freed only
    // after FreeOldStream, since a stream must not lose fonts it is rendering.
    if (ReloadSoundFonts) oldFonts = ReloadSlotFonts(host);

    BASS_SetConfig(BASS_CONFIG_BUFFER, OutputMode == 0 ? Latency : Latency + 2);
    DetachEffectEditors();
    FreeOldStream(host);
    // The old stream no longer renders the fonts it was given.
    for (HSOUNDFONT font : oldFonts) BASS_MIDI_FontFree(font);

    // Taken up by streams when they are created, so it has to precede CreateOutputStream.
    BASS_SetConfig(BASS_CONFIG_MIDI_VOICES, DWORD(MaxPolyphony));
    CreateOutputStream(host);
    DWORD stream = BassStream;
    if (stream != 0) PrepareStream(host, stream);

    if (stream == 0 && VSTiActive) {
        // Cleared before the call below, so the second pass uses the synthesizer and cannot come
        // back to this branch.
        VSTiActive = false;
        RouterVSTiLoaded = false;
        host.WarningBox(host.OutputDevice() != 0 ? VstiNotLoadedText : VstiNoOutputText);
        InitBassOutput(true);
        return;
    }
    bool use1CPU = host.Use1CPUChecked();
    if (stream != 0 && VSTiActive && !SetUpInstrument(host, stream, use1CPU)) {
        // VSTiActive is already off here, so this too repeats only once; the second pass frees the
        // failed instrument's stream in FreeOldStream.
        InitBassOutput(true);
        return;
    }

    StartStream(host, stream);
    host.MOut1().SetMidiMode(mmNone);
    host.MOut1().ResetDrumChannels();
    host.RefreshMidiDisplay();
    // Needs the new stream in place, because effects attach to it or to its effect channels. The
    // volume follows afterwards, so the plug-ins are loaded while the output is still silent.
    ReloadEffectSlots(host, use1CPU);
    host.SetToneBarHints("Right Click -> Configure");
    if (BassStream != 0) RestoreVolume(host);
    if (UseBassMidi != 0) ApplyUpdatePeriod(stream);
}

void StartDirectSoundCapture() {
    TMainFormServices& host = Services();
    // With an external port or the router the sound does not come from this engine, so it has to
    // be captured to be seen. Otherwise a running capture is stopped and the substitute timer
    // switched off.
    bool engineSilent = UseBassMidi == 0 || RouterVSTiLoaded;
    if (!engineSilent) {
        host.SetReplVUtimerEnabled(false);
        if (CaptureStream) {
            try {
                CaptureStream->Stop();
            } catch (...) {
            }
        }
        return;
    }
    try {
        // The earlier capture is let go before a new one is opened, and a failure in doing so does
        // not prevent the new attempt.
        CaptureStream.reset();
    } catch (...) {
    }
    CaptureDevice = TCaptureDeviceId{};
    try {
        if (CapturePort == -1) throw ESoundCapture(NoCapturePort);
        std::vector<TCaptureDriver> drivers = CaptureDrivers();
        if (CapturePort < 0 || size_t(CapturePort) >= drivers.size())
            throw ESoundCapture("No capture device");
        const TCaptureDriver& driver = drivers[CapturePort];
        // A driver without an id is opened with a null pointer, and CaptureDevice then stays at
        // its cleared value.
        CaptureStream = std::make_unique<TSoundCaptureStream>(driver.HasId ? &driver.Id : nullptr);
        if (driver.HasId) CaptureDevice = driver.Id;
        CaptureStream->OnBufferFilled = [&host](const void* buffer, uint32_t length) {
            host.CaptureBufferFilled(buffer, length);
        };
        CaptureStream->SetCaptureFormat(CaptureStream->Formats().IndexOf(DsRecFreq, uint16_t(DsRecBps), 2));
        CaptureStream->Start();
        host.SetReplVUtimerEnabled(false);
    } catch (const std::exception& e) {
        // A stream that was made but never started is dropped, while one already running is kept.
        // Either way the substitute timer takes over the level display.
        if (CaptureStream && !CaptureStream->Active()) CaptureStream.reset();
        std::string message = e.what();
        if (message != NoCapturePort) host.WarningBox(CaptureErrorText + message + CaptureFallbackText);
        host.SetReplVUtimerEnabled(true);
    }
}

void SendSysExEffects() {
    TMainFormServices& host = Services();
    std::vector<std::vector<uint8_t>> messages;
    auto gs = [](uint8_t address, uint8_t value) {
        std::vector<uint8_t> m = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, address, value, 0, 0xF7};
        // The checksum covers the three address bytes and the value, not the header. For 0x40 0x01
        // 0x33 with level 64 the sum is 180, the remainder 52 and the checksum 76.
        m[9] = RolandChecksum(&m[5], 4);
        return m;
    };
    auto xg = [](std::initializer_list<uint8_t> tail) {
        static constexpr uint8_t head[] = {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01};
        // Filled with 0xF7 from the start, so the end byte is already in place after the copies: a
        // type message has 6 + 3 + 1 bytes, a level message 6 + 2 + 1.
        std::vector<uint8_t> m(std::size(head) + tail.size() + 1, 0xF7);
        std::copy(std::begin(head), std::end(head), m.begin());
        std::copy(tail.begin(), tail.end(), m.begin() + std::size(head));
        return m;
    };
    // One effect: its type message, then its level message(s).
    auto effect = [&](uint8_t type, const uint8_t* bytes, uint8_t xgType, uint8_t gsType, uint8_t level,
                      bool touched, uint8_t xgLevel, uint8_t gsLevel) {
        if (type >= 1 && type <= 12) messages.push_back(xg({xgType, bytes[0], bytes[1]}));
        if (type >= 13 && type <= 20) messages.push_back(gs(gsType, bytes[0]));
        if (type >= 1 && type <= 12) messages.push_back(xg({xgLevel, level}));
        if (type >= 13 && type <= 20) messages.push_back(gs(gsLevel, level));
        // Type 0 names no standard, so the level goes out in both forms, and only if it was
        // touched or is neither 64 nor 65. An untouched 70 sends two messages, an untouched 64
        // none.
        if (type == 0 && (touched || (level != 64 && level != 65))) {
            messages.push_back(xg({xgLevel, level}));
            messages.push_back(gs(gsLevel, level));
        }
    };
    // A type outside the table (a hand-edited setting) sends nothing for its effect.
    if (ReverbType < SysExEffectRows.size())
        effect(ReverbType, SysExEffectRows[ReverbType].Reverb, 0x00, 0x30, ReverbLev, ReverbLevelTouched,
               0x0C, 0x33);
    if (ChorusType < SysExEffectRows.size())
        effect(ChorusType, SysExEffectRows[ChorusType].Chorus, 0x20, 0x38, ChorusLev, ChorusLevelTouched,
               0x2C, 0x3A);
    for (size_t i = 0; i < messages.size(); ++i) {
        TMemoryStream stream;
        stream.Write(messages[i].data(), int64_t(messages[i].size()));
        host.MOut1().OutputSysexStream(stream);
        // Gives the receiver time between messages; nothing follows the last one, so there is no
        // wait after it.
        if (i + 1 < messages.size()) host.Pause(5);
    }
    // Cleared once the messages are out, so a level of 64 or 65 with type 0 is not sent again
    // until it is next touched.
    ReverbLevelTouched = false;
    ChorusLevelTouched = false;
}
