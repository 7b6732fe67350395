// The settings keys of the player, its devices and its sound engine as data: one row a key, with
// its type, target, default, conversion and the hook where a key needs code; and the state of
// the main form and the device windows that those keys fill.
// One home per setting: the engine's values live in its own variables, the form's in
// TSettingsState, named after their keys; the keys read and write them in place. A value that
// indexes a table and names no item is taken as missing (Choices).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/LocalNetwork.h"
#include "core/Reg2Ini.h"
#include "platform/rtl/SysUtils.h"
#include "platform/windows/WinTypes.h"
#include "playback/unitBassOutput.h"

class TOrvanel;

// Priority classes of the Priority menu.
enum : uint32_t {
    NORMAL_PRIORITY_CLASS = 0x20,
    IDLE_PRIORITY_CLASS = 0x40,
    HIGH_PRIORITY_CLASS = 0x80,
    REALTIME_PRIORITY_CLASS = 0x100,
    BELOW_NORMAL_PRIORITY_CLASS = 0x4000,
    ABOVE_NORMAL_PRIORITY_CLASS = 0x8000,
};

// Set in BassMidiFontInitFlags while an effect slot acts on the reverb or chorus send.
inline constexpr uint32_t UserFxFontFlag = 0x80000;

struct TWindowPos {
    int32_t Left = 0, Top = 0;
};

// One playlist item as the list view shows it.
struct TPlaylistEntry {
    std::string Folder; // the path column
    std::string Name;   // the caption
};

// The playlist's columns "Title", "Folder", "Time" and "Mode / SF2 / SysEx" until the user sizes
// them.
inline constexpr std::array<int32_t, 4> DefaultPlaylistColumnWidths = {200, 170, 110, 136};

// What the settings fill besides the shared option variables and the sound engine's own
// (playback/unitBassOutput.h), which the keys fill in place: the main form's menus, controls and
// variables, and the values of the device, sound-engine and plug-in windows. The form holds
// one, applies it to its controls after a load and brings it up to date before a save.
struct TSettingsState {
    // Playback, playlist and display options of the main form (menu items by their names).
    bool RepeatOne1 = false; // changed only through RepeatOne1Click
    bool Shuffle1 = false;   // changed only through Shuffle1Click
    uint16_t PianoChMap = 0xFDFF;
    int32_t KeyVelocity = 120;
    int32_t LedColor = 0xE0E0E0;
    int32_t BGColor = 0;
    bool UseRelativePaths = false;
    bool IgnoreEndofTrack1 = true;
    bool SoundfontInfo1 = true;
    bool FileRecordMode = false;
    bool BatchFileRecordMode = false;
    bool PerChannelRecordMode = false;
    bool AutoPlaySetting = true;
    bool AutoPlayNow = true; // the live state of menu "Autoplay", which is what is saved
    bool tmrsngnameEnabled = true;
    bool VelocityonPiano1 = true;
    int32_t SpectFrameDelay = 16;
    bool Use1CPU = false; // the menu check; Use1CPUEnabled says whether the item is enabled
    bool mnuAlwaysOnTop = false;
    bool ShowHints = true;
    bool SetKnobModetoLinear1 = false;
    int32_t UserController = 74;
    std::string ConvertFolder;
    bool enablesysex1 = true;
    bool MuteAttenuate1 = false;
    bool Autoload = true;
    bool FixSFZdrumbug1 = false;
    bool SetMissingDef1 = true;
    bool EnableMultiPort1 = true;
    bool SysExMidiIn1 = true;
    bool ControlsMidiIn1 = false;
    int32_t PatchNameSource = 1;
    int32_t Pause1Tag = 2000; // pause between songs, ms
    bool StartfromFirstNote = false;
    bool RepeatAll1 = true;
    bool Usectf1 = false;
    bool EscToQuit = true;
    bool GlobalMMkeys = true;
    bool DetailPanel = true;
    bool EnableThemes1 = true;
    bool EnableThemes1Enabled = true;
    bool ChordMode = false;
    bool ChordtoInput = false;
    bool BassVST1Enabled = false;

