#include "core/SettingsStore.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include <iterator>
#include <unistd.h>

#include "core/ResetSysEx.h"
#include "platform/rtl/AtomicFile.h"
#include "playback/cmpOrvanel.h"
#include "sequence/MemIniFile.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/FileSizeLimit.h"
#include "tests/TempFolder.h"
#include "tests/player/StandInSettingsHost.h"

namespace {

// Binary mode keeps line ends as stored, so a comparison covers the exact bytes. A file that
// cannot be opened gives an empty string.
std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Names of the lines of a section, in file order.
std::vector<std::string> KeyNames(const std::string& path, const std::string& section = "Settings") {
    TMemIniFile ini(path);
    std::vector<std::string> names;
    ini.ReadSection(section, names);
    return names;
}

// The save order of a fresh ini file, written out as the player's documents list it.
std::vector<std::string> IniWriteOrder() {
    // The list is written out by hand instead of being taken from SettingsKeys(), so a key that is
    // moved, renamed or dropped in the save code makes the comparison fail.
    std::vector<std::string> k = {"OctaveStartOffset", "VSTInstrument",     "VSTiSaveFile",
                                  "VSTiLoadSettings",  "VSTiLoadatStartup", "VSTiVisible",
                                  "VSTInstrumentLeft", "VSTInstrumentTop"};
    // Plug-in numbers in key names run from 1 to 8, while the arrays in State start at 0:
    // VSTPluginLeft3 belongs to VSTWindowPlaced[2].
    for (int n = 1; n <= 8; ++n)
        for (const char* stem :
             {"VSTPluginUserFx", "VSTPlugin", "VSTPluginSaveFile", "VSTPluginLoadSettings",
              "VSTPluginLoadatStartup", "VSTVisible", "VSTPluginPriority", "VSTPluginLeft", "VSTPluginTop"})
            k.push_back(stem + std::to_string(n));
    for (int i = 0; i <= 9; ++i) k.push_back("PatchHotkey" + std::to_string(i));
    for (const char* name : {"Enable32bitRec",
                             "PatchHotkeysEnabled",
                             "PatchHotkeysActualChannel",
                             "PatchHotkeysAllChannel",
                             "RepeatOneEnabled",
                             "ShuffleEnabled",
                             "Program Base",
                             "Key Offset ChMap",
                             "Piano ChMap",
                             "Key Velocity",
                             "Led Color",
                             "BG Color",
                             "Title scroll",
                             "VelocityOnPiano",
                             "FPS div",
                             "Always On Top",
                             "AutoPlay",
                             "Show Hints",
                             "SoundFontInfo",
                             "IgnoreEndofTrack",
                             "UseRelativePaths",
                             "BassMidiAsyncMode",
                             "UseLoopPoints",
                             "LoopOnly",
                             "MaxLoopCount",
                             "MSChannels",
                             "LoadFileDelay",
                             "Left",
                             "Top",
                             "Height",
                             "EditKnobMode",
                             "Capture device",
                             "Capture port",
                             "Priority",
                             "Output Port",
                             "Output Port Name",
                             "Soundfont device",
                             "Mixer Port",
                             "Input Port",
                             "Input Port Name",
                             "BassOutPutDev",
                             "ConvertFolder",
                             "Remote Host",
                             "Remote Port",
                             "Local Port",
                             "Reset type",
                             "User Controller",
                             "Use 1 CPU",
                             "Input active",
                             "Soundfont names",
                             "Channel override",
                             "Enablesysex",
                             "Autoload",
                             "FixSfz",
                             "SetMissingDef",
                             "SysExMidiIn",
                             "ControlsMidiIn",
                             "MuteAttenuate",
                             "FileRecordMode",
                             "BatchFileRecordMode",
                             "PerChannelRecordMode",
                             "UseBankLSB",
                             "EnableMultiPort"})
        k.push_back(name);
    // Slot 0 has a file and a volume but no bank or enabled line; slots 1 to 9 have all four. That
    // makes 2 + 9 * 4 = 38 keys.
    for (int i = 0; i <= 9; ++i)
        for (const char* suffix : {"File", "Vol", "Bank", "Enabled"})
            if (i > 0 || std::string(suffix) == "File" || std::string(suffix) == "Vol")
                k.push_back("Sf" + std::to_string(i) + suffix);
    for (const char* name : {"SfRTBank",
                             "SfRTVol",
                             "MemMap",
                             "Preload",
                             "PreloadPatchesOnly",
                             "HwMix",
                             "UseSincInt",
                             "Use32bitFloat",
                             "NoteOff1",
                             "PlaylistPause",
                             "StartfromFirstNote",
                             "RepeatAll",
                             "UseCTF",
                             "ReverbType",
                             "ChorusType",
                             "ReverbLev",
                             "ChorusLev",
                             "Latency",
                             "OutputFreq",
                             "DsRecFreq",
                             "DsRecBps",
                             "OutputMode",
                             "MaxPolyphony",
                             "UseBassMidi",
                             "DetailPanel",
                             "EnableThemes",
                             "ChordMode",
                             "ChordtoInput",
                             "UseSysExVol",
                             "EsctoQuit",
                             "SendRTStartStop",
                             "GlobalMMkeys",
                             "SysExVol",
                             "SysExBal",
                             "BassMidiFontInitFlags",
                             "BassVol",
                             "BassBal",
                             "BassBass",
                             "BassTreb",
                             "BassBassCenter",
                             "BassTrebCenter",
                             "BassBassBandwidth",
                             "BassTrebBandwidth",
                             "plTitleWidth",
                             "plPathWidth",
                             "plTimeWidth",
                             "plSfontWidth",
                             "LastListPos",
                             "LastFile",
                             "ChannelsRawData"})
        k.push_back(name);
    return k;
}

// Gives each test its own folder, State and host. The members are public because the case lambdas
// reach them through a SettingsStore reference, which protected access from a derived test class
// would not allow.
class SettingsStore : public ::testing::Test {
public:
    // ProgramFolder needs its closing slash because file names are appended to it directly.
    // Use1CPUEnabled must be true for a save to write "Use 1 CPU"; with false the key is left out,
    // which another test relies on.
    SettingsStore() {
        ProgramFolder = Dir.Path.string() + "/";
        Use1CPUEnabled = true;
    }
    // ProgramFolder is a global that would otherwise still name this test's folder after Dir has
    // deleted it.
    ~SettingsStore() override {
        Reset();
        ProgramFolder.clear();
    }

    // Brings the state back to its defaults between two loads of one test. The priority goes to 0,
    // which is no Windows priority class, so a class found after a load must have been set by that
    // load.
    void Reset() {
        Host.Reset();
        Host.Priority = 0;
    }

    // Replaces the whole file and puts the section header in front, so body holds bare "key=value"
    // lines and may open further sections after them.
    std::string WriteIni(const std::string& body) { return Dir.Write("Orvanel.ini", "[Settings]\n" + body); }
    std::string IniPath() const { return Dir.File("Orvanel.ini"); }
    // Loads the lines into the defaults.
    void LoadIni(const std::string& body) {
        Reset();
        WriteIni(body);
        LoadSettingsFromIni(State, Host);
    }
    // The "<missing>" default tells an absent key from one stored with an empty value, and several
    // tests depend on that difference. An empty path means the ini file in the program folder.
    std::string IniValue(const std::string& key, const std::string& path = "") {
        TMemIniFile ini(path.empty() ? IniPath() : path);
        return ini.ReadString("Settings", key, "<missing>");
    }

