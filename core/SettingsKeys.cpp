/*
 * Ties each stored setting to the variable it lives in and to the hooks that load, correct or save
 * it. BuildKeys makes the list once; SettingsKeys hands it out, and RegistrySettingsKeys gives the
 * same keys in a second order. GetTarget and SetTarget move a value between a key's variable and
 * the common value type. List order matters: a Left waits in the context for the Top behind it,
 * and a port's number comes before its name. FinishLoad works from several loaded keys, so it
 * belongs after the last one. The path and list helpers turn file names into stored text and back.
 */
#include "core/SettingsKeys.h"

#include <algorithm>
#include <filesystem>

#include "core/ResetSysEx.h"
#include "core/StoredPorts.h"
#include "playback/cmpOrvanel.h"
#include "sequence/CommaText.h"
#include "sequence/unitMidiGlobals.h"

namespace fs = std::filesystem;

namespace {

// Each macro makes a function that finds the variable anew on every call, so a key holds no
// pointer into one particular context. In SLOT the index i inside the argument is the lambda's own
// parameter, filled from key.Slot, and not the loop variable of BuildKeys; a key added without
// .Slot = i would therefore reach the wrong element.
#define STATE(member) [](TSettingsContext& c, int) -> TCell { return &c.State.member; }
#define SLOT(member) [](TSettingsContext& c, int i) -> TCell { return &c.State.member; }
#define GLOBAL(variable) [](TSettingsContext&, int) -> TCell { return &variable; }

using TLoadValue = std::optional<TSettingValue>;

// True counts as 1. A string or a GUID is not parsed and gives 0, so callers can pass a value of
// the wrong kind without an exception from std::get.
int32_t AsInt(const TSettingValue& v) {
    return std::holds_alternative<int32_t>(v) ? std::get<int32_t>(v)
           : std::holds_alternative<bool>(v)  ? std::get<bool>(v)
                                              : 0;
}
// Any non-zero integer is True, -1 included; text is False whatever it says, because AsInt gives 0
// for it.
bool AsBool(const TSettingValue& v) {
    return AsInt(v) != 0;
}

// Geometry, column widths and the last playlist stay as they are while "/preset" is applied and
// in a preset file.
bool SavesPlayerGeometry(const TSettingsContext& c, int) {
    // Both Ini and PresetFile must be set for the second test to hold the value back; with only
    // one of them the geometry is still saved.
    return !c.State.ApplyingStartPreset && !(c.Ini && c.PresetFile);
}

// A plug-in window's position is saved once it has one, and never into a preset.
bool SavesVSTiWindowPos(const TSettingsContext& c, int) {
    return c.State.VSTiWindowPlaced && !(c.Ini && c.PresetFile);
}
bool SavesVSTWindowPos(const TSettingsContext& c, int slot) {
    return c.State.VSTWindowPlaced[static_cast<size_t>(slot)] && !(c.Ini && c.PresetFile);
}

// A stored position is taken only when a window placed there would show on some screen; where
// the window's size is not known yet, this much of it must show.
constexpr int32_t MinVisibleFrame = 48;

// The edges are half-open and summed in 64 bits, so a stored left near the int32 limit cannot
// overflow. A size of zero or less counts as one pixel. With a desktop from 0 to 1920 and a width
// of 48, left -47 gives right 1 and passes, while -48 gives right 0 and fails.
bool FrameMeetsDesktop(const TRect& desktop, int32_t left, int32_t top, int32_t width, int32_t height) {
    int64_t right = int64_t{left} + std::max(width, 1), bottom = int64_t{top} + std::max(height, 1);
    return left < desktop.Right && top < desktop.Bottom && right > desktop.Left && bottom > desktop.Top;
}

// Only remembers the value; the Top key decides on the pair. All windows share the one
// PendingLeft, so each Left key must stand directly before its own Top. A missing Left clears it,
// which keeps an earlier window's Left from being paired with this Top.
void StashLeft(TSettingsContext& c, int, const TLoadValue& value) {
    c.PendingLeft = value ? std::optional<int32_t>(AsInt(*value)) : std::nullopt;
}

// The Top of a pair: the position is taken when both exist and it shows on a screen.
std::optional<TWindowPos> TakePosition(TSettingsContext& c, const TLoadValue& top, int32_t width,
                                       int32_t height) {
    // Taken out and cleared before any test, so a Left is used at most once even when the position
    // is refused.
    std::optional<int32_t> left = c.PendingLeft;
    c.PendingLeft.reset();
    // After a preset teardown, a load from an ini file leaves the window where it is. Callers
    // treat an empty result as "change nothing", so half a pair never moves a window on one axis
    // alone.
    if (!left || !top || (c.Ini && c.State.PresetTeardownDone)) return std::nullopt;
    TWindowPos pos{*left, AsInt(*top)};
    if (!FrameMeetsDesktop(c.Host.VirtualDesktop(), pos.Left, pos.Top, width, height)) return std::nullopt;
    return pos;
}

// A port's number read anew drops the name of the port stored before it (a preset names the one
// and not the other); its name follows in the next key.
template <int32_t TSettingsState::*Number, std::string TSettingsState::*Name>
void LoadPortNumber(TSettingsContext& c, int, const TLoadValue& v) {
    // A missing number returns before the clear, so the number and the name already held stay
    // together.
    if (!v) return;
    c.State.*Number = AsInt(*v);
    (c.State.*Name).clear();
}
template <int32_t TSettingsState::*Number, std::string TSettingsState::*Name>
void LoadPortName(TSettingsContext& c, int, const TLoadValue& v) {
    // The name is worked out with the number already in the state, so the number key has to be
    // loaded first; the other way round, LoadPortNumber would also wipe the name just read. A
    // value that is not text is ignored.
    if (v && std::holds_alternative<std::string>(*v))
        c.State.*Name = StoredPortName(std::get<std::string>(*v), c.State.*Number);
}
// Number and name are template arguments, so one body serves both the output and the input port,
// and the result is still a plain function that a key can hold.
template <int32_t TSettingsState::*Number, std::string TSettingsState::*Name>
TSettingValue SavePortName(TSettingsContext& c, int) {
    return StoredPortText(c.State.*Number, c.State.*Name);
}

// Keys that depend on each other stand in the order their hooks need, so a new key should not be
// put between a Left and its Top, or ahead of something its own hook reads.
std::vector<TSettingsKey> BuildKeys() {
    std::vector<TSettingsKey> keys;
    auto add = [&](TSettingsKey key) {
        // SaveName differs from Name only where a key sets it, as "Title Scroll" does with "Title
        // scroll"; everywhere else a value is written under the name it is read by.
        if (key.SaveName.empty()) key.SaveName = key.Name;
        keys.push_back(std::move(key));
    };
    using enum TKeyType;

    // A key without a Type, like this one, relies on the default of TSettingsKey; the hooks left
    // out here are likewise left at their defaults.
    add({.Name = "OctaveStartOffset", .Target = GLOBAL(OctaveStartOffset)});

    // VST instrument.
    add({.Name = "VSTInstrument", .Type = Path, .Target = STATE(VSTInstrument)});
    add({.Name = "VSTiSaveFile", .Type = Path, .Target = STATE(VSTiSaveFile)});
    add({.Name = "VSTiLoadSettings", .Type = Boolean, .Target = STATE(VSTiLoadSettings)});
    add({.Name = "VSTiLoadatStartup", .Type = Boolean, .Target = STATE(VSTiLoadatStartup)});
    add({.Name = "VSTiVisible", .Type = Boolean, .Target = STATE(VstiVisible)});
    // This pair is loaded by StashLeft and the Top hook, yet both keys keep a Target, through
    // which GetTarget can still read the current position.
    add({.Name = "VSTInstrumentLeft",
         .Target = STATE(VSTiWindowLeft),
         .Load = StashLeft,
         .SaveWhen = SavesVSTiWindowPos});
    add({.Name = "VSTInstrumentTop",
         .Target = STATE(VSTiWindowTop),
         .Load =
             [](TSettingsContext& c, int, const TLoadValue& top) {
                 // The window's size is not known at this point, so a 48 by 48 square at the
                 // stored corner has to touch the desktop.
                 if (auto pos = TakePosition(c, top, MinVisibleFrame, MinVisibleFrame)) {
                     c.State.VSTiWindowLeft = pos->Left;
                     c.State.VSTiWindowTop = pos->Top;
                     // Set only for an accepted position. SavesVSTiWindowPos reads this flag, so a
                     // position that was refused is not written back unless something else places
                     // the window.
                     c.State.VSTiWindowPlaced = true;
                 }
             },
         .SaveWhen = SavesVSTiWindowPos});

    // VST effect slots, read and written slot by slot.
    for (int i = 0; i < 8; ++i) {
        // Names count from 1 and slots from 0: i = 0 makes "VSTPlugin1" with Slot 0. The slot has
        // to go into the key because the hooks capture nothing.
        std::string n = std::to_string(i + 1);
        add({.Name = "VSTPluginUserFx" + n,
             .Slot = i,
             .Target = SLOT(VSTPluginUserFx[i]),
             .After = [](TSettingsContext& c, int i) {
                 // A stored 1 is replaced by 94, which is neither of the two values, 91 and 93,
                 // that make FinishLoad set the user-effect flag.
                 if (c.State.VSTPluginUserFx[i] == 1) c.State.VSTPluginUserFx[i] = 94;
             }});
        add({.Name = "VSTPlugin" + n, .Type = Path, .Slot = i, .Target = SLOT(VSTPlugins[i])});
        add({.Name = "VSTPluginSaveFile" + n,
             .Type = Path,
             .Slot = i,
             .Target = SLOT(VSTPluginSaveFiles[i])});
        add({.Name = "VSTPluginLoadSettings" + n,
             .Type = Boolean,
             .Slot = i,
             .Target = SLOT(VSTPluginLoadSettings[i])});
        add({.Name = "VSTPluginLoadatStartup" + n,
             .Type = Boolean,
             .Slot = i,
             .Target = SLOT(VSTPluginLoadatStartup[i])});
        add({.Name = "VSTVisible" + n, .Type = Boolean, .Slot = i, .Target = SLOT(VSTVisible[i])});
        add({.Name = "VSTPluginPriority" + n, .Slot = i, .Target = SLOT(VSTPluginPriority[i])});
        // Left and Top of one slot are added one after the other within the same pass of the loop,
        // so slot 3's Left can never meet slot 4's Top in PendingLeft.
        add({.Name = "VSTPluginLeft" + n,
             .Slot = i,
             .Target = SLOT(VSTWindowPositions[i].Left),
             .Load = StashLeft,
             .SaveWhen = SavesVSTWindowPos});
        add({.Name = "VSTPluginTop" + n,
             .Slot = i,
             .Target = SLOT(VSTWindowPositions[i].Top),
             .Load =
                 [](TSettingsContext& c, int i, const TLoadValue& top) {
                     if (auto pos = TakePosition(c, top, MinVisibleFrame, MinVisibleFrame)) {
                         c.State.VSTWindowPositions[i] = *pos;
                         // The flag is kept per slot, so one plug-in window with a usable position
                         // does not cause the other slots' positions to be saved.
                         c.State.VSTWindowPlaced[i] = true;
                     }
                 },
             .SaveWhen = SavesVSTWindowPos});
    }

    // Here the names count from 0, so "PatchHotkey0" is slot 0. The array is global and not part
    // of the state, which is why the target is written out and does not use SLOT.
    for (int i = 0; i < 10; ++i)
        add({.Name = "PatchHotkey" + std::to_string(i),
             .Slot = i,
             .Target = [](TSettingsContext&, int i) -> TCell {
                 return &PatchHotkeys[static_cast<size_t>(i)];
             }});

    add({.Name = "Enable32bitRec", .Type = Boolean, .Target = GLOBAL(Enable32bitRec)});
    add({.Name = "PatchHotkeysEnabled", .Type = Boolean, .Target = GLOBAL(PatchHotkeysEnabled)});
    add({.Name = "PatchHotkeysActualChannel", .Type = Boolean, .Target = GLOBAL(PatchHotkeysActualChannel)});
    add({.Name = "PatchHotkeysAllChannel", .Type = Boolean, .Target = GLOBAL(PatchHotkeysAllChannel)});
    // A stored True switches the option on through its command; False leaves it as it is.
    add({.Name = "RepeatOneEnabled",
         .Type = Boolean,
         .Target = STATE(RepeatOne1),
         .Load = [](TSettingsContext& c, int, const TLoadValue& v) {
             // The command runs only while the option is off, so loading True again does not send
             // a second click for an option that is already on.
             if (v && AsBool(*v) && !c.State.RepeatOne1) c.Host.RepeatOne1Click();
         }});
    add({.Name = "ShuffleEnabled",
         .Type = Boolean,
         .Target = STATE(Shuffle1),
         .Load = [](TSettingsContext& c, int, const TLoadValue& v) {
             if (v && AsBool(*v) && !c.State.Shuffle1) c.Host.Shuffle1Click();
         }});
    add({.Name = "Program Base",
         .Target = GLOBAL(ProgramBase),
         .Load = [](TSettingsContext&, int, const TLoadValue& v) {
             // Only 0 and 1 get into ProgramBase: 5 becomes 1 and -3 becomes 0. A missing key
             // leaves it alone.
             if (v) ProgramBase = AsInt(*v) > 0 ? 1 : 0;
         }});
    // The variable belongs to the sequencer, so it is asked for through the host on each call and
    // no pointer is kept from the time the list was built.
    add({.Name = "Key Offset ChMap",
         .Target = [](TSettingsContext& c, int) -> TCell { return &c.Host.Sequencer().KeyMapChannels; }});
    add({.Name = "Piano ChMap", .Target = STATE(PianoChMap)});
    add({.Name = "Key Velocity", .Target = STATE(KeyVelocity), .Min = 64, .Max = 127});
    // Stands before "BG Color", whose hook compares the two colours; in list order both new values
    // are there by then. A check at this key would compare the new colour with the old background.
    add({.Name = "Led Color", .Target = STATE(LedColor)});
    add({.Name = "BG Color", .Target = STATE(BGColor), .After = [](TSettingsContext& c, int) {
             // One colour on the other would hide every display: back to the defaults.
             if (c.State.BGColor == c.State.LedColor) {
                 c.State.LedColor = 0xE0E0E0;
                 c.State.BGColor = 0;
             }
         }});
    add({.Name = "Title Scroll",
         .SaveName = "Title scroll",
         .Type = Boolean,
         .Target = STATE(tmrsngnameEnabled)});
    add({.Name = "VelocityOnPiano", .Type = Boolean, .Target = STATE(VelocityonPiano1)});
    add({.Name = "FPS div", .Target = STATE(SpectFrameDelay), .Min = 10, .Max = 64});
    add({.Name = "Always On Top",
         .Type = Boolean,
         .Target = STATE(mnuAlwaysOnTop),
         .Load = [](TSettingsContext& c, int, const TLoadValue& v) {
             // True is taken and False is ignored, so a load can put the window on top but never
             // takes it down again.
             if (v && AsBool(*v)) c.State.mnuAlwaysOnTop = true;
         }});
    add({.Name = "AutoPlay",
         .Type = Boolean,
         .Target = STATE(AutoPlaySetting),
         .Missing = true,
         // The menu shows the setting until start-up decides its own play; what it shows is saved.
         .After = [](TSettingsContext& c, int) { c.State.AutoPlayNow = c.State.AutoPlaySetting; },
         .Save = [](TSettingsContext& c, int) -> TSettingValue { return c.State.AutoPlayNow; }});
    add({.Name = "Show Hints", .Type = Boolean, .Target = STATE(ShowHints)});
    add({.Name = "SoundFontInfo", .Type = Boolean, .Target = STATE(SoundfontInfo1)});
    // The option exists twice, in the state and as a global; the hook copies the first into the
    // second after the load so the two agree.
    add({.Name = "IgnoreEndofTrack",
         .Type = Boolean,
         .Target = STATE(IgnoreEndofTrack1),
         .After = [](TSettingsContext& c, int) { IgnoreEndofTrack = c.State.IgnoreEndofTrack1; }});
    add({.Name = "UseRelativePaths", .Type = Boolean, .Target = STATE(UseRelativePaths)});
    add({.Name = "BassMidiAsyncMode", .Type = Boolean, .Target = GLOBAL(BassMidiAsyncMode)});
    add({.Name = "UseLoopPoints", .Type = Boolean, .Target = GLOBAL(UseLoopPoints)});
    add({.Name = "LoopOnly", .Type = Boolean, .Target = GLOBAL(LoopOnly)});
    add({.Name = "MaxLoopCount", .Target = GLOBAL(MaxLoopCount)});
    add({.Name = "MSChannels", .Target = GLOBAL(MSChannels), .Choices = 5});
    add({.Name = "LoadFileDelay", .Target = STATE(LoadFileDelay)});

    // Main window geometry.
    add({.Name = "Left",
         .Target = STATE(WindowPos.Left),
         .Load = StashLeft,
         .SaveWhen = SavesPlayerGeometry});
    add({.Name = "Top",
         .Target = STATE(WindowPos.Top),
         .Load =
             [](TSettingsContext& c, int, const TLoadValue& top) {
                 // The main window is tested with its own width and height, so it may stand
                 // further off the left or top edge than a plug-in window and still be accepted.
                 if (auto pos = TakePosition(c, top, c.State.WindowWidth, c.State.WindowHeight))
                     c.State.WindowPos = *pos;
             },
         .SaveWhen = SavesPlayerGeometry});
    add({.Name = "Height",
         .Target = STATE(FullClientHeight),
         .Load =
             [](TSettingsContext& c, int, const TLoadValue& v) {
                 // The same condition as in TakePosition, so the height and the position are
                 // either both open to a load or both left as they are.
                 if (v && !(c.Ini && c.State.PresetTeardownDone)) c.State.FullClientHeight = AsInt(*v);
             },
         .SaveWhen = SavesPlayerGeometry});
    // The mode itself lives with the host; the menu flag is derived from it and is true for mode 2
    // alone.
    add({.Name = "EditKnobMode",
         .Target = [](TSettingsContext& c, int) -> TCell { return &c.Host.EditKnobMode(); },
         .After = [](TSettingsContext& c,
                     int) { c.State.SetKnobModetoLinear1 = c.Host.EditKnobMode() == 2; }});

    // Devices.
    add({.Name = "Capture device", .Type = Guid, .Target = GLOBAL(CaptureDevice)});
    add({.Name = "Capture Port", .SaveName = "Capture port", .Target = GLOBAL(CapturePort)});
    add({.Name = "Priority",
         // A missing key puts the process back to normal, unless a preset does not name it.
         .Load =
             [](TSettingsContext& c, int, const TLoadValue& v) {
                 // The class travels as int32 and is cast back to uint32, which keeps its bits.
                 // Save reads the running process and not a remembered setting, so a priority
                 // changed elsewhere is what gets stored.
                 if (v || !c.PresetFile)
                     c.Host.SetPriorityClass(v ? static_cast<uint32_t>(AsInt(*v)) : NORMAL_PRIORITY_CLASS);
             },
         .Save = [](TSettingsContext& c, int) -> TSettingValue {
             return static_cast<int32_t>(c.Host.GetPriorityClass());
         }});
    // The number has a Target but saves by the general route; only loading needs the hook, to drop
    // the old port's name.
    add({.Name = "Output Port",
         .Target = STATE(OutputPort),
         .Load = LoadPortNumber<&TSettingsState::OutputPort, &TSettingsState::OutputPortName>});
    // There is no Target here, so both Load and Save have to be given: GetTarget and SetTarget
    // call Target without checking it. "Priority" and "Input Port Name" are built the same way.
    add({.Name = "Output Port Name",
         .Type = String,
         .Load = LoadPortName<&TSettingsState::OutputPort, &TSettingsState::OutputPortName>,
         .Save = SavePortName<&TSettingsState::OutputPort, &TSettingsState::OutputPortName>});
    // A negative device number is not saved.
    add({.Name = "Soundfont device",
         .Target = STATE(SoundfontDevice),
         .SaveWhen = [](const TSettingsContext& c, int) { return c.State.SoundfontDevice >= 0; }});
    add({.Name = "Mixer Port",
         .Target = STATE(MixerPort),
         .Load = [](TSettingsContext& c, int, const TLoadValue& v) {
             if (!v) return;
             c.State.MixerPort = AsInt(*v);
             // The device is tried at once. When the host refuses the stored number, the state is
             // set to -2 and the host is called again with it, so the two agree and the refused
             // number is not kept.
             if (!c.Host.SetMixerDevice(c.State.MixerPort)) {
                 c.State.MixerPort = -2;
                 c.Host.SetMixerDevice(-2);
             }
         }});
    add({.Name = "Input Port",
         .Target = STATE(InputPort),
         .Load = LoadPortNumber<&TSettingsState::InputPort, &TSettingsState::InputPortName>});
    add({.Name = "Input Port Name",
         .Type = String,
         .Load = LoadPortName<&TSettingsState::InputPort, &TSettingsState::InputPortName>,
         .Save = SavePortName<&TSettingsState::InputPort, &TSettingsState::InputPortName>});
    add({.Name = "BassOutPutDev", .Target = STATE(OutputDevice)});
    add({.Name = "ConvertFolder", .Type = String, .Target = STATE(ConvertFolder)});
    add({.Name = "Remote Host", .Type = String, .Target = STATE(NetRemoteHost)});
    add({.Name = "Remote Port", .Target = STATE(NetRemotePort)});
    add({.Name = "Local Port", .Target = STATE(NetLocalPort)});
    // The seven choices are the reset types 0 to 6. ResetSysExOf has its own range check and falls
    // back to the empty entry for anything else.
    add({.Name = "Reset type", .Target = GLOBAL(ResetType), .Choices = 7});
    add({.Name = "User Controller", .Target = STATE(UserController)});
    // Saved only while Use1CPUEnabled is set; loading has no such condition, and the hook copies
    // the loaded value to the global.
    add({.Name = "Use 1 CPU",
         .Type = Boolean,
         .Target = STATE(Use1CPU),
         .After = [](TSettingsContext& c, int) { Use1CPU = c.State.Use1CPU; },
         .SaveWhen = [](const TSettingsContext&, int) -> bool { return Use1CPUEnabled; }});
    add({.Name = "Input active",
         .Type = Boolean,
         .Target = GLOBAL(InputActive),
         .Load =
             [](TSettingsContext& c, int, const TLoadValue& v) {
                 if (!v) return;
                 // Trace for a stored True with no input device: InputActive becomes false and
                 // InputActiveChoice true, so Save still gives True. With a device present it is
                 // the reverse, and Save gives True again. A stored False clears both.
                 InputActive = AsBool(*v) && c.Host.MidiInDeviceCount() > 0;
                 // No input listed now (its JACK server not up yet): the choice is kept for later.
                 c.State.InputActiveChoice = AsBool(*v) && !InputActive;
             },
         .Save = [](TSettingsContext& c, int) -> TSettingValue {
             return c.State.InputActiveChoice || InputActive;
         }});
    add({.Name = "Soundfont names", .Target = STATE(PatchNameSource), .Choices = 3});
    add({.Name = "Channel override", .Target = STATE(ChannelOverrideMode)});
    add({.Name = "Enablesysex",
         .Type = Boolean,
         .Target = STATE(enablesysex1),
         .Load = [](TSettingsContext& c, int, const TLoadValue& v) {
             if (!v) return;
             c.State.enablesysex1 = AsBool(*v);
             // The sequencer has its own copy of the switch, so it is set together with the menu
             // state; a missing key leaves both untouched.
             c.Host.Sequencer().SendSysEx = c.State.enablesysex1;
         }});
    add({.Name = "Autoload", .Type = Boolean, .Target = STATE(Autoload)});
    add({.Name = "FixSfz",
         .Type = Boolean,
         .Target = STATE(FixSFZdrumbug1),
         .Load = [](TSettingsContext& c, int, const TLoadValue& v) {
             // One chained assignment gives the global and the menu state the same value.
             // "MuteAttenuate" does the same for its own pair.
             if (v) FixSfz = c.State.FixSFZdrumbug1 = AsBool(*v);
         }});
    add({.Name = "SetMissingDef", .Type = Boolean, .Target = STATE(SetMissingDef1)});
    add({.Name = "SysExMidiIn", .Type = Boolean, .Target = STATE(SysExMidiIn1)});
    add({.Name = "ControlsMidiIn", .Type = Boolean, .Target = STATE(ControlsMidiIn1)});
    add({.Name = "MuteAttenuate",
         .Type = Boolean,
         .Target = STATE(MuteAttenuate1),
         .Load = [](TSettingsContext& c, int, const TLoadValue& v) {
             if (v) MuteAttenuate = c.State.MuteAttenuate1 = AsBool(*v);
         }});
    add({.Name = "FileRecordMode", .Type = Boolean, .Target = STATE(FileRecordMode)});
    add({.Name = "BatchFileRecordMode", .Type = Boolean, .Target = STATE(BatchFileRecordMode)});
    add({.Name = "PerChannelRecordMode", .Type = Boolean, .Target = STATE(PerChannelRecordMode)});
    add({.Name = "UseBankLSB", .Type = Boolean, .Target = GLOBAL(UseBankLSB)});
    add({.Name = "EnableMultiPort", .Type = Boolean, .Target = STATE(EnableMultiPort1)});

    // SoundFont slots, slot by slot; slot 0's bank and enabled state follow from its file.
    for (int i = 0; i < 10; ++i) {
        // The ten slots are named from 0, "Sf0File" to "Sf9File", so the number in the name is the
        // slot index itself.
        std::string stem = "Sf" + std::to_string(i);
        add({.Name = stem + "File", .Type = Path, .Slot = i, .Target = SLOT(SoundFontSlots[i].FileName)});
        add({.Name = stem + "Vol",
             .Slot = i,
             .Target = SLOT(SoundFontSlots[i].Volume),
             .Min = 0,
             .Max = 100,
             .Missing = 100});
        // For slot 0 neither this key nor "Enabled" is saved, and FinishLoad overwrites both after
        // a load, so a stored value for them has no lasting effect.
        add({.Name = stem + "Bank",
             .Slot = i,
             .Target = SLOT(SoundFontSlots[i].Bank),
             .SaveWhen = [](const TSettingsContext&, int i) { return i != 0; }});
        add({.Name = stem + "Enabled",
             .Type = Boolean,
             .Slot = i,
             .Target = SLOT(SoundFontSlots[i].Enabled),
             .SaveWhen = [](const TSettingsContext&, int i) { return i != 0; }});
    }

    // Sound engine.
    add({.Name = "SfRTBank", .Target = STATE(SfRTBank)});
    add({.Name = "SfRTVol", .Target = STATE(SfRTVol)});
    add({.Name = "MemMap", .Type = Boolean, .Target = GLOBAL(MemMap)});
    add({.Name = "Preload", .Type = Boolean, .Target = GLOBAL(Preload)});
    add({.Name = "PreloadPatchesOnly", .Type = Boolean, .Target = STATE(PreloadPatchesOnly)});
    add({.Name = "HwMix", .Type = Boolean, .Target = GLOBAL(HwMix)});
    add({.Name = "UseSincInt", .Type = Boolean, .Target = GLOBAL(UseSincInt)});
    add({.Name = "Use32bitFloat", .Type = Boolean, .Target = GLOBAL(Use32bitFloat)});
    add({.Name = "NoteOff1", .Type = Boolean, .Target = GLOBAL(NoteOff1)});
    // Whole seconds in the store, milliseconds in the menu's Tag.
    add({.Name = "PlaylistPause",
         .Target = STATE(Pause1Tag),
         .Load =
             [](TSettingsContext& c, int, const TLoadValue& v) {
                 if (!v) return;
                 // The clamp comes before the multiplication, so a huge stored number cannot
                 // overflow: 3 gives 3000 and 9 gives 5000.
                 c.State.Pause1Tag = std::clamp(AsInt(*v), 0, 5) * 1000;
                 // While SysExLastDelayMissing is set, a stored 1 is read as 2 seconds. The flag
                 // is cleared right after, so the change is made for one load only and a later 1
                 // stays 1000.
                 if (c.State.SysExLastDelayMissing && c.State.Pause1Tag == 1000) c.State.Pause1Tag = 2000;
                 c.State.SysExLastDelayMissing = false;
             },
         .Save = [](TSettingsContext& c, int) -> TSettingValue { return c.State.Pause1Tag / 1000; }});
    add({.Name = "StartfromFirstNote", .Type = Boolean, .Target = STATE(StartfromFirstNote)});
    add({.Name = "RepeatAll", .Type = Boolean, .Target = STATE(RepeatAll1)});
    add({.Name = "UseCTF", .Type = Boolean, .Target = STATE(Usectf1)});
    // Values above 20 go back to 0 while 20 itself is kept; "ChorusType" follows the same rule.
    add({.Name = "ReverbType", .Target = GLOBAL(ReverbType), .After = [](TSettingsContext&, int) {
             if (ReverbType > 20) ReverbType = 0;
         }});
    add({.Name = "ChorusType", .Target = GLOBAL(ChorusType), .After = [](TSettingsContext&, int) {
             if (ChorusType > 20) ChorusType = 0;
         }});
    add({.Name = "ReverbLev", .Target = GLOBAL(ReverbLev)});
    add({.Name = "ChorusLev", .Target = GLOBAL(ChorusLev)});
    add({.Name = "Latency", .Target = GLOBAL(Latency)});
    add({.Name = "OutputFreq", .Target = GLOBAL(OutputFreq)});
    add({.Name = "DsRecFreq", .Target = GLOBAL(DsRecFreq)});
    add({.Name = "DsRecBps", .Target = GLOBAL(DsRecBps)});
    add({.Name = "OutputMode", .Target = GLOBAL(OutputMode)});
    add({.Name = "MaxPolyphony", .Target = GLOBAL(MaxPolyphony)});
    add({.Name = "UseBassMidi",
         .Type = Boolean,
         .Target = GLOBAL(UseBassMidi),
         .Load =
             [](TSettingsContext& c, int, const TLoadValue& v) {
                 if (!v) return;
                 // True is held as -1, so code that uses this variable should test it against 0
                 // and not against 1; FinishLoad and Save do so.
                 UseBassMidi = AsBool(*v) ? -1 : 0;
                 c.State.UseBassMidiChoice.reset(); // the stored value is the choice now
             },
         // A start that had to fall back to the MIDI ports, or a teardown that closed the engine,
         // saves the user's choice, not the state it left.
         .Save = [](TSettingsContext& c, int) -> TSettingValue {
             // UseBassMidiChoice wins while it holds a value; otherwise the running state is
             // saved. Load empties it, so an old choice cannot hide a newly read one.
             return c.State.UseBassMidiChoice.value_or(UseBassMidi != 0);
         }});
    add({.Name = "DetailPanel", .Type = Boolean, .Target = STATE(DetailPanel), .Missing = true});
    add({.Name = "EnableThemes",
         .Type = Boolean,
         .Target = STATE(EnableThemes1),
         .Missing = true,
         .SaveWhen = [](const TSettingsContext& c, int) { return c.State.EnableThemes1Enabled; }});
    add({.Name = "ChordMode", .Type = Boolean, .Target = STATE(ChordMode)});
    add({.Name = "ChordtoInput", .Type = Boolean, .Target = STATE(ChordtoInput)});
    add({.Name = "UseSysExVol", .Type = Boolean, .Target = GLOBAL(UseSysExVol)});
    add({.Name = "EsctoQuit", .Type = Boolean, .Target = STATE(EscToQuit)});
    add({.Name = "SendRTStartStop", .Type = Boolean, .Target = GLOBAL(SendRTStartStop)});
    add({.Name = "GlobalMMkeys", .Type = Boolean, .Target = STATE(GlobalMMkeys)});
    add({.Name = "SysExVol", .Target = STATE(SysExVol), .Missing = 0});
    add({.Name = "SysExBal", .Target = STATE(SysExBal), .Missing = 8192});
    // Assigned, not OR-ed in: the user-effect flag is worked out from the effect slots after the
    // load, so a flag once stored can go again.
    add({.Name = "BassMidiFontInitFlags", .Target = GLOBAL(BassMidiFontInitFlags)});
    add({.Name = "BassVol", .Target = STATE(BassVol), .Missing = 0});
    add({.Name = "BassBal", .Target = STATE(BassBal), .Missing = 0});
    add({.Name = "BassBass", .Target = STATE(BassBass), .Missing = 50});
    add({.Name = "BassTreb", .Target = STATE(BassTreb), .Missing = 50});
    add({.Name = "BassBassCenter", .Target = STATE(BassBassCenter), .Missing = 110});
    add({.Name = "BassTrebCenter", .Target = STATE(BassTrebCenter), .Missing = 11000});
    add({.Name = "BassBassBandwidth", .Target = STATE(BassBassBandwidth), .Missing = 30});
    add({.Name = "BassTrebBandwidth", .Target = STATE(BassTrebBandwidth), .Missing = 30});

    // Playlist.
    const char* columns[] = {"plTitleWidth", "plPathWidth", "plTimeWidth", "plSfontWidth"};
    // The position in the array is the slot, so reordering these names would attach stored widths
    // to the wrong columns.
    for (int i = 0; i < 4; ++i)
        add({.Name = columns[i],
             .Slot = i,
             .Target = SLOT(PlaylistColumnWidths[static_cast<size_t>(i)]),
             .SaveWhen = SavesPlayerGeometry});
    add({.Name = "LastListPos", .Target = STATE(PlaylistPos), .SaveWhen = SavesPlayerGeometry});
    add({.Name = "LastFile",
         .Type = String,
         .Target = STATE(LastFileList),
         .Missing = std::string(),
         .Save = [](TSettingsContext& c, int) -> TSettingValue {
             // The text is built from the playlist as it stands now, not from LastFileList, which
             // holds what was loaded. Relative paths are written only to an ini file and only with
             // the option on; otherwise the paths stay as the playlist has them.
             return BuildLastFileList(c.Host.PlaylistEntries(), c.Ini && c.State.UseRelativePaths);
         },
         .SaveWhen = SavesPlayerGeometry});
    return keys;
}

#undef STATE
#undef SLOT
#undef GLOBAL

} // namespace

