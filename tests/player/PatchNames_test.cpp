// Patch names: the instrument-definition look-up, the drum rules per source and mode, the names
// of a real SoundFont through the real libbassmidi.so against Debian's fluidsynth, and the program
// box and channel names the form fills from them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/PatchNames.h"
#include "playback/BassFonts.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "sequence/MemIniFile.h"
#include "tests/InstalledFiles.h"
#include "tests/TempFolder.h"
#include "tests/player/LiveMidiForm.h"

namespace {

std::unique_ptr<TMemIniFile> Ini(const std::vector<std::string>& lines) {
    auto ini = std::make_unique<TMemIniFile>("");
    ini->SetStrings(lines);
    return ini;
}

TEST(CustomPatchNames, TheBankSelectMethodPicksTheListAndPatchStarIsTheFallback) {
    const auto names = Ini({"[Bank A]", "5=Alpha & Co", "[Bank B]", "5=Beta", "[Long]",
                            "5=" + std::string(50, 'x'), "[Star]", "5=Starred"});
    const auto defs = Ini({"[ByBoth]", "Patch[130]=Bank A", "[ByMsb]", "BankSelMethod=1", "Patch[1]=Bank B",
                           "[ByLsb]", "BankSelMethod=0x2", "Patch[2]=Long", "[Odd]", "BankSelMethod=3",
                           "Patch[0]=Bank A", "Patch[*]=Star", "[None]", "Patch[7]=Bank A"});
    const struct {
        const char* Instrument;
        int Msb, Lsb, Base;
        std::string Entry;
    } cases[] = {
        {"ByBoth", 1, 2, 0, "005 Alpha & Co"},             // method 0: 1 * 128 + 2
        {"ByMsb", 1, 9, 1, "006 Beta"},                    // method 1, numbered from 1
        {"ByLsb", 0, 2, 0, "005 " + std::string(40, 'x')}, // cut to 40
        {"Odd", 0, 0, 0, "005 Starred"},                   // method 3 finds no key
        {"None", 0, 0, 0, "005 ---"},                      // no key, no "Patch[*]"
    };
    for (const auto& c : cases)
        EXPECT_EQ(CustomPatchEntry(*defs, *names, c.Instrument, 5, c.Msb, c.Lsb, c.Base), c.Entry)
            << c.Instrument;
    EXPECT_EQ(CustomPatchEntry(*defs, *names, "ByBoth", 6, 1, 2, 0), "006 ---")
        << "a list without the program";
}

TEST(PatchNameDrums, EachSourceAndModeHasItsRule) {
    using S = TPatchNameSource;
    EXPECT_TRUE(ProgramListDrums(S::Builtin, 10, true, mmGS, 0));
    EXPECT_FALSE(ProgramListDrums(S::Builtin, 10, true, mmGM2, 0));
    EXPECT_TRUE(ProgramListDrums(S::Builtin, 1, false, mmQV, 38));
    EXPECT_FALSE(ProgramListDrums(S::SoundFont, 1, false, mmQV, 38)) << "QV banks play no part for fonts";
    EXPECT_TRUE(ProgramListDrums(S::SoundFont, 1, false, mmXG, 127));
    EXPECT_TRUE(ProgramListDrums(S::Hardware, 10, false, mmNone, 0));
    EXPECT_FALSE(ProgramListDrums(S::Hardware, 11, true, mmGS, 0));
    EXPECT_EQ(ModeDrumChannel(mmXG, 10, false, 0), true) << "channel 10 in XG whatever its bank";
    EXPECT_EQ(ModeDrumChannel(mmGM2, 10, true, 0), false);
    EXPECT_EQ(ModeDrumChannel(mmGM2, 3, false, 120), true);
    EXPECT_EQ(ModeDrumChannel(mmGS, 11, true, 0), true);
    EXPECT_EQ(ModeDrumChannel(mmGM, 11, true, 0), false);
    EXPECT_EQ(ModeDrumChannel(9, 10, true, 0), std::nullopt);
    EXPECT_EQ(DoubleAmpersands("A & B &&"), "A && B &&&&");
}

struct SoundFontNames : ::testing::Test {
    static void SetUpTestSuite() {
        ASSERT_TRUE(LoadBassLibrary(std::string(ORVANEL_BIN_DIR) + "/libbass.so"));
        ASSERT_TRUE(LoadBassMidiLibrary(std::string(ORVANEL_BIN_DIR) + "/libbassmidi.so"));
    }
    static void TearDownTestSuite() {
        UnloadBassMidiLibrary();
        UnloadBassLibrary();
    }
};

// Every preset fluidsynth lists for the font ("bank-preset name") is named the same through the
// font table: melodic banks as the channel's bank, bank 128 as drum kits.
TEST_F(SoundFontNames, TheFontsPresetsAreNamedAsFluidsynthListsThem) {
    SKIP_WITHOUT(TimGM6mb);
    TempFolder dir;
    const std::string commands = dir.Write("commands.txt", std::string("inst 1\n"));
    const std::string command = "fluidsynth -a file -o audio.file.name=/dev/null -n -i -q -f '" + commands +
                                "' '" + TimGM6mb + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) GTEST_SKIP() << "fluidsynth cannot run";
    std::string listing;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) listing.append(buffer, n);
    if (pclose(pipe) != 0 || listing.empty()) GTEST_SKIP() << "fluidsynth lists nothing here";

    std::array<BASS_MIDI_FONTEX, 11> fonts{};
    fonts[1].font = BASS_MIDI_FontInit(TimGM6mb.c_str(), 0);
    ASSERT_NE(fonts[1].font, 0u);
    fonts[1].dpreset = -1;
    std::istringstream lines(listing);
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        int bank = 0, preset = 0, used = 0;
        if (std::sscanf(line.c_str(), "%d-%d %n", &bank, &preset, &used) != 2 || used == 0) continue;
        const std::string name = line.substr(size_t(used));
        const bool drums = bank == 128;
        EXPECT_EQ(SoundFontPatchName(fonts, preset, drums ? 0 : bank, 0, drums, mmGS, false), name) << line;
        ++checked;
    }
    EXPECT_GT(checked, 100);
    EXPECT_EQ(SoundFontPatchName(fonts, 5, 99, 0, false, mmGS, false), "") << "a bank the font lacks";
    EXPECT_EQ(SoundFontPatchName(fonts, 0, 99, 0, false, mmGM, false), "Piano 1") << "GM asks bank 0";
    BASS_MIDI_FontFree(fonts[1].font);
}

