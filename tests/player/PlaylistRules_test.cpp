// The playlist's rules without a window: dragged blocks, drag scrolling, the playlist file's
// lines, the info export's rows, export names, the Time order and the scrolling title.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>

#include "core/MainUtilities.h"
#include "core/PlaylistRules.h"

TEST(DragMoveOrder, BlocksLandOnTheTargetAndStayInsideTheList) {
    struct TCase {
        int Count;
        std::vector<int> Selected;
        int Drag, Target;
        std::vector<int> Order;
    };
    const TCase cases[] = {
        // two neighbours dragged up onto the first item land at 0 and 1
        {6, {3, 4}, 3, 0, {3, 4, 0, 1, 2, 5}},
        // dragged from the lower one: the block would leave the list, its top item lands on 0
        {6, {3, 4}, 4, 0, {3, 4, 0, 1, 2, 5}},
        // one item down onto the last
        {5, {1}, 1, 4, {0, 2, 3, 4, 1}},
        // two spread items down: each moves by the same step
        {8, {1, 3}, 1, 3, {}},
        // a block dragged down past the end: its bottom item lands on the last
        {6, {2, 3}, 2, 5, {0, 1, 4, 5, 2, 3}},
        // onto itself: nothing moves
        {4, {2}, 2, 2, {0, 1, 2, 3}},
    };
    for (const TCase& c : cases) {
        std::vector<int> order = DragMoveOrder(c.Count, c.Selected, c.Drag, c.Target);
        std::multiset<int> all(order.begin(), order.end());
        EXPECT_EQ(int(all.size()), c.Count);
        EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), size_t(c.Count))
            << "no item lost or doubled";
        if (!c.Order.empty()) {
            EXPECT_EQ(order, c.Order) << c.Drag << " -> " << c.Target;
        }
    }
    // Spread items moved down keep their distance.
    std::vector<int> spread = DragMoveOrder(8, {1, 3}, 1, 3);
    auto at = [&](int item) { return int(std::find(spread.begin(), spread.end(), item) - spread.begin()); };
    EXPECT_EQ(at(1), 3);
    EXPECT_EQ(at(3), 5);
}

TEST(DragScrollStep, FiftyPixelsFarAwaySeventeenCloseNoneInside) {
    const struct {
        int Y, Step;
    } cases[] = {{100 - 150, -50}, {100 - 101, -50}, {100 - 100, -17}, {100 - 50, -17}, {99, -17}, {100, 0},
                 {300, 0},         {301, 17},        {350, 17},        {400, 17},       {401, 50}, {450, 50}};
    for (const auto& c : cases) EXPECT_EQ(DragScrollStep(c.Y, 100, 300), c.Step) << c.Y;
}

TEST(PlaylistFile, LinesEndInCrLfAndReadBackWithOrWithoutAMark) {
    const std::vector<std::string> paths = {"/music/a.mid", "/x/\xC3\xA9t\xC3\xA9.mid", "/raw/\xFF\xFE.mid"};
    const std::string text = PlaylistFileText(paths);
    EXPECT_EQ(text, "/music/a.mid\r\n/x/\xC3\xA9t\xC3\xA9.mid\r\n/raw/\xFF\xFE.mid\r\n");
    EXPECT_EQ(PlaylistFileLines(text), paths);
    EXPECT_EQ(PlaylistFileLines("\xEF\xBB\xBF/a.mid\r\n\r\n/b.mid"),
              (std::vector<std::string>{"/a.mid", "/b.mid"}));
    EXPECT_EQ(PlaylistFileText({}), "");
    EXPECT_TRUE(PlaylistFileLines("").empty());
    // An endless line keeps a head still too long to open, across the reader's chunks.
    const std::string endless(3 << 16, 'a');
    EXPECT_EQ(PlaylistFileLines(endless + "\r\n/b.mid\n" + endless),
              (std::vector<std::string>{endless.substr(0, PlaylistLineLimit), "/b.mid",
                                        endless.substr(0, PlaylistLineLimit)}));
    const std::string whole(PATH_MAX, 'c');
    EXPECT_EQ(PlaylistFileLines(whole + "\r\n"), std::vector<std::string>{whole});
}

// The platform's text files also come in UTF-16 with their mark, in either byte order.
TEST(PlaylistFile, Utf16FilesReadAsTheirNames) {
    const auto utf16 = [](const std::u16string& text, bool bigEndian) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t unit : text) {
            const char high = char(unit >> 8), low = char(unit & 0xFF);
            bytes += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        return bytes;
    };
    // Short lines before one that puts a surrogate pair across the reader's 64 KiB pieces.
    std::u16string text = u"/m/\u00e9t\u00e9.mid\r\n";
    std::vector<std::string> lines = {"/m/\xC3\xA9t\xC3\xA9.mid"};
    for (int i = 0; i < 32; ++i) {
        text += u"/" + std::u16string(999, u'a') + u"\n";
        lines.push_back("/" + std::string(999, 'a'));
    }
    text += u"/" + std::u16string(721, u'a') + u"\U0001D11E.mid\n\xD800x.mid\r\n";
    lines.push_back("/" + std::string(721, 'a') + "\xF0\x9D\x84\x9E.mid");
    lines.push_back("\xEF\xBF\xBDx.mid");
    for (bool bigEndian : {false, true}) {
        EXPECT_EQ(PlaylistFileLines(utf16(text, bigEndian)), lines) << bigEndian;
        EXPECT_EQ(PlaylistFileLines(utf16(text, bigEndian) + "z"), [&] {
            std::vector<std::string> more = lines;
            more.push_back("\xEF\xBF\xBD");
            return more;
        }()) << "an odd last byte";
    }
}