// Built on the first call and kept until the program ends, so references and pointers to the keys
// stay valid.
const std::vector<TSettingsKey>& SettingsKeys() {
    static const std::vector<TSettingsKey> keys = BuildKeys();
    return keys;
}

const std::vector<TSettingsKey>& RegistrySettingsKeys() {
    static const std::vector<TSettingsKey> keys = [] {
        // Works on a copy, so the order given by SettingsKeys is not disturbed. Only positions
        // change: the same keys with the same hooks come out.
        std::vector<TSettingsKey> all = SettingsKeys(), moved;
        auto take = [&](const char* name) {
            // The result is used without a check, so every name passed to take must exist in
            // BuildKeys with exactly this spelling; renaming such a key means changing it here
            // too.
            auto it =
                std::find_if(all.begin(), all.end(), [&](const TSettingsKey& k) { return k.Name == name; });
            moved.push_back(*it);
            all.erase(it);
        };
        for (const char* name :
             {"ChordMode", "ChordtoInput", "UseSysExVol", "Autoload", "FixSfz", "SetMissingDef"})
            take(name);
        // Looks the place up again for each insert, because inserting into a vector can invalidate
        // iterators found earlier.
        auto at = [&](const char* name) {
            return std::find_if(all.begin(), all.end(),
                                [&](const TSettingsKey& k) { return k.Name == name; });
        };
        // The first three moved keys go behind "UseBankLSB" and the other three in front of
        // "EnableMultiPort". The split at 3 depends on the order of the names above, so a name
        // added there shifts it.
        all.insert(at("UseBankLSB") + 1, moved.begin(), moved.begin() + 3);
        all.insert(at("EnableMultiPort"), moved.begin() + 3, moved.end());
        return all;
    }();
    return keys;
}

