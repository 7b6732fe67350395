// The scale effect's note map, its cells and the ".scl" file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "dialogs/ScaleMap.h"
#include "tests/TempFolder.h"

namespace {

// Splits the text the way the code under test does, then fits it to twelve cells: items past the
// twelfth are dropped, and cells without an item stay empty strings.
std::array<std::string, 12> Cells(const char* commaText) {
    std::array<std::string, 12> cells;
    std::vector<std::string> items = SplitCommaText(commaText);
    for (size_t i = 0; i < items.size() && i < 12; ++i) cells[i] = items[i];
    return cells;
}

// Looks the preset up by name and gives its offsets as cells. An unknown name marks the running
// test as failed but doesn't stop it: the caller goes on with twelve empty cells.
std::array<std::string, 12> Preset(const char* name) {
    for (const TScalePreset& p : ScalePresets)
        if (std::string(p.Name) == name) return Cells(p.Offsets);
    ADD_FAILURE() << name;
    return {};
}

} // namespace

// A note is split into the last root at or below it and its distance from that root, and the
// distance picks the cell. E4 (64) with root C is 60 plus distance 4; cell 4 of the minor scale
// holds 3, so it maps to 63. With root D, note 0 has no root below it: distance 10 is counted from
// note 2 itself, which gives 12.
TEST(ScaleKeyMap, MapsNotesByRootAndOffsets) {
    struct TCase {
        const char* What;
        int Root;
        std::array<std::string, 12> Offsets;
        int Note, Mapped;
    };
    std::array<std::string, 12> ninetyNine = Preset("Default");
    // Only the root's own cell is changed. Note 119 with root 11 has distance 0, so the sum is 119
    // + 99 = 218, and 218 - 132 = 86.
    ninetyNine[0] = "99";
    const TCase cases[] = {
        {"E4 in C minor", 0, Preset("Minor Diatonic"), 64, 63},
        {"B4 in C minor", 0, Preset("Minor Diatonic"), 71, 70},
        {"C4 in C minor", 0, Preset("Minor Diatonic"), 60, 60},
        {"D root, note 0 takes the root's octave", 2, Preset("Default"), 0, 12},
        {"D root, note 1 takes the root's octave", 2, Preset("Default"), 1, 13},
        {"D root, other notes stay", 2, Preset("Default"), 77, 77},
        {"only rhythm: E4 plays C4", 0, Preset("Same Notes (Only Rhythm)"), 64, 60},
        {"only rhythm: B3 plays C3", 0, Preset("Same Notes (Only Rhythm)"), 59, 48},
        {"root B, offset 99", 11, ninetyNine, 119, 86},
        {"above 127 stays above, so the note is dropped", 11, Preset("Major Pentatonic (Japanese)"), 127,
         128},
        {"reverse melody", 0, Preset("Reverse Melody"), 61, 70},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ScaleKeyMap(c.Root, c.Offsets)[size_t(c.Note)], c.Mapped) << c.What;
}

TEST(ScaleKeyMap, DefaultIsTheIdentityAndTheTopEntriesStay) {
    const auto map = ScaleKeyMap(0, Preset("Default"));
    // The map has entries past the MIDI range: 128 to 131 must exist and map to themselves too.
    for (int i = 0; i < 132; ++i) EXPECT_EQ(map[size_t(i)], i);
    // A wrap of 132 and above starts again at the bottom.
    std::array<std::string, 12> high;
    high.fill("99");
    // Note 127 lies 8 above the root at 11 + 108 = 119. The cell's 99 takes the place of that 8,
    // so the sum is 218 and the entry 86.
    EXPECT_EQ(ScaleKeyMap(11, high)[127], (11 + 108 + 99) % 132);
}

// A leading blank is accepted, but a sign, a letter, a third digit or a blank between digits makes
// the whole cell count as 0, the same as an empty cell.
TEST(ScaleCellOffset, TakesOneOrTwoDigitsOnly) {
    const std::pair<const char*, int> cases[] = {{"", 0},    {"7", 7},  {"12", 12}, {" 5", 5},  {"99", 99},
                                                 {"123", 0}, {"-3", 0}, {"x", 0},   {"1 2", 0}, {"  ", 0}};
    for (auto [cell, offset] : cases) EXPECT_EQ(ScaleCellOffset(cell), offset) << '"' << cell << '"';
}

