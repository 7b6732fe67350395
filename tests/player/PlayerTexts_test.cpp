/*
 * Checks the functions that build the player's caption, label and song type strings, comparing
 * exact text without a window. Tempo and mode labels run through tables of inputs, while the song
 * type test edits the header bytes of one built song between two checks. The tempo test changes
 * the locale of the whole process, so it puts it back before it ends; otherwise later tests would
 * inherit the comma.
 */
#include "core/PlayerTexts.h"

#include <clocale>
#include <gtest/gtest.h>
#include <locale>

#include "sequence/cmpMidiData.h"
#include "tests/SongBuilder.h"

namespace {

struct TCommaPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

} // namespace

TEST(TempoText, TwoDecimalsAndAPointInAnyLocale) {
    // The new locale owns the facet and deletes it with its last user. Having no name, it leaves
    // the C library's locale alone, which is why that one is set separately.
    std::locale saved = std::locale::global(std::locale(std::locale::classic(), new TCommaPoint));
    // Where a comma locale is installed the C library's number formatting uses it too.
    const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    struct Case {
        double bpm;
        const char* text;
    } cases[] = {{120, "120.00 BPM"}, {93.456, "93.46 BPM"}, {0, "0.00 BPM"}, {59.999, "60.00 BPM"}};
    for (const Case& c : cases) EXPECT_EQ(TempoText(c.bpm), c.text);
    // A null result means the locale is not installed and nothing was changed, so there is nothing
    // to undo.
    if (german) std::setlocale(LC_NUMERIC, "C");
    std::locale::global(saved);
}

TEST(PlayerTexts, TitleTimeSignatureAndModeLabel) {
    // Only the last extension goes, so "a.b.kar" keeps "a.b"; the three trailing spaces belong to
    // the caption.
    EXPECT_EQ(SongTitleCaption(3, "/music/My Song.mid"), "3. My Song   ");
    EXPECT_EQ(SongTitleCaption(12, "/music/a.b.kar"), "12. a.b   ");
    EXPECT_EQ(ApplicationTitle("/music/My Song.mid"), "Orvanel - My Song.mid");
    // The second argument is a power of two, as in a MIDI file: 2 gives 4 and 3 gives 8.
    EXPECT_EQ(TimeSignatureText(4, 2), "4/4");
    EXPECT_EQ(TimeSignatureText(6, 3), "6/8");

    // Mode 0 keeps its colour whether or not the flag is set; for modes 2 and 6 the flag selects
    // 0x0000FF.
    struct Case {
        uint8_t mode;
        bool partSysEx;
        const char* text;
        uint32_t color;
    } cases[] = {
        {.mode = 0, .partSysEx = false, .text = "GM", .color = 0x7F7F7F},
        {.mode = 0, .partSysEx = true, .text = "GM", .color = 0x7F7F7F},
        {.mode = 1, .partSysEx = false, .text = "GM", .color = 0xE0E0E0},
        {.mode = 2, .partSysEx = true, .text = "GS", .color = 0x0000FF},
        {.mode = 3, .partSysEx = false, .text = "XG", .color = 0xE0E0E0},
        {.mode = 4, .partSysEx = false, .text = "GM2", .color = 0xE0E0E0},
        {.mode = 5, .partSysEx = false, .text = "QV", .color = 0xE0E0E0},
        {.mode = 6, .partSysEx = true, .text = "MT32", .color = 0x0000FF},
        {.mode = 7, .partSysEx = false, .text = "SC88", .color = 0xE0E0E0},
    };
    for (const Case& c : cases) {
        TSynthModeLabel label = SynthModeLabel(c.mode, c.partSysEx);
        EXPECT_EQ(label.Text, c.text) << int(c.mode);
        EXPECT_EQ(label.Color, c.color) << int(c.mode);
    }
}

TEST(SongTypeText, PpqnOrSmpteAndTheMsLayout) {
    auto song = MakeSong(480, {{Note(0, 0, 60, 100)}, {Note(0, 1, 60, 100)}});
    song->Header[1] = 1;
    EXPECT_EQ(SongTypeText(*song), "Type: 1  Tracks: 2  PPQN: 480");
    // The set top bit of this byte marks SMPTE time instead of PPQN, and the next byte holds the
    // ticks in a frame, hence "25/40".
    song->Header[4] = 0xE7; // -25 frames a second
    song->Header[5] = 40;
    song->MSChannelMarker = true;
    EXPECT_EQ(SongTypeText(*song), "Type: 1  Tracks: 2  SMPTE: 25/40  MS");
}