// Reads the variable only; a key's Save hook is not called here, so a caller that wants the value
// to be stored has to prefer that hook where there is one.
TSettingValue GetTarget(TSettingsContext& context, const TSettingsKey& key) {
    TCell cell = key.Target(context, key.Slot);
    return std::visit(
        [&](auto* p) -> TSettingValue {
            using T = std::remove_cvref_t<decltype(*p)>;
            if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, TGuid>) {
                return *p;
            } else {
                // A 64-bit step holds both signed and unsigned 32-bit sources without loss before
                // the result is narrowed.
                int64_t v;
                if constexpr (std::is_same_v<T, std::atomic<int32_t>> ||
                              std::is_same_v<T, std::atomic<uint32_t>> ||
                              std::is_same_v<T, std::atomic<uint16_t>> ||
                              std::is_same_v<T, std::atomic<bool>>)
                    v = static_cast<int64_t>(p->load());
                else
                    v = static_cast<int64_t>(*p);
                // Decided by the key's type and not by the variable's, so an integer used as a
                // switch, such as UseBassMidi with -1, comes out as True.
                if (key.Type == TKeyType::Boolean) return v != 0;
                // Going through uint32 keeps the bit pattern: an unsigned 0xFFFFFFFF comes out as
                // -1, and SetTarget turns it back into the same bits.
                return static_cast<int32_t>(static_cast<uint32_t>(v));
            }
        },
        cell);
}

