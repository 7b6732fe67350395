/*
 * Runs the memory report and the about box twice over: on hand-written /proc texts whose exact
 * output is spelled out, and on the machine's own /proc/meminfo. KiloBytes takes a number out of
 * such a text by its key and GroupedNumber turns it into blank-separated digits. The tests on real
 * data build their expected text with that same pair, so only the fixed texts can show a mistake
 * in the two helpers.
 */
#include "dialogs/SystemInfo.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <algorithm>

#include "dialogs/AboutBoxForm.h"
#include "tests/QtTestApp.h"
#include "tests/TempFolder.h"

namespace {

// Compares whole lines, so the padding before "=" counts too; extra lines and their order do not
// matter.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

TEST(SystemInfo, ReadsTheKeysOfProcAndOsReleaseTexts) {
    const std::string osRelease =
        "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";
    EXPECT_EQ(SystemName(osRelease), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(SystemName("NAME='Plain'\n"), "Plain");
    EXPECT_EQ(SystemName(""), "Linux");
    const std::string meminfo =
        "MemTotal:       16318176 kB\nMemFree:  100 kB\nMemAvailable:    8159088 kB\n";
    EXPECT_EQ(KiloBytes(meminfo, "MemTotal"), 16318176u);
    // "Mem" begins all three keys yet matches none; an absent key gives 0, just as a stored zero
    // would.
    EXPECT_EQ(KiloBytes(meminfo, "Mem"), 0u) << "a key is matched whole";
    EXPECT_EQ(KiloBytes(meminfo, "SwapTotal"), 0u);
    EXPECT_EQ(GroupedNumber(0), "0");
    EXPECT_EQ(GroupedNumber(999), "999");
    EXPECT_EQ(GroupedNumber(1000), "1 000");
    EXPECT_EQ(GroupedNumber(16318176), "16 318 176");
}

TEST(SystemInfo, TheReportComesFromItsSources) {
    TMemorySources s;
    s.MemInfo = "MemTotal: 2000000 kB\nMemAvailable: 500000 kB\nSwapTotal: 1048576 kB\nSwapFree: 1000 kB\n";
    s.Status = "VmPeak:  300000 kB\nVmSize:  250000 kB\nVmHWM: 4000 kB\nVmRSS: 3000 kB\nVmStk: 132 kB\n";
    // Sizes come from the address ranges. The ---p range is the reserve, 0x100000 = 1 024K; the
    // other two are the commit, 1 024K + 64K = 1 088K. The largest gap runs from 0x700000 to
    // 0x7ffc0000, 2 089 728K.
    s.Maps = "00400000-00500000 r-xp 00000000 08:01 1 /prog\n"
             "00600000-00700000 ---p 00000000 00:00 0\n"
             "7ffc0000-7ffd0000 rw-p 00000000 00:00 0 [stack]\n";
    s.ProcessorCount = 8;
    s.Pid = 4242;
    s.PageFaults = 12345;
    s.AllocatedBytes = 10 * 1024 * 1024;
    s.MappedBlocks = 3;
    // The stack range ends at 0x7ffd0000, 0x1000 above this address, hence a current stack of 4K.
    s.StackAddress = 0x7ffcf000;
    s.UserSpaceEnd = 0x80000000;
    const std::vector<std::string> lines = MemoryReportLines(s);
    for (const char* line : {
             "Processor Count                   = 8",
             "Memory Load                       = 75%",
             "Available Physical Memory         = 500 000K",
             "Total Physical Memory             = 2 000 000K",
             "Available Paging Size             = 1 000K",
             "Total Paging Size                 = 1 048 576K",
             "Page Protection & Commit Size     = 4K",
             "Process Info: PID (4242) (/proc/self/maps, /proc/self/status, getrusage)",
             "Minimum VM Address                = 4 096K",
             "Maximum VM Address                = 2 096 960K",
             "Commit Size                       = 250 000K",
             "Peak Commit Size                  = 300 000K",
             "Working Set Size                  = 3 000K",
             "Peak Working Set Size             = 4 000K",
             "Page Fault Count                  = 12 345",
             "Current Stack Size                = 4K",
             "Committed Stack Size              = 132K",
             "Total Reserve                     = 1 024K",
             "Total Commit                      = 1 088K",
             "Largest Free Block 1.             = 2 089 728K",
             "Total Allocated Space             = 10 240K",
         })
        EXPECT_TRUE(HasLine(lines, line)) << line;
}

TEST(SystemInfo, TheRealReportsTotalIsWhatProcMeminfoSays) {
    const std::string meminfo = ReadTextFile("/proc/meminfo");
    ASSERT_FALSE(meminfo.empty());
    const uint64_t total = KiloBytes(meminfo, "MemTotal");
    // A missing key also reads as 0, and the comparison below would then prove nothing.
    ASSERT_GT(total, 0u);
    const std::vector<std::string> lines = MemoryReportLines(ReadMemorySources());
    EXPECT_TRUE(HasLine(lines, "Total Physical Memory             = " + GroupedNumber(total) + "K"));
}

TEST(AboutBox, LibraryRowsShowTheProgramsVersionBesideItElseNotFound) {
    TempFolder dir;
    // The literal is split because E is a hex digit and would be read as part of the \x escape.
    const std::string library = dir.Write("libbass.so", std::string("\x7F"
                                                                    "ELF",
                                                                    4));
    EXPECT_EQ(LibraryVersionText(library, "0.1"), "0.1");
    EXPECT_EQ(LibraryVersionText(dir.File("libbass_vst.so"), "0.1"), "not found");
}

TEST(AboutBox, ThePhysicalMemoryIsGroupedByBlanks) {
    // Qt needs its application object before the first widget is built.
    EnsureApplication();
    TempFolder dir;
    TfmNTAboutBox box(dir.Path.string() + "/");
    const std::string total = GroupedNumber(KiloBytes(ReadTextFile("/proc/meminfo"), "MemTotal"));
    // A number under 1000 has no blank, so the grouping would go untested.
    ASSERT_NE(total.find(' '), std::string::npos) << "more than 999 KB";
    const std::string text = box.stMemAvail->text().toStdString();
    EXPECT_NE(text.find(total + " KB"), std::string::npos) << text;
    EXPECT_EQ(text.find(','), std::string::npos) << text;
}
