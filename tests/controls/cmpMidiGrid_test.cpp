/*
 * Checks the event list grid through the text DrawCell returns, so most tests need no window. Each
 * test builds a song from short event lists, either by a round trip through a file or directly in
 * memory, hands it to the grid with SetMidiData and picks a track with SetTrack. Row 0 is the
 * header, so the event at index i is on row i + 1. Lyric export runs on the same drawing calls,
 * and the position cache behind quick seeking is compared with a plain walk from the start.
 */
#include "controls/cmpMidiGrid.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

#include "tests/SongBuilder.h"
#include "tests/TempFolder.h"
#include "tests/controls/ControlsTestApp.h"

namespace {

// A song as the player has it: written to a file and loaded back.
std::unique_ptr<TMidiData> LoadedSong(const TempFolder& dir, int ppqn,
                                      const std::vector<std::vector<TEv>>& tracks) {
    std::string path = dir.File("song.mid");
    auto made = MakeSong(ppqn, tracks);
    made->Header[1] = 1; // format 1 with its track count
    made->Header[3] = uint8_t(tracks.size());
    made->SaveToFile(path);
    // A second object reads the file back, so the song under test has been through both the writer
    // and the reader.
    auto song = std::make_unique<TMidiData>();
    song->SetFileName(path);
    song->SetActive(true);
    return song;
}

// The crafted tracks as they are, in a song that counts as loaded (no file could hold them).
std::unique_ptr<TMidiData> ActiveSong(std::unique_ptr<TMidiData> song) {
    // New() starts an empty song, so the tracks and the PPQN are taken out before it and put back
    // after it.
    auto tracks = std::move(song->Tracks);
    int ppqn = song->PPQN();
    song->New();
    song->SetPPQN(ppqn);
    song->Tracks = std::move(tracks);
    return song;
}

// The bytes are the whole message with its status byte, for kinds the other builders don't cover:
// {0xD5, 33} is channel aftertouch on channel 6.
TEv Raw(uint32_t t, std::vector<uint8_t> bytes) {
    return {t, std::move(bytes)};
}

// Members are constructed in the order they are declared, so as the first member of the fixture
// this has the application running before the grid is built.
struct TApplication {
    TApplication() { EnsureApplication(); }
};

struct TGridTest : ::testing::Test {
    TApplication App; // before any widget
    TempFolder Dir;
    TMidiGrid Grid;
    // Row of the event at index i of the shown track.
    std::string Cell(int column, int index) { return Grid.DrawCell(column, index + 1, TRect{0, 0, 10, 10}); }
};

} // namespace

TEST_F(TGridTest, WithoutASequenceAHundredRowsUnderTheHeader) {
    // RowCount includes the header, as it does with a song, where it is the event count plus one.
    EXPECT_EQ(Grid.RowCount(), 100);
    EXPECT_EQ(Grid.FixedRows(), 1);
    EXPECT_EQ(Grid.DrawCell(0, 0, {}), "Eventnum");
    EXPECT_EQ(Grid.DrawCell(6, 0, {}), "Value 2");
    // The last column is 6. Past it the header row answers with dashes.
    EXPECT_EQ(Grid.DrawCell(7, 0, {}), "---");
    EXPECT_EQ(Grid.DrawCell(0, 5, {0, 0, 1, 1}), "");
}