// Stores the value only; Load and After hooks are not run here, so copies such as the sequencer's
// SendSysEx are not updated by this call alone.
void SetTarget(TSettingsContext& context, const TSettingsKey& key, const TSettingValue& value) {
    TCell cell = key.Target(context, key.Slot);
    std::visit(
        [&](auto* p) {
            using T = std::remove_cvref_t<decltype(*p)>;
            if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, TGuid>) {
                // Text and GUID variables change only for a value of their own kind; any other
                // kind leaves them as they are. Numeric variables instead take 0 from a value of
                // the wrong kind, through AsInt.
                if (auto* v = std::get_if<T>(&value)) *p = *v;
            } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::atomic<bool>>) {
                *p = AsBool(value);
            } else if constexpr (std::is_same_v<T, std::atomic<int32_t>>) {
                *p = AsInt(value);
            } else if constexpr (std::is_same_v<T, std::atomic<uint32_t>>) {
                *p = static_cast<uint32_t>(AsInt(value));
            } else if constexpr (std::is_same_v<T, std::atomic<uint16_t>>) {
                *p = static_cast<uint16_t>(AsInt(value));
            } else {
                // A narrower target keeps the low bits.
                *p = static_cast<T>(static_cast<uint32_t>(AsInt(value)));
            }
        },
        cell);
}