    // Main window geometry and the playlist.
    TWindowPos WindowPos;      // the designed position until a stored one is taken
    int32_t WindowWidth = 640; // frame size, to tell whether a stored position is on a screen
    int32_t WindowHeight = 480;
    int32_t FullClientHeight = 440;
    std::array<int32_t, 4> PlaylistColumnWidths = DefaultPlaylistColumnWidths;
    int32_t PlaylistPos = 0; // 1-based
    std::string LastFileList;
    uint32_t LoadFileDelay = 2000; // ms after which a handed-over file starts a new playlist

    // Devices, network MIDI and capture.
    int32_t OutputDevice = 1;
    // The sound engine as the user chose it, while start-up had to fall back to the MIDI ports.
    std::optional<bool> UseBassMidiChoice;
    std::string NetRemoteHost = DefaultNetRemoteHost();
    int32_t NetRemotePort = 6666;
    int32_t NetLocalPort = 6666;
    // The MIDI ports as stored: a port that is not listed at the start stays the choice, and is
    // used once the device settings list it again (core/StoredPorts.h).
    int32_t OutputPort = -1;
    std::string OutputPortName;
    int32_t SoundfontDevice = 0;
    int32_t InputPort = 0;
    std::string InputPortName;
    // "Input active" chosen, and kept while the stored input port is not there.
    bool InputActiveChoice = false;
    int32_t ChannelOverrideMode = 0;
    int32_t MixerPort = 0;

    // Sound engine.
    std::array<Bass_SFRec, 10> SoundFontSlots;
    uint8_t SfRTVol = 100;
    uint8_t SfRTBank = 1;
    bool PreloadPatchesOnly = true;
    int32_t SysExVol = 0;
    int32_t SysExBal = 8192;
    int32_t BassVol = 0;
    int32_t BassBal = 0;
    int32_t BassBass = 50;
    int32_t BassTreb = 50;
    int32_t BassBassCenter = 110;
    int32_t BassTrebCenter = 11000;
    int32_t BassBassBandwidth = 30;
    int32_t BassTrebBandwidth = 30;

    // VST instrument and the eight effect slots (keys 1..8, arrays 0..7).
    std::string VSTInstrument;
    std::string VSTiSaveFile;
    bool VSTiLoadSettings = false;
    bool VSTiLoadatStartup = false;
    bool VstiVisible = true;
    int32_t VSTiWindowLeft = 0, VSTiWindowTop = 0;
    bool VSTiWindowPlaced = false;
    std::array<std::string, 8> VSTPlugins;
    std::array<std::string, 8> VSTPluginSaveFiles;
    std::array<bool, 8> VSTPluginLoadSettings{};
    std::array<bool, 8> VSTPluginLoadatStartup{};
    std::array<bool, 8> VSTVisible = {true, true, true, true, true, true, true, true};
    std::array<int16_t, 8> VSTPluginPriority = {2, 2, 2, 2, 2, 2, 2, 2};
    std::array<uint32_t, 8> VSTPluginUserFx{};
    std::array<TWindowPos, 8> VSTWindowPositions{};
    std::array<bool, 8> VSTWindowPlaced{};

    // Flags that steer the load and the save.
    bool ApplyingStartPreset = false;   // saves skip geometry, column widths and the last playlist
    bool PresetTeardownDone = false;    // the ini load skips every window position and size
    bool SysExLastDelayMissing = false; // consumed by the next load of "PlaylistPause"
};

// What the load and save call on the main form, and what they read of the machine.
class TSettingsHost {
public:
    virtual ~TSettingsHost() = default;
    // The sequencer: its key-map channels, SysEx switch and per-channel override, solo and mute.
    virtual TOrvanel& Sequencer() = 0;
    // The menu commands: each toggles its option; switching one on switches the other off.
    virtual void RepeatOne1Click() = 0;
    virtual void Shuffle1Click() = 0;
    // False when the system mixer cannot take the device.
    virtual bool SetMixerDevice(int32_t device) = 0;
    virtual int32_t MidiInDeviceCount() = 0;
    virtual uint32_t GetPriorityClass() = 0;
    virtual void SetPriorityClass(uint32_t priorityClass) = 0;
    // The bounding rectangle of every screen.
    virtual TRect VirtualDesktop() = 0;
    virtual std::vector<TPlaylistEntry> PlaylistEntries() = 0;
    // The knobs' edit mode (0 circular, 2 linear), which the knob control keeps.
    virtual int32_t& EditKnobMode() = 0;
};