using TPatchListTest = TLiveMidiTest;

TEST_F(TPatchListTest, TheBuiltInListIsNumberedFromTheProgramBase) {
    TOrvanelfmMain& form = Make();
    const int base = ProgramBase;
    ProgramBase = 1;
    GMPatchNames = MakeGMPatchNames(ProgramComboItems(1), 1);
    form.PatchNameSource = 0;
    form.FillPatchNameList();
    EXPECT_EQ(form.ui->udInst->itemText(0).toStdString(), "001 Acoustic Grand Piano");
    EXPECT_EQ(form.ui->udInst->itemText(127).toStdString(), "128 Gunshot");
    ProgramBase = base;
    GMPatchNames = MakeGMPatchNames(ProgramComboItems(base), base);
    form.FillPatchNameList();
    EXPECT_EQ(form.ui->udInst->itemText(0).toStdString(), "000 Acoustic Grand Piano");
}

// The channel view's names: channel 10 a drum channel in GM, a patch called "(Drum)" on another
// channel not; the names are in place after the message without its look-ups holding the lock.
TEST_F(TPatchListTest, ChannelNamesFollowTheDrumRuleOfTheMode) {
    TOrvanelfmMain& form = Make();
    form.PatchNameSource = 0;
    form.Engine.Orvanel1.Channels[0].Program = 5;
    form.ChannelNamesMessage();
    std::lock_guard lock(ChannelNamesLock);
    EXPECT_EQ(ChannelPatchNames[0], "005 Electric Piano 2");
    EXPECT_EQ(ChannelPatchNames[9], DrumKitNames[0] + " (Drum)");
}

// The channel menus' drum rule follows the port's mode, but SoundFont names without the
// synthesizer use General MIDI's: channel 10 only.
TEST_F(TPatchListTest, SoundFontNamesWithPortOutputUseTheGMDrumRule) {
    TOrvanelfmMain& form = Make();
    form.Engine.MOut1.SetMidiMode(mmXG);
    form.Engine.Orvanel1.Channels[2].BankMSB = 127;
    form.PatchNameSource = 0;
    EXPECT_TRUE(form.MenuDrumChannel(2));
    form.PatchNameSource = 1; // UseBassMidi is off here
    EXPECT_FALSE(form.MenuDrumChannel(2));
    EXPECT_TRUE(form.MenuDrumChannel(9));
}

// "Select All but Drums" leaves out the drum rule's channels, whatever the names say.
TEST_F(TPatchListTest, SelectAllButDrumsClearsTheDrumChannels) {
    TOrvanelfmMain& form = Make();
    form.PatchNameSource = 0;
    form.ChannelMapClick(false, 0);
    EXPECT_EQ(form.Engine.Orvanel1.KeyMapChannels, 0xFDFF);
    form.ChannelMapClick(true, 2);
    EXPECT_EQ(form.Settings.PianoChMap, 0);
    form.ChannelMapClick(true, 1);
    EXPECT_EQ(form.Settings.PianoChMap, 0xFFFF);
}

} // namespace