// Works out what depends on more than one key or on the disk. It can be called again after another
// load, since each result is assigned afresh and not added to the last.
void FinishLoad(TSettingsContext& context) {
    TSettingsState& s = context.State;
    Bass_SFRec& slot0 = s.SoundFontSlots[0];
    std::error_code ec;
    std::string file = FullSettingsPath(slot0.FileName);
    // Slot 0 is enabled only for an existing regular file; a folder, a missing file or an empty
    // name disables it. With the error_code form a failed lookup gives false and throws nothing.
    slot0.Enabled = !slot0.FileName.empty() && fs::is_regular_file(file, ec);
    slot0.Bank = 0;

    bool sendFx = std::any_of(s.VSTPluginUserFx.begin(), s.VSTPluginUserFx.end(),
                              [](uint32_t fx) { return fx == 91 || fx == 93; });
    // The flag is cleared first and then set again if some slot holds 91 or 93, so it goes away
    // once the last such effect is removed; the other bits stay as loaded.
    BassMidiFontInitFlags = (BassMidiFontInitFlags & ~UserFxFontFlag) | (sendFx ? UserFxFontFlag : 0);

    s.BassVST1Enabled = UseBassMidi != 0;
}

// An empty path stays empty; joined to ProgramFolder it would turn into the folder itself and no
// longer read as "no file".
std::string FullSettingsPath(const std::string& path) {
    if (path.empty()) return path;
    fs::path p(path);
    if (p.is_relative()) p = fs::path(ProgramFolder) / p;
    // Purely textual: "songs/../a.mid" below "/opt/app/" gives "/opt/app/a.mid" without looking at
    // the disk, so links are not resolved and the file need not exist.
    return p.lexically_normal().string();
}