    TempFolder Dir;
    TSettingsState State;
    // Host is built from State, so State has to be declared before it: members are constructed in
    // the order of their declaration.
    TStandInSettingsHost Host{State};
};

} // namespace

TEST_F(SettingsStore, FreshIniFileHasEveryKeyInWriteOrderWithTheSaveSpellings) {
    // Window positions are written just for windows that have been placed. Without these flags the
    // Left and Top keys of the instrument and the plug-ins would be absent and the list would not
    // match.
    State.VSTiWindowPlaced = true;
    State.VSTWindowPlaced.fill(true);
    SaveSettingsToIni(State, Host);
    std::vector<std::string> names = KeyNames(IniPath());
    EXPECT_EQ(names, IniWriteOrder());
    // 16 channels of 132 bytes are 2112 bytes; at two hex digits a byte plus two for the sum that
    // is 4226 characters.
    EXPECT_EQ(IniValue("ChannelsRawData").size(), 4226u);
    EXPECT_EQ(IniValue("Output Port"), "-1");
    EXPECT_EQ(IniValue("VSTiVisible"), "1");
    EXPECT_EQ(IniValue("MemMap"), "0");
    // 14737632 is 0xE0E0E0: colours are saved in decimal, though the loader reads hex as well.
    EXPECT_EQ(IniValue("Led Color"), "14737632");
    EXPECT_EQ(IniValue("Remote Host"), DefaultNetRemoteHost());
    // The loaders' spellings find the same lines.
    EXPECT_TRUE(TMemIniFile(IniPath()).ValueExists("Settings", "Title Scroll"));
    EXPECT_TRUE(TMemIniFile(IniPath()).ValueExists("Settings", "Capture Port"));
}

TEST_F(SettingsStore, RegistryWritesSixKeysElsewhere) {
    State.VSTiWindowPlaced = true;
    State.VSTWindowPlaced.fill(true);
    TRegistryStore store;
    SaveSettingsToRegistry(State, Host, store);
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, false));
    std::vector<std::string> names;
    reg.GetValueNames(names);

    // Starts from the ini order and moves six names, so the test states just the difference
    // between the two stores. A name passed to erase must be in the list, since erasing at end()
    // is undefined.
    std::vector<std::string> expected = IniWriteOrder();
    auto erase = [&](const std::string& name) {
        expected.erase(std::find(expected.begin(), expected.end(), name));
    };
    for (const char* name :
         {"ChordMode", "ChordtoInput", "UseSysExVol", "Autoload", "FixSfz", "SetMissingDef"})
        erase(name);
    // The first group goes right behind UseBankLSB, and the second in front of EnableMultiPort,
    // which is looked up again because the insertion moved it. The result runs UseBankLSB,
    // ChordMode, ChordtoInput, UseSysExVol, Autoload, FixSfz, SetMissingDef, EnableMultiPort.
    expected.insert(std::find(expected.begin(), expected.end(), "UseBankLSB") + 1,
                    {"ChordMode", "ChordtoInput", "UseSysExVol"});
    expected.insert(std::find(expected.begin(), expected.end(), "EnableMultiPort"),
                    {"Autoload", "FixSfz", "SetMissingDef"});
    EXPECT_EQ(names, expected);

    // The buffer is one byte larger than the data, so the count that comes back is the length of
    // the stored value and not just the size of the buffer. The registry holds the raw bytes,
    // without hex digits or sum.
    uint8_t raw[ChannelsRawDataSize + 1];
    EXPECT_EQ(reg.ReadBinaryData("ChannelsRawData", raw, sizeof raw), int(ChannelsRawDataSize));
}

TEST_F(SettingsStore, ExistingLinesKeepTheirPlaceAndOtherSectionsStay) {
    // LastFile stands before Key Velocity here, the reverse of the write order. A save that
    // rebuilt the section would swap them; one that updates lines in place leaves them and adds
    // the other keys after them.
    Dir.Write("Orvanel.ini", std::string("[SpectForm]\nTop=5\n\n[Settings]\nLastFile=x\nKey Velocity=90\n"));
    SaveSettingsToIni(State, Host);
    std::vector<std::string> names = KeyNames(IniPath());
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "LastFile");
    EXPECT_EQ(names[1], "Key Velocity");
    EXPECT_EQ(KeyNames(IniPath(), "SpectForm"), std::vector<std::string>{"Top"});
    // The 18 characters are the header with its line end (12) and "Top=5" with its own (6), so the
    // foreign section is still first in the file.
    EXPECT_EQ(ReadFile(IniPath()).substr(0, 18), "[SpectForm]\nTop=5\n");
}

