/*
 * Checks the start-up helpers against tables of arguments and expected results, from recognising a
 * switch to reading its preset number and deciding whether a list starts playing. The patch and
 * drum kit name lists are checked at chosen entries. The tests share no state.
 */
#include "core/CommandLine.h"

#include <gtest/gtest.h>

#include "core/PatchNames.h"

TEST(PresetSwitch, FirstSwitchOnlyAndItsLowEightBits) {
    using Args = std::vector<std::string>;
    // Case and prefix do not matter. 257 comes back as 1, since 257 - 256 leaves the low eight
    // bits, and -1 stands for no usable preset.
    struct Case {
        Args args;
        int preset;
    } cases[] = {
        {{"/preset", "3"}, 3},
        {{"-PRESET", "12"}, 12},
        {{"song.mid", "/Preset", "257"}, 1},
        {{"/preset", "4", "/preset", "5"}, 4},
        {{"/preset"}, -1},                      // the last argument
        {{"/preset", "x"}, -1},                 // no number
        {{"/preset", "x", "/preset", "5"}, -1}, // the first switch decides
        {{"/play"}, -1},
        {{}, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(PresetSwitch(c.args), c.preset) << ::testing::PrintToString(c.args);
}

// The table amounts to play || (autoPlay && !restored): autoPlay alone starts a fresh list but not
// a restored one.
TEST(StartUpAutoPlay, RestoredListsPlayOnlyWithPlay) {
    struct Case {
        bool restored, autoPlay, play, now;
    } cases[] = {
        {.restored = false, .autoPlay = true, .play = false, .now = true},
        {.restored = false, .autoPlay = false, .play = false, .now = false},
        {.restored = false, .autoPlay = false, .play = true, .now = true},
        {.restored = true, .autoPlay = true, .play = false, .now = false},
        {.restored = true, .autoPlay = false, .play = true, .now = true},
        {.restored = true, .autoPlay = true, .play = true, .now = true},
    };
    for (const auto& c : cases) EXPECT_EQ(StartUpAutoPlay(c.restored, c.autoPlay, c.play), c.now);
}

TEST(PatchNames, RenumberedProgramsAndNamedKits) {
    auto items = ProgramComboItems(0);
    ASSERT_EQ(items.size(), 128u);
    EXPECT_EQ(items[0], "000 Acoustic Grand Piano");
    // Numbering now starts at 1, so the prefix 000 becomes 001 and index 127 reads 128.
    auto gm = MakeGMPatchNames(items, 1);
    EXPECT_EQ(gm[0], "001 Acoustic Grand Piano");
    EXPECT_EQ(gm[127], "128 Gunshot");
    for (const auto& name : gm) EXPECT_LE(name.size(), 36u);
    auto kits = MakeDrumKitNames(0);
    EXPECT_EQ(kits[0], "000 Drums GM Standard");
    // A kit number without a name still fills its slot, which keeps index and number equal.
    EXPECT_EQ(kits[1], "001 --- ");
    EXPECT_EQ(kits[25], "025 Drums GS Analog");
    EXPECT_EQ(kits[127], "127 Drums CM-64/32");
}

// A leading slash does not settle it: /play and /usr/share both have one, yet only the first
// counts.
TEST(IsCommandLineSwitch, AnExistingPathIsNeverASwitch) {
    EXPECT_TRUE(IsCommandLineSwitch("/play"));
    EXPECT_TRUE(IsCommandLineSwitch("-tray"));
    EXPECT_FALSE(IsCommandLineSwitch("/"));
    EXPECT_FALSE(IsCommandLineSwitch("/usr/share"));
    EXPECT_FALSE(IsCommandLineSwitch("song.mid"));
    EXPECT_FALSE(IsCommandLineSwitch(""));
}

TEST(CommandLineSwitch, EitherLeadingCharacterAnyCase) {
    // The whole word has to match, so /plays gives None although it begins with /play.
    struct Case {
        const char* arg;
        TCommandLineSwitch kind;
    } cases[] = {
        {"/play", TCommandLineSwitch::Play},   {"-PLAY", TCommandLineSwitch::Play},
        {"/Close", TCommandLineSwitch::Close}, {"-minimized", TCommandLineSwitch::Minimized},
        {"/tray", TCommandLineSwitch::Tray},   {"-TraySilent", TCommandLineSwitch::TraySilent},
        {"xplay", TCommandLineSwitch::Play}, // only ever called with '/' or '-' in front
        {"/plays", TCommandLineSwitch::None},  {"/preset", TCommandLineSwitch::None},
        {"/", TCommandLineSwitch::None},       {"", TCommandLineSwitch::None},
    };
    for (const Case& c : cases) EXPECT_EQ(CommandLineSwitch(c.arg), c.kind) << c.arg;
}