TEST_F(TGridTest, DecodedTextsPerEventKind) {
    // The patch names are global, so the test fills the table itself and clears it at the end. The
    // leading number "005 " is not part of the text the grid shows.
    GMPatchNames.assign(128, "");
    GMPatchNames[5] = "005 Electric Piano 2";
    auto song =
        LoadedSong(Dir, 480,
                   {{Tempo(0, 500000), TimeSig(0, 3, 2), Meta(0, 0x59, {0xF9, 1}), Meta(0, 0x59, {0x03, 2}),
                     Meta(0, 0x59, {0x02, 0}), Text(0, 3, "Piano")},
                    {Note(480, 0, 60, 100), Note(960, 1, 62, 0), Bend(1000, 2, 0, 64), CC(1200, 3, 7, 90),
                     Prog(1300, 4, 5), SysEx(1400, {0x7E, 0x7F, 0x09, 0x01, 0xF7}), Raw(1500, {0xD5, 33})}});
    Grid.SetMidiData(song.get());
    Grid.SetTrack(0);
    ASSERT_EQ(Grid.RowCount(), song->GetTrack(0)->Count + 1);
    // Tempo 500000 is microseconds a quarter, so 60000000 / 500000 = 120 BPM. The time signature
    // stores its denominator as a power of two, so 3, 2 is 3/4. In a key signature 0xF9 is -7 as a
    // signed byte, seven flats, and mode 1 is minor: Ab minor. Mode 2 is neither major nor minor
    // and gives question marks.
    struct Row {
        int index;
        const char* col4;
        const char* col5;
        const char* col6;
    } track0[] = {
        {.index = 0, .col4 = "Meta Event", .col5 = "Tempo change", .col6 = "120.00 BPM"},
        {.index = 1, .col4 = "Meta Event", .col5 = "Time signature", .col6 = "3/4"},
        {.index = 2, .col4 = "Meta Event", .col5 = "Key signature", .col6 = "Ab min"},
        {.index = 3, .col4 = "Meta Event", .col5 = "Key signature", .col6 = "???"},
        {.index = 4, .col4 = "Meta Event", .col5 = "Key signature", .col6 = "D maj"},
        {.index = 5, .col4 = "Meta Event", .col5 = "Track name", .col6 = "Piano"},
    };
    for (const auto& r : track0) {
        EXPECT_EQ(Cell(4, r.index), r.col4) << r.index;
        EXPECT_EQ(Cell(5, r.index), r.col5) << r.index;
        EXPECT_EQ(Cell(6, r.index), r.col6) << r.index;
        EXPECT_EQ(Cell(3, r.index), "-");
    }
    Grid.SetTrack(1);
    EXPECT_EQ(Grid.RowCount(), song->GetTrack(1)->Count + 1);
    // Tick 480 at PPQN 480 is one quarter in, so bar 1, beat 2, tick 0, and half a second at 120
    // BPM.
    EXPECT_EQ(Cell(1, 0), "1-02-000  (480)");
    EXPECT_EQ(Cell(2, 0), "00:00:00.50");
    EXPECT_EQ(Cell(3, 0), "1");
    EXPECT_EQ(Cell(4, 0), "Note On");
    EXPECT_EQ(Cell(5, 0), NoteToName(60) + " (60)");
    EXPECT_EQ(Cell(6, 0), "100");
    EXPECT_EQ(Cell(4, 1), "Note Off"); // velocity 0
    // The low seven bits come first: 0 + 64 * 128 = 8192, the centre of the bend range.
    EXPECT_EQ(Cell(5, 2), "8192");
    EXPECT_EQ(Cell(6, 2), "");
    EXPECT_EQ(Cell(5, 3), ControllerNames[7]);
    EXPECT_EQ(Cell(6, 4), "Electric Piano 2");
    EXPECT_EQ(Cell(4, 5), "SysEx");
    // The length counts the F0 in front of the five bytes given above.
    EXPECT_EQ(Cell(5, 5), "6");
    EXPECT_EQ(Cell(6, 5), "F07E7F0901F7 (GM on)");
    EXPECT_EQ(Cell(4, 6), "Channel Aftertouch");
    EXPECT_EQ(Cell(6, 6), "");
    GMPatchNames.clear();
}

TEST_F(TGridTest, ShortMetaBlocksShowWhatIsThere) {
    // Metas shorter than their type promises: nothing may be read past the block.
    auto song =
        ActiveSong(MakeSong(96, {{Meta(0, 0x51), Meta(0, 0x51, {0x07}), Meta(0, 0x58, {4}), Meta(0, 0x59),
                                  Meta(0, 0x00, {1}), Meta(0, 0x21), Meta(0, 0x7F, {1, 2})}}));
    Grid.SetMidiData(song.get());
    // These six have too few data bytes for a value: a tempo needs three, for example, and gets
    // none or one. The type text still shows, as it depends on the type byte alone.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Cell(6, i), "") << i;
    EXPECT_EQ(Cell(5, 0), "Tempo change");
    EXPECT_EQ(Cell(6, 6), "0102");
}