TEST_F(SettingsStore, LoadAppliesEachKeysRule) {
    // The check receives the fixture, so a lambda can look at State, the host or a global,
    // whichever the key ends up in.
    struct Case {
        const char* lines;
        std::function<void(SettingsStore&)> check;
    };
    Dir.Write("font.sf2", std::string("x")); // slot 0's file, for the cases that name it
    // The first cases show the limits from both sides: Program Base stays within 0 and 1, Key
    // Velocity within 64 and 127, and FPS div within 10 and 64. A window coordinate counts only as
    // part of a pair: Left or Top alone is dropped, as is a position that is off the screen.
    const std::vector<Case> cases = {
        {"Program Base=5", [](auto&) { EXPECT_EQ(ProgramBase, 1); }},
        {"Program Base=-3", [](auto&) { EXPECT_EQ(ProgramBase, 0); }},
        {"Key Velocity=10", [](auto& t) { EXPECT_EQ(t.State.KeyVelocity, 64); }},
        {"Key Velocity=200", [](auto& t) { EXPECT_EQ(t.State.KeyVelocity, 127); }},
        // Clamped as a whole, not by its low byte (100).
        {"Key Velocity=65636", [](auto& t) { EXPECT_EQ(t.State.KeyVelocity, 127); }},
        {"FPS div=5", [](auto& t) { EXPECT_EQ(t.State.SpectFrameDelay, 10); }},
        {"FPS div=100", [](auto& t) { EXPECT_EQ(t.State.SpectFrameDelay, 64); }},
        {"Left=3000\nTop=10", [](auto& t) { EXPECT_EQ(t.State.WindowPos.Left, 0); }},
        {"Left=-100\nTop=10", [](auto& t) { EXPECT_EQ(t.State.WindowPos.Left, -100); }},
        // A screen to the left that is gone now.
        {"Left=-1700\nTop=10", [](auto& t) { EXPECT_EQ(t.State.WindowPos.Left, 0); }},
        {"Left=100", [](auto& t) { EXPECT_EQ(t.State.WindowPos.Left, 0); }},
        {"Top=100", [](auto& t) { EXPECT_EQ(t.State.WindowPos.Top, 0); }},
        {"VSTInstrumentLeft=50\nVSTInstrumentTop=60",
         [](auto& t) {
             // A complete pair on the screen marks the window as placed. In the next case Left is
             // 5000, so the third plug-in's window, index 2, stays unplaced.
             EXPECT_TRUE(t.State.VSTiWindowPlaced);
             EXPECT_EQ(t.State.VSTiWindowTop, 60);
         }},
        {"VSTPluginLeft3=5000\nVSTPluginTop3=60", [](auto& t) { EXPECT_FALSE(t.State.VSTWindowPlaced[2]); }},
        {"RepeatOneEnabled=1\nShuffleEnabled=1",
         [](auto& t) {
             // The two modes exclude each other. If a file turns both on, shuffle wins and
             // repeat-one is cleared.
             EXPECT_TRUE(t.State.Shuffle1);
             EXPECT_FALSE(t.State.RepeatOne1);
         }},
        {"",
         [](auto& t) {
             // An empty section gives the defaults for missing keys. The priority was set to 0 by
             // Reset, so NORMAL_PRIORITY_CLASS shows that the load passes a class to the host even
             // when the key is absent.
             EXPECT_TRUE(t.State.EnableThemes1);
             EXPECT_TRUE(t.State.DetailPanel);
             EXPECT_TRUE(t.State.AutoPlaySetting);
             EXPECT_EQ(t.Host.Priority, NORMAL_PRIORITY_CLASS);
             EXPECT_EQ(t.State.SoundFontSlots[4].Volume, 100);
             EXPECT_EQ(t.State.SysExBal, 8192);
         }},
        {"EnableThemes=0\nDetailPanel=0\nAutoPlay=0\nPriority=64",
         [](auto& t) {
             // A stored 0 has to switch off what is on by default, so absent and 0 are not the
             // same here. The priority is stored as the Windows class value: 64 is
             // IDLE_PRIORITY_CLASS.
             EXPECT_FALSE(t.State.EnableThemes1);
             EXPECT_FALSE(t.State.DetailPanel);
             EXPECT_FALSE(t.State.AutoPlaySetting);
             EXPECT_EQ(t.Host.Priority, IDLE_PRIORITY_CLASS);
         }},
        {"PlaylistPause=7", [](auto& t) { EXPECT_EQ(t.State.Pause1Tag, 5000); }},
        {"PlaylistPause=-1", [](auto& t) { EXPECT_EQ(t.State.Pause1Tag, 0); }},
        {"PlaylistPause=1", [](auto& t) { EXPECT_EQ(t.State.Pause1Tag, 1000); }},
        {"PlaylistPause=2147483647", [](auto& t) { EXPECT_EQ(t.State.Pause1Tag, 5000); }},
        {"PlaylistPause=-2147483648", [](auto& t) { EXPECT_EQ(t.State.Pause1Tag, 0); }},
        {"BG Color=255\nLed Color=255",
         [](auto& t) {
             // Equal colours are both rejected, giving 0xE0E0E0 for the LEDs and 0 for the
             // background. The next case stores different colours, and the background is taken as
             // given.
             EXPECT_EQ(t.State.LedColor, 0xE0E0E0);
             EXPECT_EQ(t.State.BGColor, 0);
         }},
        {"BG Color=0x00FF00\nLed Color=255", [](auto& t) { EXPECT_EQ(t.State.BGColor, 0xFF00); }},
        {"ReverbType=21", [](auto&) { EXPECT_EQ(ReverbType, 0); }},
        {"ReverbType=276\nChorusType=300",
         [](auto&) {
             // These types are cut to their low byte before the range check, unlike Key Velocity:
             // 276 is 0x114, whose low byte 0x14 is 20 and still allowed, while the case above
             // shows that 21 becomes 0.
             EXPECT_EQ(ReverbType, 20);
             EXPECT_EQ(ChorusType, 0); // low byte 44
         }},
        {"Sf1Vol=255\nSf3Vol=-5",
         [](auto& t) {
             // Volumes are clamped to 0 and 100, so a number out of range ends at the nearer limit
             // instead of at the default.
             EXPECT_EQ(t.State.SoundFontSlots[1].Volume, 100);
             EXPECT_EQ(t.State.SoundFontSlots[3].Volume, 0);
         }},
        {"Sf0Bank=5\nSf0Enabled=1\nSf0File=/nowhere/font.sf2\nSf2Bank=-3\nSf2Enabled=1",
         [](auto& t) {
             // Slot 0 takes neither its bank nor its enabled state from the file: the bank stays
             // 0, and the slot is on exactly when its font file is found. The next case names a
             // file that exists and gets 1 despite Sf0Enabled=0. Other slots take both values as
             // stored, including a negative bank.
             EXPECT_EQ(t.State.SoundFontSlots[0].Bank, 0);
             EXPECT_EQ(t.State.SoundFontSlots[0].Enabled, 0);
             EXPECT_EQ(t.State.SoundFontSlots[2].Bank, -3);
             EXPECT_EQ(t.State.SoundFontSlots[2].Enabled, 1);
         }},
        {"Sf0Enabled=0\nSf0File=font.sf2", [](auto& t) { EXPECT_EQ(t.State.SoundFontSlots[0].Enabled, 1); }},
        {"VSTPluginUserFx2=1", [](auto& t) { EXPECT_EQ(t.State.VSTPluginUserFx[1], 94u); }},
        {"VSTPluginUserFx8=93\nBassMidiFontInitFlags=4",
         [](auto&) { EXPECT_EQ(BassMidiFontInitFlags, 0x80004u); }},
        // The flag goes once no slot acts on a send any more.
        {"VSTPluginUserFx1=94\nBassMidiFontInitFlags=0x80004",
         [](auto&) { EXPECT_EQ(BassMidiFontInitFlags, 4u); }},
        {"UseBassMidi=1",
         [](auto& t) {
             // The store holds 1 while the global uses -1 for on, and a save turns it back into 1.
             // BassVST1Enabled follows from the same key.
             EXPECT_EQ(UseBassMidi, -1);
             EXPECT_TRUE(t.State.BassVST1Enabled);
         }},
        {"Input active=1", [](auto&) { EXPECT_TRUE(InputActive); }},
        {"Mixer Port=2", [](auto& t) { EXPECT_EQ(t.State.MixerPort, 2); }},
        {"Mixer Port=9",
         [](auto& t) {
             // Port 9 is not accepted and becomes -2, while port 2 in the case before is kept. The
             // host must be given the corrected number too, not the stored one.
             EXPECT_EQ(t.State.MixerPort, -2);
             EXPECT_EQ(t.Host.MixerDevice, -2);
         }},
        {"Enablesysex=0\nFixSfz=1\nMuteAttenuate=1",
         [](auto& t) {
             // These keys act beyond State: the first reaches the host's sequencer, the other two
             // reach globals.
             EXPECT_FALSE(t.Host.Seq.SendSysEx);
             EXPECT_TRUE(FixSfz);
             EXPECT_TRUE(MuteAttenuate);
         }},
        {"IgnoreEndofTrack=0\nUse 1 CPU=1\nEditKnobMode=2",
         [](auto& t) {
             // The knob mode is stored as a number, and 2 is the value that selects the linear
             // setting.
             EXPECT_FALSE(IgnoreEndofTrack);
             EXPECT_TRUE(Use1CPU);
             EXPECT_TRUE(t.State.SetKnobModetoLinear1);
         }},
        {"Key Offset ChMap=0x1FFFE\nPiano ChMap=-1",
         [](auto& t) {
             // Channel maps keep their low 16 bits: 0x1FFFE loses its top bit and becomes 0xFFFE,
             // and -1 becomes 0xFFFF.
             EXPECT_EQ(t.Host.Seq.KeyMapChannels, 0xFFFE);
             EXPECT_EQ(t.State.PianoChMap, 0xFFFF);
         }},
        {"Capture device={01020304-0506-0708-090A-0B0C0D0E0F10}",
         [](auto&) {
             // The first group of the text is stored low byte first, so 01020304 puts 4 into byte
             // 0, while the last text byte, 10, is byte 15. In the next case, text that is no GUID
             // gives the zero GUID.
             EXPECT_EQ(CaptureDevice[0], 4);
             EXPECT_EQ(CaptureDevice[15], 0x10);
         }},
        {"Capture device=default", [](auto&) { EXPECT_EQ(CaptureDevice, TGuid{}); }},
        {"Title Scroll=0\ncapture port=-1\nAlways On Top=0",
         [](auto& t) {
             // The spellings differ in case from those that a save writes, "Title scroll" and
             // "Capture port", and must find the same settings.
             EXPECT_FALSE(t.State.tmrsngnameEnabled);
             EXPECT_EQ(CapturePort, -1);
             EXPECT_FALSE(t.State.mnuAlwaysOnTop);
         }},
        {"MaxLoopCount=abc\nLastFile=\"/a/b.mid\",\nRemote Host= 10.0.0.1 ",
         [](auto& t) {
             // Text values come back untrimmed: the quotes and closing comma of the file list and
             // the blanks around the host name are all part of the value.
             EXPECT_EQ(MaxLoopCount, 0); // text that is no number reads 0
             EXPECT_EQ(t.State.LastFileList, "\"/a/b.mid\",");
             EXPECT_EQ(t.State.NetRemoteHost, " 10.0.0.1 ");
         }},
    };
    for (const Case& c : cases) {
        // Names the lines of the case in a failure message. LoadIni resets before it writes, so no
        // case sees the values of the one before.
        SCOPED_TRACE(c.lines);
        LoadIni(std::string(c.lines) + "\n");
        c.check(*this);
    }
}