// Hostile names reach a box as a short quoted head, and a screenful of them at most.
TEST(LeftOutFilesText, ShortHeadsAndAScreenfulAtMost) {
    const std::string tail(PATH_MAX, 'a');
    EXPECT_EQ(MessagePath("/a/b.mid"), "/a/b.mid");
    EXPECT_EQ(MessagePath(std::string(PATH_MAX - 1, 'x')), std::string(PATH_MAX - 1, 'x'))
        << "one that can be";
    EXPECT_EQ(MessagePath(std::string(1 << 20, 'x')), "\"" + std::string(80, 'x') + "...\"");
    // "é" across the cut is left out whole, not halved.
    EXPECT_EQ(MessagePath(std::string(79, 'x') + "\xC3\xA9" + tail), "\"" + std::string(79, 'x') + "...\"");

    // Control characters would break the box's lines: each shows as "?".
    EXPECT_EQ(MessagePath("/\v\x1C\x7F\t" + tail).substr(0, 6), "\"/????");

    std::vector<std::string> files(25, std::string(5000, 'y'));
    const std::string text = LeftOutFilesText(files);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11) << "ten names and the rest's count";
    EXPECT_TRUE(text.ends_with("\r\nand 15 more")) << text;
    EXPECT_LT(text.size(), 1200u);
    EXPECT_EQ(LeftOutFilesText({"/a.mid"}), "These files were left out, their paths are too long:\r\n/a.mid");
}

TEST(PlaylistInfoLines, HeaderQuotedFieldsAndRunningOffsets) {
    const std::vector<TPlaylistInfoItem> items = {{"a \"b\", c.mid", "/m", "0:03:00.00", "GM"},
                                                  {"b.mid", "/m", "0:00:10.50", ""},
                                                  {"c.mid", "/m", "", ""},
                                                  {"d.mid", "/m", "0:01:00.00", ""}};
    const std::vector<std::string> lines = PlaylistInfoLines(items, ";", 2000);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "\"Item's Title\";\"Item's Path\";\"Items's Duration\";"
                        "\"Offset from start (including optional pause)\";\"Mode/Soundfont/SysEx\"");
    EXPECT_EQ(lines[1], "\"a \"\"b\"\", c.mid\";\"/m\";\"~ 0:03:00.00\";\"~ 0:00:00.00\";\"GM\"");
    EXPECT_EQ(lines[2], "\"b.mid\";\"/m\";\"~ 0:00:10.50\";\"~ 0:03:02.00\";\"\"");
    EXPECT_EQ(lines[3], "\"c.mid\";\"/m\";\"~ \";\"~ 0:03:14.50\";\"\"");
    // Past an item without a length the offsets are unknown, yet every item is written.
    EXPECT_EQ(lines[4], "\"d.mid\";\"/m\";\"~ 0:01:00.00\";\"~ ???\";\"\"");
    EXPECT_EQ(PlaylistInfoLines({}, ",", 0).size(), 1u);
}

TEST(ReadTimeText, TakesTheColumnsTextsOnly) {
    double days = 0;
    ASSERT_TRUE(ReadTimeText("1:02:03.50", days));
    EXPECT_NEAR(days * 86400, 3723.5, 1e-6);
    ASSERT_TRUE(ReadTimeText("0:03:00", days));
    EXPECT_NEAR(days * 86400, 180, 1e-6);
    for (const char* bad : {"", "???", "1:60:00", "1:02", "1:02:03x", "1:02:03.5x"})
        EXPECT_FALSE(ReadTimeText(bad, days)) << bad;
}

TEST(ExportTargetName, NumbersTwoToNinetyNineThenNothing) {
    std::set<std::string> taken;
    auto exists = [&](const std::string& name) { return taken.count(name) > 0; };
    EXPECT_EQ(ExportTargetName("/out/", "x", exists), "/out/x.mid");
    taken.insert("/out/x.mid");
    EXPECT_EQ(ExportTargetName("/out/", "x", exists), "/out/x (2).mid");
    for (int n = 2; n <= 98; ++n) taken.insert("/out/x (" + std::to_string(n) + ").mid");
    EXPECT_EQ(ExportTargetName("/out/", "x", exists), "/out/x (99).mid");
    taken.insert("/out/x (99).mid");
    EXPECT_EQ(ExportTargetName("/out/", "x", exists), "");
}

TEST(CompareTimeText, ComparesTextNotDurations) {
    EXPECT_LT(CompareTimeText("0:03:00.00", "0:10:00.00"), 0);
    // Fewer digits before the first separator sorts after a longer duration.
    EXPECT_GT(CompareTimeText("9:00:00.00", "10:00:00.00"), 0);
    EXPECT_EQ(CompareTimeText("???", "???"), 0);
    EXPECT_EQ(CompareTimeText("ABC", "abc"), 0);
    EXPECT_LT(CompareTimeText("0:01", "0:01:00"), 0);
}

TEST(RotateTitle, TheNumberStaysTheRestTurnsLeft) {
    EXPECT_EQ(RotateTitle(u"12. Song   ", 4), u"12. ong   S");
    EXPECT_EQ(RotateTitle(u"1. x", 3), u"1. x");
    EXPECT_EQ(RotateTitle(u"1. ", 3), u"1. ");
}