TEST(CommaText, SplitsAndJoinsAsTheGridWritesIt) {
    EXPECT_EQ(SplitCommaText("0,1, 2 3"), (std::vector<std::string>{"0", "1", "2", "3"}));
    // A doubled quote inside a quoted item stands for one quote. Both closing commas count: one
    // empty item lies between them and another after the last.
    EXPECT_EQ(SplitCommaText("\"a b\",\"x\"\"y\",,"), (std::vector<std::string>{"a b", "x\"y", "", ""}));
    EXPECT_TRUE(SplitCommaText("").empty());
    const std::vector<std::string> items = {"0", "", "a b", "q\"", "12"};
    EXPECT_EQ(JoinCommaText(items), "0,\"\",\"a b\",\"q\"\"\",12");
    // Joining has to quote the empty item, the one with a blank and the one with a quote, or
    // splitting would not give the same five items back.
    EXPECT_EQ(SplitCommaText(JoinCommaText(items)), items);
}

TEST(ScaleFile, RoundTripsAndPythonReadsTwoCrLfLines) {
    TScaleFile scale{Cells("0,0,2,3,3,5,5,7,8,8,10,10"), 9};
    const std::string text = FormatScaleFile(scale);
    EXPECT_EQ(text, "0,0,2,3,3,5,5,7,8,8,10,10\r\n9\r\n");
    const std::optional<TScaleFile> back = ParseScaleFile(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Cells, scale.Cells);
    EXPECT_EQ(back->Root, 9);

    TempFolder dir;
    const std::string file = dir.Write("minor.scl", text);
    // Python opens the file in binary mode, so line ends arrive untranslated. Splitting at CR LF
    // must give three pieces, the last one empty because the second line is ended as well.
    const std::string command =
        "/usr/bin/python3 -c \"import sys; d=open(sys.argv[1],'rb').read(); "
        "l=d.split(b'\\r\\n'); sys.exit(0 if l==[b'0,0,2,3,3,5,5,7,8,8,10,10', b'9', b''] "
        "else 1)\" " +
        file;
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(ScaleFile, RefusesWhatIsNoScaleAndSaysWhy) {
    const char* noRoot = "its second line holds no root note from 0 to 11";
    const char* noOffsets = "its first line holds no offsets from 0 to 99";
    // Rows that expect this reason have a valid root on their second line, so the offsets alone
    // are to blame.
    const struct {
        std::string text;
        const char* why;
    } refused[] = {
        {"", "it is empty"},
        {"0,1,2", noRoot},
        {"0,1,2\r\n12\r\n", noRoot},
        {"0,1,2\r\n-1\r\n", noRoot},
        {"0\r\nx\r\n", noRoot},
        {"0\r\n   \r\n", noRoot},
        {"0\r\n1 2\r\n", noRoot},
        {"junk,text\r\n3\r\n", noOffsets},
        {"0,100\r\n3\r\n", noOffsets},
        {std::string("0,1\r\n3\r\n\0\x89PNG", 11), "it is no text file"},
        {"0\r\n1\r\n" + std::string(MaxScaleFileSize, ' '), "it is larger than a scale file can be"},
    };
    // The text with the zero byte is built with an explicit length of 11; without it the string
    // would end before that byte and read as a good scale. The last text starts with two good
    // lines, so its size is what refuses it.
    for (const auto& c : refused) {
        std::string why;
        EXPECT_FALSE(ParseScaleFile(c.text, &why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
}

TEST(ScaleFile, ShortRowsLeaveCellsEmptyAndLongOnesAreCut) {
    // Bare LF line ends and blanks around the root are accepted, though a root line of blanks
    // alone is refused.
    auto few = ParseScaleFile("0,2,4\n 7 \n");
    ASSERT_TRUE(few);
    EXPECT_EQ(few->Root, 7);
    EXPECT_EQ(few->Cells[2], "4");
    EXPECT_EQ(few->Cells[3], "");
    auto many = ParseScaleFile("1,2,3,4,5,6,7,8,9,10,11,12,13,14\r\n0");
    ASSERT_TRUE(many);
    EXPECT_EQ(many->Cells[11], "12");
}