TEST_F(SettingsStore, MissingLastFileEmptiesTheList) {
    // The list is filled by hand and WriteIni is used instead of LoadIni, which would reset State
    // first. So it must be the load that empties the list when the key is missing.
    State.LastFileList = "\"/x\",";
    WriteIni("");
    LoadSettingsFromIni(State, Host);
    EXPECT_EQ(State.LastFileList, "");
}

TEST_F(SettingsStore, InputStaysOffWithoutMidiInputDevicesAndTheChoiceIsKept) {
    // Without input devices the load leaves InputActive off, yet the save has to write the 1 that
    // was read. Saving the live state instead would lose the user's choice after one start with
    // the device unplugged.
    Host.MidiInDevices = 0;
    WriteIni("Input active=1\n");
    LoadSettingsFromIni(State, Host);
    EXPECT_FALSE(InputActive);
    SaveSettingsToIni(State, Host);
    EXPECT_EQ(IniValue("Input active"), "1");
    // Once the devices are there, the stored value is the state again.
    Host.MidiInDevices = 2;
    WriteIni("Input active=0\n");
    LoadSettingsFromIni(State, Host);
    SaveSettingsToIni(State, Host);
    EXPECT_EQ(IniValue("Input active"), "0");
}

// A port's name goes with the number it was saved with: an older program that changed the number
// and kept the line leaves a name that is not taken, and so does a preset naming only the number.
TEST_F(SettingsStore, APortsNameComesBackOnlyWithItsNumber) {
    // Name is what a load gives and Saved what a save then writes. The number ends at the first
    // colon, so "3:sink:in 1" is port 3 with the name "sink:in 1". A rejected name is saved as an
    // empty line, not left out.
    struct TCase {
        const char* What;
        std::string Lines;
        int32_t Number;
        std::string Name, Saved;
    } cases[] = {
        {"number and name", "Output Port=3\nOutput Port Name=3:sink:in 1\n", 3, "sink:in 1", "3:sink:in 1"},
        {"a number changed since", "Output Port=5\nOutput Port Name=3:sink:in 1\n", 5, "", ""},
        {"an older file", "Output Port=2\n", 2, "", ""},
        {"the mapper", "Output Port=-1\nOutput Port Name=\n", -1, "", ""},
        {"no number before the name", "Output Port=1\nOutput Port Name=sink:in\n", 1, "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        State = {};
        LoadIni(c.Lines);
        EXPECT_EQ(State.OutputPort, c.Number);
        EXPECT_EQ(State.OutputPortName, c.Name);
        SaveSettingsToIni(State, Host);
        EXPECT_EQ(IniValue("Output Port"), std::to_string(c.Number));
        EXPECT_EQ(IniValue("Output Port Name"), c.Saved);
    }
    // The input's the same way, in the registry too.
    State = {};
    State.InputPort = 4;
    State.InputPortName = "keys:out";
    TRegistryStore store;
    SaveSettingsToRegistry(State, Host, store);
    // State is cleared between the save and the load, so number and name can only have come from
    // the registry store.
    State = {};
    LoadSettingsFromRegistry(State, Host, store);
    EXPECT_EQ(State.InputPort, 4);
    EXPECT_EQ(State.InputPortName, "keys:out");
    // A preset that names only the number drops the name of the port before.
    const std::string preset = Dir.Write("preset.ini", std::string("[Settings]\nInput Port=1\n"));
    // State still holds port 4 and "keys:out" here, with no reset in between. The load must clear
    // the name itself, or port 1 would carry the name of port 4. An empty return value means there
    // was nothing to report.
    EXPECT_EQ(LoadSettingsFromIni(State, Host, preset), "");
    EXPECT_EQ(State.InputPort, 1);
    EXPECT_EQ(State.InputPortName, "");
}

TEST_F(SettingsStore, SysExDelayRuleTurnsOneSecondIntoTwoOnce) {
    // The flag makes the next load read a pause of 1 as 2 seconds, so the result is 2000 instead
    // of 1000. That load also clears the flag; if it stayed set, the second load would give 2000
    // again.
    State.SysExLastDelayMissing = true;
    WriteIni("PlaylistPause=1\n");
    LoadSettingsFromIni(State, Host);
    EXPECT_EQ(State.Pause1Tag, 2000);
    EXPECT_FALSE(State.SysExLastDelayMissing);
    LoadSettingsFromIni(State, Host);
    EXPECT_EQ(State.Pause1Tag, 1000);
}

TEST_F(SettingsStore, SendEffectSlotFlagIsSavedWithTheFontFlags) {
    LoadIni("VSTPluginUserFx1=91\n");
    SaveSettingsToIni(State, Host);
    // 524288 is 0x80000, the bit that a load adds to the font flags when a plug-in slot holds a
    // send effect such as 91. The file had no flags line, so the bit came from the slot alone.
    EXPECT_EQ(IniValue("BassMidiFontInitFlags"), "524288");
    EXPECT_EQ(IniValue("VSTPluginUserFx1"), "91");
}

TEST_F(SettingsStore, SaveConvertsWhatTheStoreHoldsOtherwise) {
    // The pause is held in milliseconds and stored in whole seconds: 2500 is saved as 2, so half a
    // second is lost.
    State.Pause1Tag = 2500;
    UseBassMidi = -1;
    State.AutoPlaySetting = true;
    // The two AutoPlay values differ on purpose: 0 in the file shows that a save takes
    // AutoPlayNow, not AutoPlaySetting.
    State.AutoPlayNow = false;
    // With -1 the save does not touch the device line, so the 3 written to the file below has to
    // survive.
    State.SoundfontDevice = -1;
    // A key whose Enabled flag is off is left out of the file altogether, as is EnableThemes
    // below. A later load then treats it as missing and uses the default.
    Use1CPUEnabled = false;
    State.EnableThemes1Enabled = false;
    Host.Priority = HIGH_PRIORITY_CLASS;
    Dir.Write("Orvanel.ini", std::string("[Settings]\nSoundfont device=3\n"));
    SaveSettingsToIni(State, Host);
    EXPECT_EQ(IniValue("PlaylistPause"), "2");
    EXPECT_EQ(IniValue("UseBassMidi"), "1");
    EXPECT_EQ(IniValue("AutoPlay"), "0");
    EXPECT_EQ(IniValue("Soundfont device"), "3");
    EXPECT_EQ(IniValue("Use 1 CPU"), "<missing>");
    EXPECT_EQ(IniValue("EnableThemes"), "<missing>");
    EXPECT_EQ(IniValue("Priority"), "128");
    // Slot 0 has no such lines because its bank and enabled state are worked out at load time.
    // Slot 9 has them, and an unused slot is saved as 0.
    EXPECT_EQ(IniValue("Sf0Bank"), "<missing>");
    EXPECT_EQ(IniValue("Sf0Enabled"), "<missing>");
    EXPECT_EQ(IniValue("Sf9Enabled"), "0");
}

TEST_F(SettingsStore, PresetFileAndStartPresetKeepGeometryAndPlaylistOut) {
    // These are the keys about window layout and the playlist, which a preset must not carry,
    // since applying it would move the window and replace the list.
    const std::vector<std::string> geometry = {"Left",         "Top",         "Height",
                                               "plTitleWidth", "plPathWidth", "plTimeWidth",
                                               "plSfontWidth", "LastListPos", "LastFile"};
    State.VSTiWindowPlaced = true;
    State.VSTWindowPlaced[4] = true;
    Host.Playlist = {{"/music", "a.mid"}};

    std::string preset = Dir.File("Preset001.ini");
    // Passing a path makes this a preset save, which leaves out the window positions of the
    // instrument and the plug-ins too, although both are marked as placed.
    SaveSettingsToIni(State, Host, preset);
    for (const std::string& key : geometry) EXPECT_EQ(IniValue(key, preset), "<missing>") << key;
    for (const char* key : {"VSTInstrumentLeft", "VSTInstrumentTop", "VSTPluginLeft5", "VSTPluginTop5"})
        EXPECT_EQ(IniValue(key, preset), "<missing>") << key;

    // The registry save has no path to go by, so this flag keeps the layout keys out. Plug-in
    // windows are treated differently here: slot 5, index 4, is placed and its position is
    // written, while slot 4 is not placed and has no key.
    State.ApplyingStartPreset = true;
    TRegistryStore store;
    SaveSettingsToRegistry(State, Host, store);
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, false));
    for (const std::string& key : geometry) EXPECT_FALSE(reg.ValueExists(key)) << key;
    EXPECT_TRUE(reg.ValueExists("VSTPluginTop5"));
    EXPECT_FALSE(reg.ValueExists("VSTPluginTop4"));
}