TEST_F(TGridTest, FiltersBlankOnlyTheValuesOfRowsThatFail) {
    auto song =
        LoadedSong(Dir, 96,
                   {{Tempo(0, 500000)},
                    {CC(0, 0, 0, 1), CC(0, 0, 7, 100), CC(0, 0, 116, 5), CC(0, 0, 2, 0), CC(0, 0, 2, 1),
                     CC(0, 0, 74, 9), Prog(0, 0, 3), Note(1, 0, 60, 1), Raw(2, {0xA0, 60, 3}),
                     Text(3, 6, "loopStart"), Text(3, 6, "loopStar"), Bend(4, 0, 0, 64)}});
    Grid.SetMidiData(song.get());
    Grid.SetTrack(1);
    // Mode 8 picks out loop points by exact content: controller 116, controller 2 with value 0 but
    // not 1, and the text "loopStart" but not "loopStar". Mode 24 passes the controllers other
    // than 0 and 7, and an unknown mode passes nothing.
    struct Case {
        int mode;
        std::vector<int> passing; // indexes of the events above
    } cases[] = {
        {1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 11}},
        {3, {0, 6}},
        {4, {1}},
        {5, {0, 1, 2, 3, 4, 5}},
        {6, {7}},
        {7, {11}},
        {8, {2, 3, 9}},
        {9, {8}},
        {24, {2, 3, 4, 5}},
        {99, {}},
    };
    for (const auto& c : cases) {
        Grid.FilterMode = c.mode;
        for (int i = 0; i < 12; ++i) {
            bool passes = std::find(c.passing.begin(), c.passing.end(), i) != c.passing.end();
            // A filter removes no rows. The event number stays, so row i + 1 belongs to event i in
            // every mode.
            EXPECT_EQ(Cell(0, i), std::to_string(i + 1));
            EXPECT_EQ(Cell(4, i).empty(), !passes) << "mode " << c.mode << " event " << i;
        }
    }
    // Mode 14 passes just the controller named in FilterController: 74 here, so event 5 shows and
    // controller 7 at event 1 does not.
    Grid.FilterMode = 14;
    Grid.FilterController = 74;
    EXPECT_FALSE(Cell(4, 5).empty());
    EXPECT_TRUE(Cell(4, 1).empty());
}

TEST_F(TGridTest, LyricLinesAreCollectedWithTheirTimeTags) {
    // 120 BPM at 480 ticks a quarter: 960 ticks a second.
    auto song = LoadedSong(Dir, 480,
                           {{Tempo(0, 500000)},
                            {Text(960, 5, "World"), Text(2880, 5, "\\Hello"), Text(3840, 5, "big\r\nnew"),
                             Text(4800, 5, "line"), Note(4900, 0, 60, 90)}});
    Grid.SetMidiData(song.get());
    Grid.BeginLyricExport();
    Grid.SetTrackQuiet(1);
    // Drawing the last column is what collects the lyrics. Rows go in order because a text may
    // continue the line before it, and the loop stops short of the End of Track row.
    for (int r = 1; r < song->GetTrack(1)->Count; ++r) Grid.DrawCell(6, r, TRect{});
    // The backslash in "\\Hello" first adds an empty line with the same tag. The break inside
    // "big\r\nnew" gives two lines, and "line" at 5 seconds joins the second without a tag of its
    // own.
    std::vector<std::string> expected = {"[00:01.00]World", "[00:03.00]", "[00:03.00]Hello", "[00:04.00]big",
                                         "[00:04.00]newline"};
    EXPECT_EQ(*Grid.LyricList, expected);
    Grid.EndLyricExport();
    EXPECT_EQ(Grid.LyricList, nullptr);
}

TEST_F(TGridTest, TimesPastAnHourAndTheirTags) {
    // 3 725 432 ms at one tick a millisecond (PPQN 500, 500 ms a quarter).
    auto song = LoadedSong(Dir, 500, {{Tempo(0, 500000)}, {Text(3725432, 1, "x")}});
    Grid.SetMidiData(song.get());
    Grid.SetTrack(1);
    // 3725432 ms is 3600000 + 2 * 60000 + 5432, and the last 2 ms are cut from the hundredths.
    EXPECT_EQ(Cell(2, 0), "01:02:05.43");
    Grid.BeginLyricExport();
    Grid.DrawCell(6, 1, TRect{});
    EXPECT_EQ(Grid.LyricList->at(0), "[62:05.43]x"); // whole minutes: an hour's lines sort after the first
}

