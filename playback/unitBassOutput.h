// The sound-engine output set-up: builds the synthesizer stream or the VST instrument stream from
// the settings with its fonts, effect slots, equalizers and buffering; the sound-card capture for
// when the engine makes no sound; the XG drum test; the reverb and chorus SysEx.
// Relative font, instrument, effect and settings paths are taken against the program folder; the
// current folder is never changed. A rebuild loads the new slot fonts first and frees the old ones
// only after the old stream is gone; the old stream's effect channels are forgotten with it. A VST
// instrument that fails after its stream was made is freed and the synthesizer built instead ("VSTi
// Plugin cannot be configured!"). A slot font that does not open is left out and named on standard
// error. Start-up opens the slot fonts before the device, whole, so the library reads them while
// the device opens. GetFileVersionText finds no version record in a Linux shared object: empty.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/bass/include/bassmidi.h"
#include "platform/capture/SoundCapture.h"
#include "platform/rtl/SysUtils.h"
#include "playback/BassFonts.h"

ORVANEL_EXCEPTION(EBassOutput, Exception);

// One SoundFont slot of the settings; slot 0 is the default SoundFont.
struct Bass_SFRec {
    std::string FileName;
    int16_t Bank = 0;
    uint8_t Volume = 100; // percent
    uint8_t Enabled = 0;  // Boolean
};

// ---- Options the set-up reads (the settings fill them) -------------------------------------------

inline std::array<Bass_SFRec, 10> SoundFontSlots;
inline int32_t OutputMode = 0x40000; // 0 WASAPI, 0x40000 DirectSound (no meaning on Linux)
inline uint8_t Latency = 60;         // ms
inline int32_t OutputFreq = 44100;   // Hz; 1 is the device's own rate
inline int32_t MaxPolyphony = 256;
inline bool HwMix = true;
inline bool Use32bitFloat = true;
inline bool UseSincInt = false;
inline bool NoteOff1 = false;
inline bool MemMap = false;
inline bool Preload = false;
inline bool BassMidiAsyncMode = true;
// Capture: the index in CaptureDrivers (-1 none), the device it named, the format.
inline int32_t CapturePort = 0;
inline TCaptureDeviceId CaptureDevice{};
inline int32_t DsRecFreq = 44100;
inline int32_t DsRecBps = 16;
// Effect SysEx: rows of SysExEffectRows, levels 0 to 127, and whether the user moved a level.
inline uint8_t ReverbType = 0;
inline uint8_t ChorusType = 0;
inline uint8_t ReverbLev = 64;
inline uint8_t ChorusLev = 64;
inline bool ReverbLevelTouched = false;
inline bool ChorusLevelTouched = false;

// ---- What the set-up builds ------------------------------------------------------------------------

inline bool ReloadSoundFonts = true; // set by whoever changed the SoundFont settings
// The SoundFont Debian installs, for slot 0 when the user has chosen none.
inline constexpr const char* DefaultSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
inline bool FloatOutputOK = true;
inline uint32_t RecordDspHandle = 0;
inline uint32_t EqBassFx = 0;
inline uint32_t EqTrebleFx = 0;
inline int32_t BassUpdatePeriod = 5; // ms
inline std::unique_ptr<TSoundCaptureStream> CaptureStream;
// A capture that fails is said as CaptureErrorText + the reason + CaptureFallbackText.
inline constexpr const char* CaptureErrorText = "Directsound capture error: ";
inline constexpr const char* CaptureFallbackText = "\r\nOnly Bass vumeter/recording will work.";

// The sound device the engine opened, or Device -1 when none opened; Info is what the library
// reports of it, its rate 44100 where it reports none.
struct TSoundDevice {
    int Device = -1;
    BASS_INFO Info{};
};
// Opens the engine's sound device with the engine's options, the libraries bound and no device
// open: wanted (none when below 0), else fallback, else the no-sound device 0, which renders at
// the pace of a card.
TSoundDevice OpenSoundDevice(int wanted, int fallback);

// The slot fonts into the default font list while no stream exists, each starting to load for the
// synthesizer stream (none for a VST instrument); the next InitBassOutput keeps them. Start-up
// opens them before the sound device, so that they load while it opens.
void OpenSlotFontsAhead();
// Rebuilds BassStream. SkipSongFont: the default font list starts at the first slot font. A
// failure while preloading a font raises to the caller; every other failure shows a warning.
void InitBassOutput(bool SkipSongFont);
// Restarts the sound-card capture when the engine makes no sound of its own.
void StartDirectSoundCapture();
// mode as MidiMode numbers it (3 is XG).
bool IsXGDrumFont(HSOUNDFONT font, int mode);
// BASS_MIDI_FONT_XGDRUMS or 0.
uint32_t XGDrumFlagForFontFile(const std::string& path);
// The decimal number of the text; 1 ("Default") when it is none.
int32_t ParseFrequencyText(const std::string& text);
// The reverb and chorus type and level messages of the settings through MOut1.
void SendSysExEffects();

// ---- Parts of the set-up, for the settings window and the tests -----------------------------------

// The XG drum kit test on the names of presets 0 and 8 of bank 127.
bool IsXGDrumNames(const char* preset0, const char* preset8);

// How a slot font maps into the synthesizer's banks (font and handle left 0).
BASS_MIDI_FONTEX SlotFontMapping(const std::string& fileName, int16_t bank, bool useBankLSB);

// A row of the update-period table.
struct TUpdatePeriodRow {
    int32_t BassUpdatePeriod;
    bool SetUpdatePeriod; // BASS_SetConfig(option 1, BassUpdatePeriod)
    float Buffering;      // attribute 13
};
TUpdatePeriodRow UpdatePeriodFor(uint8_t latency, int32_t outputMode, bool vstiActive, bool routerLoaded,
                                 bool asyncMode);

// Where an effect slot attaches: its association (91 reverb, 93 chorus, 94 user effect bus) while
// the synthesizer plays, else 0, the output stream.
uint32_t EffectTarget(uint32_t association);
// The effect bus's channel of a target; null for the output stream.
std::atomic<uint32_t>* EffectChannel(uint32_t target);
// The plug-in file attached as a DSP of the target (the bus's channel made when it has none);
// 0 when it is not attached.
DWORD AttachEffect(uint32_t target, const std::string& file, int priority);
// The DSP (when not 0) removed from the target; a bus that no slot uses any more is freed, and the
// synthesizer's own reverb and chorus come back once no slot takes their place. The slot's handle
// is cleared before.
void DetachEffect(uint32_t target, DWORD handle);

// A relative plug-in or SoundFont path taken against the program folder, never the current one.
std::string ProgramFolderPath(const std::string& path);

// The 21 rows of reverb and chorus types: names as the settings window lists them, and the two
// bytes of each type message (XG rows 1 to 12: type, variation; GS rows 13 to 20: value, sum).
struct TSysExEffectRow {
    const char* ReverbName;
    uint8_t Reverb[2];
    const char* ChorusName;
    uint8_t Chorus[2];
};
extern const std::array<TSysExEffectRow, 21> SysExEffectRows;
// The Roland checksum of address and data bytes: the sum plus it is a multiple of 128.
uint8_t RolandChecksum(const uint8_t* bytes, size_t count);