TEST_F(SettingsStore, PresetRestartLoadAppliesNoWindowPositionOrSize) {
    // With this flag set, an ini load skips window positions and the height, so 440 stays instead
    // of 300. Key Velocity must still arrive as 100, which shows that the load did run and skipped
    // those keys alone.
    State.PresetTeardownDone = true;
    WriteIni("Left=10\nTop=20\nHeight=300\nVSTInstrumentLeft=1\nVSTInstrumentTop=2\nVSTPluginLeft1=1\n"
             "VSTPluginTop1=2\nKey Velocity=100\n");
    LoadSettingsFromIni(State, Host);
    EXPECT_EQ(State.WindowPos.Left, 0);
    EXPECT_EQ(State.FullClientHeight, 440);
    EXPECT_FALSE(State.VSTiWindowPlaced);
    EXPECT_FALSE(State.VSTWindowPlaced[0]);
    EXPECT_EQ(State.KeyVelocity, 100);

    // The registry has no such rule.
    TRegistryStore store;
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, true));
    reg.WriteInteger("Left", 10);
    reg.WriteInteger("Top", 20);
    LoadSettingsFromRegistry(State, Host, store);
    EXPECT_EQ(State.WindowPos.Left, 10);
}

TEST_F(SettingsStore, LastFileQuotesEachOfTheFirstThousandItems) {
    for (int i = 0; i < 1500; ++i)
        Host.Playlist.push_back({"/music/set", "song" + std::to_string(i) + ".mid"});
    // The second item holds both quotes and a comma, the two characters that separate items in the
    // stored text. It has to come back unchanged and as a single item.
    Host.Playlist[1] = {"/music/odd", "say \"hi\", now.mid"};
    SaveSettingsToIni(State, Host);
    std::string text = IniValue("LastFile");
    // The first 26 characters are the first item in quotes with its comma, 23 in all, and the
    // start of the second. The text also ends in a comma, so each item is closed in the same way.
    EXPECT_EQ(text.substr(0, 26), "\"/music/set/song0.mid\",\"/m");
    EXPECT_EQ(text.back(), ',');
    std::vector<std::string> items = SplitLastFileList(text);
    // Of 1500 entries the first 1000 are stored, so the last one read back is number 999.
    ASSERT_EQ(items.size(), 1000u);
    EXPECT_EQ(items[1], "/music/odd/say \"hi\", now.mid");
    EXPECT_EQ(items[999], "/music/set/song999.mid");

    Host.Playlist.clear();
    SaveSettingsToIni(State, Host);
    // An empty playlist writes an empty line instead of leaving the key out, so the list from an
    // earlier save is replaced.
    EXPECT_EQ(IniValue("LastFile"), "");
}

TEST_F(SettingsStore, PathsAreFullInTheRegistryAndMayBeRelativeInTheIniFile) {
    State.UseRelativePaths = true;
    // Covers three kinds of path: one already relative, one inside the program folder, which the
    // ini save shortens, and one outside it. The registry gets full paths for all three, whatever
    // UseRelativePaths says.
    State.VSTInstrument = "VST/synth.so";
    State.SoundFontSlots[3].FileName = ProgramFolder + "fonts/a.sf2";
    State.VSTPluginSaveFiles[0] = "/elsewhere/fx.fxb";
    Host.Playlist = {{ProgramFolder + "songs", "a.mid"}};
    SaveSettingsToIni(State, Host);
    EXPECT_EQ(IniValue("VSTInstrument"), "VST/synth.so");
    EXPECT_EQ(IniValue("Sf3File"), "fonts/a.sf2");
    EXPECT_EQ(IniValue("Sf4File"), ""); // no path stays no path
    EXPECT_EQ(IniValue("LastFile"), "\"songs/a.mid\",");

    TRegistryStore store;
    SaveSettingsToRegistry(State, Host, store);
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, false));
    EXPECT_EQ(reg.ReadString("VSTInstrument"), ProgramFolder + "VST/synth.so");
    EXPECT_EQ(reg.ReadString("Sf3File"), ProgramFolder + "fonts/a.sf2");
    EXPECT_EQ(reg.ReadString("Sf4File"), "");
    EXPECT_EQ(reg.ReadString("VSTPluginSaveFile1"), "/elsewhere/fx.fxb");
    EXPECT_EQ(reg.ReadString("LastFile"), "\"" + ProgramFolder + "songs/a.mid\",");

    // With the option off, the ini file gets full paths as well: the relative text in State is
    // joined to the program folder during the save.
    State.UseRelativePaths = false;
    SaveSettingsToIni(State, Host);
    EXPECT_EQ(IniValue("VSTInstrument"), ProgramFolder + "VST/synth.so");
}