TEST(PositionCache, AnyTickMatchesAWalkFromTheStart) {
    // A format-0 shape: every event on track 0, tempo changes among them.
    std::vector<TEv> events;
    for (uint32_t i = 0; i < 30000; ++i)
        events.push_back(i % 97 == 0 ? Tempo(i * 3, 400000 + i) : Note(i * 3, 0, 60, 1));
    auto song = MakeSong(96, {events});
    TPositionCache cache;
    TMidiPosition cached, walked;
    cached.SetMidiData(song.get());
    walked.SetMidiData(song.get());
    // The ticks jump back and forth, so a seek must work both ahead of and behind the previous
    // one. The last event is at 29999 * 3 = 89997, which makes 89999 a position past the end.
    for (int32_t tick : {80000, 10, 50000, 89997, 0, 12345, 12346, 89999}) {
        cache.Seek(cached, tick);
        walked.Reset();
        walked.SetPosition(tick);
        EXPECT_DOUBLE_EQ(cached.Time, walked.Time) << tick;
        EXPECT_EQ(cached.Bar, walked.Bar) << tick;
        EXPECT_EQ(cached.BeatTick, walked.BeatTick) << tick;
    }
    // Bounds the memory used: 30000 / 4096 is 7, so at most 9 snapshots for 30000 events.
    EXPECT_LE(cache.SnapshotCount(), 30000u / 4096 + 2);
}

TEST_F(TGridTest, AMillionEventsListAndScrollToTheEnd) {
    std::vector<TEv> events;
    for (uint32_t i = 0; i < 1000000; ++i)
        events.push_back(i % 500 == 0 ? Tempo(i, 400000 + i) : Note(i, 0, 60, 1));
    auto song = ActiveSong(MakeSong(96, {events}));
    Grid.resize(600, 300);
    Grid.SetMidiData(song.get());
    EXPECT_EQ(Grid.RowCount(), 1000002); // and the End of Track
    Grid.setFocus();
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QApplication::sendEvent(&Grid, &end);
    // A million events, the End of Track and the header make 1000002 rows, numbered from 0.
    EXPECT_EQ(Grid.Row(), 1000001);
    EXPECT_EQ(Grid.TopRow(), 1000002 - Grid.VisibleRowCount());
    QImage shown = Grid.grab().toImage();
    EXPECT_FALSE(shown.isNull());
    EXPECT_EQ(Cell(5, 1000000), "End of track");
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QApplication::sendEvent(&Grid, &home);
    // The header is fixed, so the first row that scrolls is 1.
    EXPECT_EQ(Grid.TopRow(), 1);
    EXPECT_EQ(Cell(2, 0), "00:00:00.00");
}

// Rows follow a font set after creation, as a window's font change or a user's setting does.
TEST_F(TGridTest, AFontSetAfterCreationSetsTheRowHeight) {
    Grid.resize(600, 300);
    int before = Grid.VisibleRowCount();
    QFont big = Grid.font();
    big.setPixelSize(30);
    Grid.setFont(big);
    EXPECT_EQ(Grid.DefaultRowHeight(), QFontMetrics(big).height() + 4);
    EXPECT_LT(Grid.VisibleRowCount(), before);
}

TEST_F(TGridTest, IndexesOutsideTheGridAreRefused) {
    EXPECT_EQ(Grid.DrawCell(0, -1, TRect{0, 0, 10, 10}), "");
    for (int column : {-1, 7, 1000}) {
        Grid.SetColWidth(column, 50);
        EXPECT_EQ(Grid.ColWidth(column), 0) << column;
    }
    // A track without events leaves the header alone: no row to select.
    auto song = ActiveSong(MakeSong(96, {{}}, false));
    // The false leaves out the End of Track, which would otherwise make the track one event long.
    Grid.SetMidiData(song.get());
    ASSERT_EQ(Grid.RowCount(), 1);
    Grid.SetRow(5);
    // Row() is 1 even though only row 0 exists, so whoever turns it into an event index must allow
    // for no event there.
    EXPECT_EQ(Grid.Row(), 1);
    EXPECT_EQ(Grid.DrawCell(1, 1, TRect{0, 0, 10, 10}), "");
    EXPECT_FALSE(Grid.grab().isNull());
}
