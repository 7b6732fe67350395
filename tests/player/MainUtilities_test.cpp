/*
 * Checks the small helpers that the player is built on: telling songs from other files, time
 * texts, folder choice, a delay that keeps messages flowing, and binding to processors. Most
 * checks run over a table of inputs and name the failing row. Files are written to a temporary
 * folder that belongs to the one test. The delay and the processor tests change state of the whole
 * process, the Busy flag and the allowed processors, and put it back at their end.
 */
#include "core/MainUtilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequence/unitMidiGlobals.h"
#include "tests/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The literal's bytes, embedded zeros included.
template <size_t N> Bytes B(const char (&s)[N]) {
    // The array includes the terminating zero of the literal, which is left out here.
    return Bytes(s, s + N - 1);
}
Bytes Riff(const char* form) {
    // Eight bytes of header and four of form make 12, and the resize adds four zeros.
    Bytes b = B("RIFF\x10\0\0\0");
    b.insert(b.end(), form, form + 4);
    b.resize(16);
    return b;
}

} // namespace

TEST(IsMidiFile, DecidesByContent) {
    TempFolder dir;
    // Zip content counts only when the name ends in .miz, in upper or lower case. For the others
    // the extension does not matter, so score.txt is a song and sound.wav is not.
    struct Case {
        const char* name;
        Bytes bytes;
        bool midi;
    } cases[] = {
        {"four.mid", B("MThd"), false}, // fewer than 5 bytes
        {"five.mid", B("MThd\0"), true},
        {"score.txt", B("MUS\x1A\x10\0"), true},
        {"x.xmi", B("FORM\0\0\0\x0EXDIRINFO"), true},
        {"x.mids", Riff("MIDS"), true},
        {"x.rmi", Riff("RMID"), true},
        {"sound.wav", Riff("WAVE"), false},
        {"song.zip", B("PK\x03\x04\x14\0\0\0"), false},
        {"song.MIZ", B("PK\x03\x04\x14\0\0\0"), true},
        {"song.miz.txt", B("PK\x03\x04\x14\0\0\0"), false},
        {"empty.mid", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsMidiFile(dir.Write(c.name, c.bytes)), c.midi) << c.name;
    EXPECT_FALSE(IsMidiFile(dir.File("missing.mid")));
    EXPECT_FALSE(IsMidiFile(dir.Path.string())); // a folder reads nothing
}

TEST(FormatTimeText, HoursMinutesSecondsAndHundredths) {
    // Times are fractions of a day: 0.001 is 86.4 s, shown as 1:26.40. Hours do not wrap at 24,
    // and a negative time shows as zero.
    struct Case {
        double days;
        bool hundredths;
        const char* text;
    } cases[] = {
        {1.5, false, "36:00:00"},
        {0.001, true, "0:01:26.40"},
        {0.05 / 86400, true, "0:00:00.05"},
        {205.5 / 86400, true, "0:03:25.50"},
        {0, false, "0:00:00"},
        // A sum of lengths just below a whole hour, as 3600 times 1 s adds up in floating point.
        {3599.9996 / 86400, false, "1:00:00"},
        {-1, false, "0:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatTimeText(c.days, c.hundredths), c.text) << c.days;
    // One second has no exact binary fraction of a day, so the sum may miss the hour slightly.
    // Cutting off instead of rounding could show 0:59:59.99.
    double sum = 0;
    for (int i = 0; i < 3600; ++i) sum += 1.0 / 86400;
    EXPECT_EQ(FormatTimeText(sum, true), "1:00:00.00");
}

TEST(ExtractFolder, TextBeforeTheLastSlash) {
    EXPECT_EQ(ExtractFolder("/home/me/Music/a.mid"), "/home/me/Music");
    EXPECT_EQ(ExtractFolder("a.mid"), "");
    EXPECT_EQ(ExtractFolder("/a.mid"), "");
}

TEST(GetConvertFolder, SettingOnlyWhenItIsAnExistingFolderThatFits) {
    TempFolder dir;
    std::string folder = dir.Path.string();
    EXPECT_EQ(GetConvertFolder(4096, folder), folder + "/");
    EXPECT_EQ(GetConvertFolder(4096, folder + "/"), folder + "/");
    std::string temp = GetConvertFolder(4096, "");
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '/');
    EXPECT_EQ(GetConvertFolder(4096, folder + "/deleted"), temp);
    // The limit is one below the folder's own length, so the setting cannot fit and the default
    // folder is returned.
    EXPECT_EQ(GetConvertFolder(folder.size() - 1, folder), temp);
}

TEST(DelayWithMessages, PumpsSysExDelayDivTenTimesAndRestoresBusy) {
    int pumps = 0;
    bool busyWhilePumping = false;
    // Both starting values are tried, since a delay that simply cleared the flag would pass with
    // false alone.
    for (bool before : {false, true}) {
        Busy = before;
        pumps = 0;
        // A delay of 20 divided by 10 gives the two pumps expected.
        DelayWithMessages([&] { ++pumps, busyWhilePumping = Busy; }, 20, 0);
        EXPECT_EQ(pumps, 2);
        EXPECT_TRUE(busyWhilePumping);
        EXPECT_EQ(Busy.load(), before);
    }
    Busy = false;
}

TEST(SetAffinityMask, BindsEveryThreadOfTheProcess) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int first = -1;
    uint64_t savedMask = 0;
    // The mask has 64 bits, one for each processor from 0 to 63.
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            savedMask |= uint64_t(1) << cpu;
            if (first < 0) first = cpu;
        }
    ASSERT_GE(first, 0);
    EXPECT_NE(SetAffinityMask(uint64_t(1) << first), 0u);
    cpu_set_t now;
    ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
    EXPECT_EQ(CPU_COUNT(&now), 1);
    EXPECT_EQ(SetAffinityMask(0), 0u); // no processor at all is refused
    // Without this, the tests that follow would all share one processor.
    SetAffinityMask(savedMask);
}

TEST(GetProductVersionText, SharedObjectsCarryNoVersionResource) {
    EXPECT_EQ(GetProductVersionText("/usr/lib/x86_64-linux-gnu/libc.so.6"), "");
}