TEST_F(SettingsStore, ChannelsRawDataCarriesOverridesSoloAndMute) {
    Host.Seq.Channels[3].ManualOverride[7] = true;
    Host.Seq.Channels[3].ManualOverride[129] = true;
    Host.Seq.Channels[15].Solo = true;
    Host.Seq.Channels[0].Mute = true;
    std::vector<uint8_t> raw(ChannelsRawDataSize);
    PackChannelsRawData(Host.Seq, raw.data());
    // A channel takes 132 bytes: the override flags sit at their own index, 129 being the highest
    // used here, followed by solo at 130 and mute at 131. Override 7 of channel 3 is therefore
    // byte 3 * 132 + 7 = 403.
    EXPECT_EQ(raw[3 * 132 + 7], 1);
    EXPECT_EQ(raw[3 * 132 + 129], 1);
    EXPECT_EQ(raw[15 * 132 + 130], 1);
    EXPECT_EQ(raw[131], 1);
    // Four flags were set, so a fifth 1 would mean that one landed in a second place.
    EXPECT_EQ(std::count(raw.begin(), raw.end(), 1), 4);

    SaveSettingsToIni(State, Host);
    TRegistryStore store;
    SaveSettingsToRegistry(State, Host, store);
    // Both saves are done before this reset. From here on, the flags can only come back from a
    // store.
    Reset();
    LoadSettingsFromIni(State, Host);
    EXPECT_TRUE(Host.Seq.Channels[3].ManualOverride[7]);
    EXPECT_TRUE(Host.Seq.Channels[15].Solo);
    Reset();
    LoadSettingsFromRegistry(State, Host, store);
    EXPECT_TRUE(Host.Seq.Channels[3].ManualOverride[129]);
    EXPECT_TRUE(Host.Seq.Channels[0].Mute);

    // A hand-edited line is ignored and the channels keep what they have.
    std::string text = IniValue("ChannelsRawData");
    // The first byte changes from 00 to 10, so the data adds up to 0x14 while the stored sum still
    // says 04. The whole line is refused, not just the byte that changed.
    text[0] = '1';
    Reset();
    WriteIni("ChannelsRawData=" + text + "\n");
    LoadSettingsFromIni(State, Host);
    EXPECT_FALSE(Host.Seq.Channels[3].ManualOverride[7]);
    // 100 characters are too short for the full block, so the line is refused by its length.
    WriteIni("ChannelsRawData=" + text.substr(0, 100) + "\n");
    LoadSettingsFromIni(State, Host);
    EXPECT_FALSE(Host.Seq.Channels[0].Mute);
}

TEST_F(SettingsStore, RegistryValueOfTheWrongTypeIsTakenAsMissing) {
    TRegistryStore store;
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, true));
    // A number stored as text and a list stored as a number are both of the wrong type. FPS div
    // and BassTreb are stored correctly among them and must still load.
    reg.WriteString("Key Velocity", "100");
    reg.WriteInteger("LastFile", 5);
    reg.WriteInteger("Capture device", 1);
    reg.WriteString("ChannelsRawData", "00");
    reg.WriteInteger("FPS div", 20);
    reg.WriteInteger("BassTreb", 70);
    const uint8_t shortGuid[5] = {1, 2, 3, 4, 5};
    // Replaces the integer written above, so what the load meets is binary data of the right kind
    // but with 5 bytes instead of 16.
    reg.WriteBinaryData("Capture device", shortGuid, 5);
    // 3000 bytes exceed the 2112 that are expected. The first byte is 1, so if any part of the
    // value were used, override 0 of channel 0 would be set.
    const uint8_t bigRaw[3000] = {1};
    reg.WriteBinaryData("ChannelsRawData", bigRaw, 3000);
    State.LastFileList = "x";
    LoadSettingsFromRegistry(State, Host, store);
    EXPECT_EQ(State.KeyVelocity, 120);
    EXPECT_EQ(State.LastFileList, ""); // as missing: emptied
    EXPECT_EQ(CaptureDevice, TGuid{});
    EXPECT_EQ(State.SpectFrameDelay, 20);
    EXPECT_EQ(State.BassTreb, 70);
    EXPECT_FALSE(Host.Seq.Channels[0].ManualOverride[0]);

    // The GUID is 16 registry bytes in memory order.
    CaptureDevice = {0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    SaveSettingsToRegistry(State, Host, store);
    uint8_t guid[16];
    EXPECT_EQ(reg.ReadBinaryData("Capture device", guid, 16), 16);
    EXPECT_EQ(guid[0], 0xA1);
}

TEST_F(SettingsStore, FirstStartLeavesDefaultsAndCreatesTheKey) {
    TRegistryStore store;
    // The store is empty, so State keeps its defaults. The load still creates the settings key.
    LoadSettingsFromRegistry(State, Host, store);
    EXPECT_EQ(State.KeyVelocity, 120);
    EXPECT_EQ(State.NetRemoteHost, DefaultNetRemoteHost());
    EXPECT_TRUE(TRegistry(store).KeyExists(SettingsRegistryKey));
}