// ---- The table ----------------------------------------------------------------------------------

enum class TKeyType { Integer, Boolean, String, Path, Guid };

struct TSettingsContext {
    TSettingsState& State;
    TSettingsHost& Host;
    bool Ini;                                // the ini store, not the registry
    bool PresetFile;                         // the ini store on a file given by name (a preset)
    std::optional<int32_t> PendingLeft = {}; // the Left of a position pair, until its Top is read
};

// Where a key's value lives: a variable of one of the shapes the targets come in. Integers go
// into narrower targets by their low bits.
using TCell =
    std::variant<int32_t*, uint32_t*, int16_t*, uint16_t*, uint8_t*, bool*, std::string*, TGuid*,
                 std::atomic<int32_t>*, std::atomic<uint32_t>*, std::atomic<uint16_t>*, std::atomic<bool>*>;
// A value as a store holds it.
using TSettingValue = std::variant<int32_t, bool, std::string, TGuid>;

struct TSettingsKey {
    std::string Name = {};     // as the loaders spell it
    std::string SaveName = {}; // as the savers spell it
    TKeyType Type = TKeyType::Integer;
    int Slot = -1; // the slot of a stem key, from 0
    TCell (*Target)(TSettingsContext&, int slot) = nullptr;
    std::optional<int32_t> Min = {}, Max = {}; // load: an integer is clamped to these first
    // Load: an integer that indexes a table (a menu's items 0 .. Choices - 1); one outside it is
    // taken as missing, so no later reader indexes past the table.
    int32_t Choices = 0;
    std::optional<TSettingValue> Missing = {}; // load: what the target becomes when the key is absent
    // Load in place of storing: value is empty when the key is absent (or of the wrong type).
    void (*Load)(TSettingsContext&, int slot, const std::optional<TSettingValue>& value) = nullptr;
    // Runs after the key whether it existed or not.
    void (*After)(TSettingsContext&, int slot) = nullptr;
    // Save: the value to write when it is not the target's.
    TSettingValue (*Save)(TSettingsContext&, int slot) = nullptr;
    // Save: the key is written only when this holds; the store keeps what it had otherwise.
    bool (*SaveWhen)(const TSettingsContext&, int slot) = nullptr;
};

// Every key in the order the ini save writes them, which is the order of a fresh file's lines
// and the order of the load. "ChannelsRawData" is not a row: it is read and written last.
const std::vector<TSettingsKey>& SettingsKeys();
// The same keys in the order of the registry save, which puts six of them elsewhere.
const std::vector<TSettingsKey>& RegistrySettingsKeys();

// Reads and writes the target of a row.
TSettingValue GetTarget(TSettingsContext& context, const TSettingsKey& key);
void SetTarget(TSettingsContext& context, const TSettingsKey& key, const TSettingValue& value);

// Rules that run after the whole walk: slot 0, the user-effect flag, the plug-in menu.
void FinishLoad(TSettingsContext& context);

// "LastFile": each of the first 1000 items as a quoted path followed by a comma.
inline constexpr size_t MaxLastFileItems = 1000;
std::string BuildLastFileList(const std::vector<TPlaylistEntry>& items, bool relative);
// The paths of a "LastFile" value (quotes doubled inside an item stand for one).
std::vector<std::string> SplitLastFileList(const std::string& text);

// Path forms: full (a relative path taken against ProgramFolder), or relative to ProgramFolder.
std::string FullSettingsPath(const std::string& path);
std::string RelativeSettingsPath(const std::string& path);