// The path is made full first, so one that is already relative comes back normalised and not taken
// against the current directory. With ProgramFolder "/opt/app/", "/opt/app/songs/a.mid" gives
// "songs/a.mid" and "/opt/b.mid" gives "../b.mid".
std::string RelativeSettingsPath(const std::string& path) {
    if (path.empty() || ProgramFolder.empty()) return path;
    fs::path full(FullSettingsPath(path));
    fs::path rel = full.lexically_relative(fs::path(ProgramFolder).lexically_normal());
    // An empty result means that no relative form exists, for example with different roots; the
    // full path is stored then.
    return rel.empty() ? full.string() : rel.string();
}

// Joins at most MaxLastFileItems entries, counted from the start; later ones are dropped. Each
// item ends with a comma, the last one too, and an empty playlist gives empty text.
std::string BuildLastFileList(const std::vector<TPlaylistEntry>& items, bool relative) {
    std::string text;
    size_t n = std::min(items.size(), MaxLastFileItems);
    for (size_t i = 0; i < n; ++i) {
        const TPlaylistEntry& e = items[i];
        // A slash is added only between a non-empty folder and the name: "/music" and "a.mid" give
        // "/music/a.mid". An entry without a folder keeps its bare name and is not moved to the
        // root.
        std::string path =
            e.Folder.empty() || e.Folder.back() == '/' ? e.Folder + e.Name : e.Folder + "/" + e.Name;
        if (relative) path = RelativeSettingsPath(path);
        text += QuotedItem(path) + ',';
    }
    return text;
}

// Undoes BuildLastFileList, but leaves the paths as stored: relative ones are not made full here.
// The comma after the last item adds no empty item.
std::vector<std::string> SplitLastFileList(const std::string& text) {
    std::vector<std::string> items;
    size_t i = 0;
    while (i < text.size()) {
        std::string item;
        if (text[i] == '"') {
            // ReadQuotedItem gets the position to move on from, and whatever stands between there
            // and the next comma is skipped, so stray text behind a quoted item does not become an
            // item of its own.
            item = ReadQuotedItem(text, i);
            while (i < text.size() && text[i] != ',') ++i;
        } else {
            size_t end = text.find(',', i);
            // The last item may lack its comma; it then runs to the end of the text.
            if (end == std::string::npos) end = text.size();
            item = text.substr(i, end - i);
            i = end;
        }
        if (i < text.size()) ++i; // the comma
        // Empty items are left out: "a.mid,,b.mid," gives two items.
        if (!item.empty()) items.push_back(item);
    }
    return items;
}