TEST_F(SettingsStore, EveryKeyComesBackFromBothStores) {
    // A value for every plain key that its own rules leave as it is.
    TSettingsContext c{State, Host, true, false};
    int n = 0;
    for (const TSettingsKey& key : SettingsKeys()) {
        // Keys without a Target have no value that can be set or compared here. Those with a Load
        // function follow rules of their own and are given values by hand further down.
        if (!key.Target || key.Load) continue;
        ++n;
        switch (key.Type) {
        case TKeyType::Integer: {
            // Gives values from 2 to 19 that change from key to key, so two keys that were mixed
            // up are likely to show. A limit then moves the value into range, and Choices reduces
            // it to a valid index; otherwise the load would correct it and the comparison would
            // fail.
            int32_t v = 2 + n % 18;
            if (key.Min) v = std::clamp(v, *key.Min, *key.Max);
            if (key.Choices) v %= key.Choices;
            SetTarget(c, key, v);
            break;
        }
        case TKeyType::Boolean:
            // Flipping the present value means that a key which is not stored at all comes back as
            // its default and is noticed.
            SetTarget(c, key, !std::get<bool>(GetTarget(c, key)));
            break;
        case TKeyType::String:
        case TKeyType::Path:
            SetTarget(c, key, std::string("/data/value ") + std::to_string(n));
            break;
        case TKeyType::Guid:
            SetTarget(c, key,
                      TGuid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, static_cast<uint8_t>(n)});
            break;
        }
    }
    // The keys with code of their own.
    State.SoundFontSlots[0].FileName = Dir.Write("font.sf2", std::string("x"));
    State.SoundFontSlots[0].Bank = 0;
    // A save builds the list from Host.Playlist, while the comparison reads State.LastFileList, so
    // both must describe the same two songs.
    State.LastFileList = BuildLastFileList({{"/m", "a.mid"}, {"/m", "b.mid"}}, false);
    Host.Playlist = {{"/m", "a.mid"}, {"/m", "b.mid"}};
    // A save takes AutoPlayNow, so it must agree with the setting or the comparison would find the
    // other value.
    State.AutoPlayNow = State.AutoPlaySetting;
    State.VSTiWindowPlaced = true;
    State.VSTiWindowLeft = 30;
    State.VSTiWindowTop = 40;
    State.VSTWindowPlaced[6] = true;
    State.VSTWindowPositions[6] = {-20, 500};
    State.WindowPos = {200, 100};
    State.FullClientHeight = 600;
    // A whole number of seconds, since the stored value has no fraction.
    State.Pause1Tag = 3000;
    State.mnuAlwaysOnTop = true;
    State.enablesysex1 = false;
    State.FixSFZdrumbug1 = FixSfz = true;
    State.MuteAttenuate1 = MuteAttenuate = true;
    State.MixerPort = 3;
    State.RepeatOne1 = true;
    ProgramBase = 1;
    InputActive = true;
    UseBassMidi = -1;
    // The bit 0x80000 survives a load just while some slot holds a send effect. The 91 in slot 3,
    // index 2, is there to keep it; without it the flags would come back as 0x10.
    BassMidiFontInitFlags = 0x80000 | 0x10;
    State.VSTPluginUserFx[2] = 91;
    ReverbType = 20;
    Host.Seq.KeyMapChannels = 0xFDFF;
    Host.Seq.Channels[9].ManualOverride[64] = true;
    Host.Priority = BELOW_NORMAL_PRIORITY_CLASS;
    // Runs after the fields have their values and before the expected values are recorded, so
    // whatever it adjusts is part of what the loads are compared with. The lines after it bring
    // globals and State into agreement.
    FinishLoad(c);
    IgnoreEndofTrack = State.IgnoreEndofTrack1;
    Use1CPU = State.Use1CPU;
    State.SetKnobModetoLinear1 = Host.EditKnobMode() == 2;

    // A relative path is taken as stored and resolves against the program folder.
    auto value = [&](const TSettingsKey& key) {
        // Compares paths in their full form, because the ini file may hold a relative path where
        // the registry holds the full one. The file list is split, completed item by item and put
        // together again for the same reason.
        TSettingValue v = GetTarget(c, key);
        if (key.Type == TKeyType::Path) v = FullSettingsPath(std::get<std::string>(v));
        if (key.Name == "LastFile") {
            std::vector<TPlaylistEntry> items;
            for (const std::string& path : SplitLastFileList(std::get<std::string>(v)))
                items.push_back({"", FullSettingsPath(path)});
            v = BuildLastFileList(items, false);
        }
        return v;
    };
    std::vector<TSettingValue> expected;
    for (const TSettingsKey& key : SettingsKeys())
        if (key.Target) expected.push_back(value(key));
    // Copied now because the resets below overwrite State. The expected values are a copy for the
    // same reason.
    const TSettingsState saved = State;
    auto check = [&](const char* store) {
        SCOPED_TRACE(store);
        size_t i = 0;
        // Walks the table in the same order and skips the same keys as the loop that filled
        // expected, so i stays in step. Changing the condition in one loop alone would compare
        // values of different keys.
        for (const TSettingsKey& key : SettingsKeys()) {
            if (!key.Target) continue;
            EXPECT_TRUE(value(key) == expected[i++]) << key.Name;
        }
        EXPECT_EQ(State.VSTiWindowPlaced, true);
        EXPECT_EQ(State.VSTWindowPlaced, saved.VSTWindowPlaced);
        EXPECT_EQ(State.SetKnobModetoLinear1, saved.SetKnobModetoLinear1);
        EXPECT_EQ(State.BassVST1Enabled, true);
        EXPECT_EQ(Host.Priority, BELOW_NORMAL_PRIORITY_CLASS);
        EXPECT_EQ(Host.MixerDevice, 3);
        EXPECT_TRUE(Host.Seq.Channels[9].ManualOverride[64]);
    };

    // Both stores are written before the first reset. Saving to the registry after the ini load
    // would test a state that had already been through the file once.
    SaveSettingsToIni(State, Host);
    TRegistryStore store;
    SaveSettingsToRegistry(State, Host, store);

    Reset();
    LoadSettingsFromIni(State, Host);
    check("ini file");

    Reset();
    LoadSettingsFromRegistry(State, Host, store);
    check("registry");
}

TEST_F(SettingsStore, FailedSaveReportsOnceAndLeavesTheOldFile) {
    std::string old = "[Settings]\nKey Velocity=99\n";
    Dir.Write("Orvanel.ini", old);
    // The hook runs before the new file takes the place of the old one, so throwing there stands
    // for a failure at the last step. It is a global and must be cleared again, or later saves
    // would fail too.
    AtomicWriteBeforeRename = [](const std::string&) {
        throw EFCreateError("Cannot create file: disk full");
    };
    try {
        SaveSettingsToIni(State, Host);
        // Reached when the save returns without an exception. A missing report would otherwise go
        // unnoticed, because the catch block would just be skipped.
        ADD_FAILURE() << "no report";
    } catch (const ESettingsStore& e) {
        EXPECT_EQ(e.Message(),
                  "Settings could not be saved to " + IniPath() + ": Cannot create file: disk full");
    }
    AtomicWriteBeforeRename = nullptr;
    EXPECT_EQ(ReadFile(IniPath()), old);

    // A registry file on a disk that fills: one report with the file and the disk's reason, and
    // the old file whole.
    const std::string registry = Dir.File("registry.txt");
    TRegistryStore store(registry);
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, true));
    reg.WriteInteger("Key Velocity", 99);
    std::string saved = ReadFile(registry);
    try {
        // 1024 bytes are enough for the file with one value but not for a full save. The limit is
        // confined to the try block, so it does not affect the rest of the test.
        TScopedFileSizeLimit full(1024);
        SaveSettingsToRegistry(State, Host, store);
        ADD_FAILURE() << "no report";
    } catch (const ESettingsStore& e) {
        EXPECT_EQ(e.Message(), "Settings could not be saved to " + registry + ": Cannot create file \"" +
                                   registry + "\". File too large");
    }
    EXPECT_EQ(ReadFile(registry), saved);

    // A value that cannot be put on one line is reported, and every other key is kept.
    State.ConvertFolder = "/tmp/a\nb";
    EXPECT_THROW(SaveSettingsToIni(State, Host), ESettingsStore);
    EXPECT_EQ(IniValue("ConvertFolder"), "<missing>");
    EXPECT_EQ(IniValue("Key Velocity"), "120");
    EXPECT_EQ(IniValue("ChannelsRawData").size(), 4226u);
}

// Every value of a save changed, and the file written once: a large store closes in one write.
TEST_F(SettingsStore, ARegistrySaveWritesItsFileOnce) {
    TRegistryStore store(Dir.File("registry.txt"));
    // Static, so that the lambda can count without capturing anything. It is set to 0 separately
    // because a static keeps its value if the test is run again in the same process.
    static int writes;
    writes = 0;
    AtomicWriteBeforeRename = [](const std::string&) { ++writes; };
    SaveSettingsToRegistry(State, Host, store);
    EXPECT_EQ(writes, 1);
    // One changed value is enough for a second write, while the save after it changes nothing and
    // must leave the count at 2.
    State.KeyVelocity = 77;
    SaveSettingsToRegistry(State, Host, store);
    EXPECT_EQ(writes, 2);
    SaveSettingsToRegistry(State, Host, store);
    EXPECT_EQ(writes, 2) << "nothing changed, nothing written";
    AtomicWriteBeforeRename = nullptr;
    // A second store on the same file reads what is on disk, not what the first one holds in
    // memory.
    TRegistryStore again(Dir.File("registry.txt"));
    TRegistry reg(again);
    ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, false));
    EXPECT_EQ(reg.ReadInteger("Key Velocity"), 77);
    EXPECT_TRUE(reg.ValueExists("ChannelsRawData")) << "the last value, in the same write";
}

TEST_F(SettingsStore, ADamagedStoreIsReadWhereItParsesKeptWholeAndSavedBesideIt) {
    const std::string damagedText =
        "[SOFTWARE\\quillmont\\Orvanel]\ndword \"Key Velocity\" = 100\ndword \"FPS div\n";
    std::string file = Dir.Write("registry.txt", damagedText);
    TRegistryStore store(file);
    std::string said = LoadSettingsFromRegistry(State, Host, store);
    EXPECT_EQ(State.KeyVelocity, 100);
    EXPECT_NE(said.find("line 3 could not be read"), std::string::npos) << said;
    State.KeyVelocity = 90;
    // Saving over the damaged file would lose the part that could not be read, so the values go to
    // a file with ".saved" added to its name and the original keeps every byte.
    SaveSettingsToRegistry(State, Host, store);
    EXPECT_EQ(ReadFile(file), damagedText);
    Reset();
    TRegistryStore saved(file + ".saved");
    EXPECT_EQ(LoadSettingsFromRegistry(State, Host, saved), "");
    EXPECT_EQ(State.KeyVelocity, 90);

    // An ini file too large to read: nothing read, the file left alone, the session saved beside it.
    Reset();
    WriteIni("Key Velocity=100\n");
    // Extends the file to one byte over the limit. It still begins with a valid Key Velocity=100,
    // so finding the default 120 shows that not even the readable start was used.
    ASSERT_EQ(::truncate(IniPath().c_str(), MaxIniFileSize + 1), 0);
    said = LoadSettingsFromIni(State, Host);
    EXPECT_EQ(State.KeyVelocity, 120);
    EXPECT_NE(said.find(IniPath() + " was not read"), std::string::npos) << said;
    EXPECT_NE(said.find(IniSaveFileName(IniPath())), std::string::npos) << said;
    State.KeyVelocity = 80;
    State.WindowPos = {30, 40};
    // A path alone would make this a preset and drop the window position. The false at the end
    // says that it is not one, so Left is written as 30.
    SaveSettingsToIni(State, Host, IniSaveFileName(IniPath()), false);
    EXPECT_EQ(std::filesystem::file_size(IniPath()), uint64_t(MaxIniFileSize + 1));
    EXPECT_EQ(IniValue("Key Velocity", IniSaveFileName(IniPath())), "80");
    EXPECT_EQ(IniValue("Left", IniSaveFileName(IniPath())), "30") << "not a preset: the geometry is kept";
}

TEST_F(SettingsStore, AValueThatIndexesATableStaysInsideIt) {
    // An invalid index falls back to a fixed value and is not clamped to the nearer limit: 99 and
    // -1 both give reset type 2, although 6 is valid. The read function is there because some of
    // these values are globals and others are in State.
    struct Case {
        const char* key;
        int32_t stored;
        std::function<int32_t()> read;
        int32_t expected;
    } cases[] = {
        {"Reset type", 99, [] { return int32_t(ResetType); }, 2},
        {"Reset type", -1, [] { return int32_t(ResetType); }, 2},
        {"Reset type", 6, [] { return int32_t(ResetType); }, 6},
        {"Soundfont names", 7, [&] { return State.PatchNameSource; }, 1},
        {"Soundfont names", 2, [&] { return State.PatchNameSource; }, 2},
        {"MSChannels", -5, [] { return int32_t(MSChannels); }, 4},
        {"MSChannels", 5, [] { return int32_t(MSChannels); }, 4},
        {"MSChannels", 0, [] { return int32_t(MSChannels); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.stored));
        LoadIni(std::string(c.key) + "=" + std::to_string(c.stored) + "\n");
        EXPECT_EQ(c.read(), c.expected);
        // Clears the result of the ini load. Without it, a registry load that ignored the key
        // would still pass the check.
        Reset();
        TRegistryStore store;
        TRegistry reg(store);
        ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, true));
        reg.WriteInteger(c.key, c.stored);
        LoadSettingsFromRegistry(State, Host, store);
        EXPECT_EQ(c.read(), c.expected) << "registry";
    }
}

TEST_F(SettingsStore, HostileStoresLoadWhatTheyCan) {
    // Every key with text that is no number, one line of a megabyte, a second section of the name.
    std::string body;
    for (const TSettingsKey& key : SettingsKeys()) body += key.Name + "=junk\n";
    // Repeats ConvertFolder with a very long value and opens a second section of the same name.
    // Since the first line of a name counts, the velocity is read from "junk" as 0 and raised to
    // 64; the 100 further down is not used.
    body += "ConvertFolder=" + std::string(1 << 20, 'x') + "\n[Settings]\nKey Velocity=100\n";
    LoadIni(body);
    EXPECT_EQ(State.KeyVelocity, 64);       // 0, clamped
    EXPECT_EQ(State.ConvertFolder, "junk"); // the first line of a name wins
    EXPECT_EQ(State.NetRemoteHost, "junk");
    EXPECT_EQ(CaptureDevice, TGuid{});
    EXPECT_EQ(State.Pause1Tag, 0);

    // Every key of the other type in the registry: as if none were there.
    TRegistryStore store;
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, true));
    // Text keys get a number and the others get text, so each stored type is wrong. The defaults
    // must come back, not values converted from "1".
    for (const TSettingsKey& key : RegistrySettingsKeys()) {
        if (key.Type == TKeyType::String || key.Type == TKeyType::Path)
            reg.WriteInteger(key.Name, 1);
        else
            reg.WriteString(key.Name, "1");
    }
    Reset();
    LoadSettingsFromRegistry(State, Host, store);
    EXPECT_EQ(State.KeyVelocity, 120);
    EXPECT_EQ(State.NetRemoteHost, DefaultNetRemoteHost());
    EXPECT_EQ(State.SoundFontSlots[3].Volume, 100);

    // Keys nested deeper than any registry goes: the file is refused whole.
    std::string deep = "[";
    // Builds one key path of 600 levels. The velocity below it is well formed, but it must not be
    // loaded either.
    for (int i = 0; i < 600; ++i) deep += (i ? "\\k" : "k");
    std::string file = Dir.Write("registry.txt", deep + "]\ndword \"Key Velocity\" = 100\n");
    TRegistryStore damaged(file);
    LoadSettingsFromRegistry(State, Host, damaged);
    EXPECT_EQ(State.KeyVelocity, 120);
}

// fuzz/regressions/settings/autoplay-off: "AutoPlay" off went into the setting while the menu's
// live state stayed on, so the next save wrote it back on.
TEST_F(SettingsStore, AutoPlayOffSurvivesASaveAndALoad) {
    std::ifstream in(std::string(ORVANEL_SOURCE_DIR) + "/fuzz/regressions/settings/autoplay-off",
                     std::ios::binary);
    std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first character selects the store form for the fuzz target and is cut off below; the
    // rest is the ini text. If the file is not found, input is empty and the test stops here
    // instead of passing on defaults.
    ASSERT_EQ(input.substr(0, 12), "0[Settings]\n"); // the fuzz target's ini form
    Reset();
    Dir.Write("Orvanel.ini", input.substr(1));
    LoadSettingsFromIni(State, Host);
    EXPECT_FALSE(State.AutoPlaySetting);
    // Both have to be off: a save writes AutoPlayNow, so if just the setting were cleared, the
    // next save would store 1.
    EXPECT_FALSE(State.AutoPlayNow);
    TRegistryStore store;
    SaveSettingsToRegistry(State, Host, store);
    // AutoPlay is on by default, so finding it off after this reset shows that the 0 was really
    // saved to the registry and read back.
    Reset();
    LoadSettingsFromRegistry(State, Host, store);
    EXPECT_FALSE(State.AutoPlaySetting);
}
