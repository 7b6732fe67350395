// The debugger window: binding to the player's song, the filters, Next Event, following the
// player, the mute box, opening files and the close question.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSpinBox>

#include "tests/dialogs/DebugTest.h"

namespace {

// One event of each kind the filters tell apart, on track 1.
std::vector<TEv> EveryKind() {
    // An event's place in this list is its row in the grid, counted from 1, and the tests below
    // name those rows as plain numbers. The ticks rise by 10 so that the saved file keeps this
    // order; an event put in the middle shifts every later row.
    return {
        Note(0, 0, 60, 100),                        // 1
        NoteOff(10, 0, 60),                         // 2
        Prog(20, 0, 5),                             // 3
        CC(30, 0, 0, 1),                            // 4 bank MSB
        CC(40, 0, 32, 0),                           // 5 bank LSB
        CC(50, 0, 7, 100),                          // 6 volume (common)
        CC(60, 0, 74, 16),                          // 7
        Bend(70, 0, 0, 64),                         // 8
        {80, {0xA0, 60, 16}},                       // 9 key pressure
        {90, {0xD0, 16}},                           // 10 channel pressure
        CC(100, 0, 116, 5),                         // 11 loop start, any value
        CC(110, 0, 4, 0),                           // 12 loop point with value 0
        CC(120, 0, 4, 5),                           // 13 not with another value
        Text(130, 6, "loopStart"),                  // 14
        Text(140, 6, "loopStartX"),                 // 15
        SysEx(150, {0x7E, 0x7F, 0x09, 0x01, 0xF7}), // 16
    };                                              // 17 End of Track
}

} // namespace

// Triggers each filter's menu item in turn on one track and compares the marks, the count label
// and the drawn cells with the expected rows.
TEST_F(TDebugTest, EachFilterPassesItsEvents) {
    TDebugForm& d = ShowOn(SaveSong("kinds.mid", {{Tempo(0, 500000)}, EveryKind()}));
    // Track 0 holds the tempo, so the events under test are on track 1.
    d.UpDown1->setValue(1);
    ASSERT_EQ(d.ShownTrack()->Count, 17);
    // Stands in for the question to the user. The answer 74 is the controller of row 7 alone, so
    // the selected controller filter has exactly one row to pass.
    d.AskNumber = [](const std::string&, const std::string&, int max, int& value) {
        EXPECT_EQ(max, 127);
        value = 74;
        return true;
    };
    struct TRow {
        const char* Item;
        std::vector<int> Rows;
    };
    // Bank selects (rows 4 and 5) count as controllers but as neither common nor non-common ones.
    // Among the loop points, row 13 is missing because controller 4 counts only with value 0, and
    // row 15 because the marker text has to match whole.
    const TRow rows[] = {
        {"AllMessages1", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
        {"AllchannelMessages1", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {"AllNonChannelMessages1", {14, 15, 16, 17}},
        {"ProgramBankchanges1", {3, 4, 5}},
        {"Commoncontrollers1", {6}},
        {"Allcontrolloers1", {4, 5, 6, 7, 11, 12, 13}},
        {"NonCommonControllers1", {7, 11, 12, 13}},
        {"SelectedControllers1", {7}},
        {"AllNoteMessages1", {1, 2}},
        {"PitchBendEvents1", {8}},
        {"AftertouchEvents1", {9, 10}},
        {"LoopPoints1", {11, 12, 14}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Item);
        Item(d, row.Item)->trigger();
        std::vector<int> marked;
        // Bit i belongs to row i + 1. All 17 bits are read, so a row marked wrongly fails the
        // comparison just as a missing one does.
        for (int i = 0; i < 17; ++i)
            if (d.FilterMarks.GetBit(i)) marked.push_back(i + 1);
        EXPECT_EQ(marked, row.Rows);
        const bool all = std::string(row.Item) == "AllMessages1";
        EXPECT_EQ(d.Label19->text().toStdString(),
                  all ? "" : "(Filtered: " + std::to_string(row.Rows.size()) + ")");
        // A row that does not pass shows only its number.
        const int hidden = row.Rows.size() < 17 ? (row.Rows.front() == 1 ? 17 : 1) : 0;
        // The sample is row 17 if the filter passes row 1, and row 1 otherwise: the channel filter
        // starts at row 1, so row 17 is looked at; the program and bank filter starts at row 3, so
        // row 1 is. It is 0 when all rows pass and nothing is hidden.
        if (hidden) {
            EXPECT_EQ(Cell(d, 0, hidden), std::to_string(hidden));
            EXPECT_EQ(Cell(d, 4, hidden), "");
        }
    }
    // The chosen number stays in the item's text although other filters were triggered after it.
    EXPECT_EQ(Item(d, "SelectedControllers1")->text().toStdString(), "Selected Controller: 74");
    // This is the mode of the table's last item, so reordering the table changes the expected
    // number.
    EXPECT_EQ(DebugFilter, 8);
}

TEST_F(TDebugTest, CancellingTheControllerQuestionKeepsTheFilter) {
    TDebugForm& d = ShowOn(SaveSong("kinds.mid", {{Tempo(0, 500000)}, EveryKind()}));
    d.UpDown1->setValue(1);
    Item(d, "AllNoteMessages1")->trigger();
    // Writes a value and still returns false: the 9 must be dropped, which the check for 0 at the
    // end shows.
    d.AskNumber = [](const std::string&, const std::string&, int, int& value) {
        value = 9;
        return false;
    };
    Item(d, "SelectedControllers1")->trigger();
    EXPECT_EQ(d.MidiGrid1->FilterMode, 6);
    // Qt changes the mark of a checkable action before its handler runs, so a cancelled question
    // has to give the mark back to the old filter.
    EXPECT_TRUE(Item(d, "AllNoteMessages1")->isChecked());
    EXPECT_FALSE(Item(d, "SelectedControllers1")->isChecked());
    EXPECT_EQ(d.Label19->text().toStdString(), "(Filtered: 2)");
    EXPECT_EQ(DebugSelectedController, 0);
}

TEST_F(TDebugTest, NextEventGoesOnFromTheSelectedRowAndWraps) {
    TDebugForm& d = ShowOn(SaveSong("kinds.mid", {{Tempo(0, 500000)}, EveryKind()}));
    d.UpDown1->setValue(1);
    Item(d, "Allcontrolloers1")->trigger(); // rows 4, 5, 6, 7, 11, 12, 13
    // The search starts after the selected row: from 7 it passes over the unmarked rows 8 to 10
    // and stops at 11. From 13, the last marked row, it starts again at the top and finds 4.
    d.MidiGrid1->SetRow(7);
    Item(d, "NextEvent1")->trigger();
    EXPECT_EQ(d.MidiGrid1->Row(), 11);
    d.MidiGrid1->SetRow(13);
    Item(d, "NextEvent1")->trigger();
    EXPECT_EQ(d.MidiGrid1->Row(), 4);
    Item(d, "PitchBendEvents1")->trigger(); // one marked row: it stays found
    Item(d, "NextEvent1")->trigger();
    EXPECT_EQ(d.MidiGrid1->Row(), 8);
}

TEST_F(TDebugTest, FollowingSelectsTheLastEventAtOrBeforeTheTick) {
    TDebugForm& d = ShowOn(SaveSong(
        "follow.mid", {{Tempo(0, 500000)},
                       {Note(100, 0, 60, 90), Note(200, 0, 62, 90), NoteOff(300, 0, 60), EndOfTrack(400)}}));
    d.UpDown1->setValue(1);
    // Each pair is a tick and the row it selects. Ticks before the first event still select row 1,
    // and ticks past the End of Track at 400 stay on row 4.
    const std::pair<uint32_t, int> cases[] = {{0, 1},   {99, 1},  {100, 1}, {150, 1},
                                              {200, 2}, {399, 3}, {400, 4}, {5000, 4}};
    for (auto [tick, row] : cases) {
        d.FollowPlayPosition(tick);
        EXPECT_EQ(d.MidiGrid1->Row(), row) << tick;
    }
    // Only the player's song is followed.
    d.MidiGrid1->SetRow(2);
    // The grid now shows the debugger's own sequence. Tick 0 selected row 1 in the first case
    // above, so row 1 here would mean that the position was followed.
    d.MidiGrid1->SetMidiData(&d.MidiData1);
    d.FollowPlayPosition(0);
    EXPECT_NE(d.MidiGrid1->Row(), 1);
}

TEST_F(TDebugTest, TheTempoTrackCannotBeMuted) {
    TDebugForm& d = ShowOn(SaveSong("two.mid", {{Tempo(0, 500000)}, {Note(0, 0, 60, 90)}}));
    d.UpDown1->setValue(1);
    EXPECT_TRUE(d.CheckBox1->isEnabled());
    d.CheckBox1->click();
    EXPECT_TRUE(Form->Engine.MidiData1.GetTrack(1)->Muted);
    // Set behind the window's back: showing track 0 has to clear the flag, not just grey out the
    // box.
    Form->Engine.MidiData1.GetTrack(0)->Muted = true;
    d.UpDown1->setValue(0);
    EXPECT_FALSE(Form->Engine.MidiData1.GetTrack(0)->Muted);
    EXPECT_FALSE(d.CheckBox1->isEnabled());
    EXPECT_FALSE(d.CheckBox1->isChecked());
    // The box is filled again from the track's own flag, which the visit to track 0 left alone.
    d.UpDown1->setValue(1);
    EXPECT_TRUE(d.CheckBox1->isChecked());
}

TEST_F(TDebugTest, ShowingBindsThePlayerSongAndKeepsTheTrackOfTheSameSong) {
    TDebugForm& none = Shown();
    EXPECT_FALSE(none.SkiptoSelectedPosition1->isEnabled());
    EXPECT_FALSE(none.Label18->isVisible());
    EXPECT_EQ(none.windowTitle().toStdString(), "Event Debugger");
    EXPECT_TRUE(Form->ui->SpeedButton19->isChecked());

    const std::string song =
        SaveSong("three.mid", {{Tempo(0, 500000)}, {Note(0, 0, 60, 90)}, {Note(0, 1, 62, 90)}});
    // The playlist position is what tells one song from another when the window is shown again.
    Form->PlaylistPos = 1;
    ASSERT_TRUE(Form->OpenSong(song)); // a shown debugger takes the new song
    EXPECT_EQ(none.windowTitle().toStdString(), "Event Debugger - three.mid (loaded by Orvanel)");
    EXPECT_EQ(none.Label18->text().toStdString(), "3 Tracks");
    EXPECT_EQ(none.LbFormat->text().toStdString(), ".MID");
    EXPECT_EQ(none.lbESF->text().toStdString(), "None");
    // Tracks count from 0, so three tracks give a maximum of 2.
    EXPECT_EQ(none.UpDown1->maximum(), 2);
    EXPECT_TRUE(none.SkiptoSelectedPosition1->isEnabled());
    none.UpDown1->setValue(2);
    none.close();
    EXPECT_FALSE(Form->ui->SpeedButton19->isChecked());
    // Closing only queues the deletion of the window, and it is carried out here. The reference
    // taken above is dead from now on, so the rest calls Shown() for a new window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frmDebug, nullptr);

    EXPECT_EQ(Shown().MidiGrid1->Track(), 2); // the same playlist entry
    Shown().close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Another playlist entry counts as another song even though the same file is still loaded, so
    // the track goes back to 0.
    Form->PlaylistPos = 2;
    EXPECT_EQ(Shown().MidiGrid1->Track(), 0);
}

TEST_F(TDebugTest, SkipMovesThePlayerToTheSelectedEvent) {
    TDebugForm& d =
        ShowOn(SaveSong("skip.mid", {{Tempo(0, 500000)}, {Note(0, 0, 60, 90), Note(192, 0, 62, 90)}}));
    d.UpDown1->setValue(1);
    d.MidiGrid1->SetRow(2);
    d.SkiptoSelectedPosition1->trigger();
    // 192 ticks at 96 per quarter are two quarters; at 500000 microseconds each that makes the
    // 1000 ms on the time display.
    EXPECT_EQ(Form->Engine.Orvanel1.Position(), 192);
    EXPECT_EQ(Form->ui->TimeDisplay->Time(), 1000u);
}

TEST_F(TDebugTest, UnsavedOwnDataIsAskedAboutAtOpenAndCloseWhateverIsShown) {
    const std::string a = SaveSong("a.mid", {{Tempo(0, 500000)}, {Note(0, 0, 60, 90)}});
    const std::string b = SaveSong("b.mid", {{Tempo(0, 500000)}, {Note(0, 0, 64, 90)}, {Note(0, 1, 64, 90)}});
    TDebugForm& d = Shown();
    // Queues the answer of the file dialog, which Open1Click then takes.
    Services.OpenAnswers.push_back({a});
    d.Open1Click();
    EXPECT_EQ(d.windowTitle().toStdString(), "Event Debugger - a.mid");
    EXPECT_FALSE(d.SkiptoSelectedPosition1->isEnabled());
    EXPECT_EQ(d.ShownData(), &d.MidiData1);
    d.MidiGrid1->SetRow(1);
    // Channel 1, status 176 (0xB0, a controller change), controller 7, value 100. Applying it is
    // what makes the debugger's own sequence modified.
    Fields(d, "1", "176", "7", "100");
    d.Button1Click();
    ASSERT_TRUE(d.MidiData1.IsModified());

    // A song load rebinds the window to the player's song; the edited file is still asked for.
    ASSERT_TRUE(Form->OpenSong(b));
    EXPECT_EQ(d.ShownData(), &Form->Engine.MidiData1);
    Services.Answers = {TBoxAnswer::No};
    // The player's song is on show and unmodified, so the refusal can only come from the edited
    // sequence behind it.
    EXPECT_FALSE(d.close());
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(
        Services.Boxes[0].Text,
        "There is unsaved modified data. If you quit data will be lost.\r\nDo you really want to quit?");
    EXPECT_FALSE(Form->ui->SpeedButton19->isChecked());

    Services.OpenAnswers.push_back({b});
    Services.Answers = {TBoxAnswer::No};
    d.Open1Click(); // asked, and kept
    // The count goes from 1 to 2, so opening a file asks separately from closing. After No, the
    // sequence still carries the name of the first file.
    EXPECT_EQ(Services.Boxes.size(), 2u);
    EXPECT_EQ(d.MidiData1.FileName(), a);

    Services.Answers = {TBoxAnswer::Yes};
    EXPECT_TRUE(d.close());
}

TEST_F(TDebugTest, AFileThatCannotBeOpenedIsReportedAndLeavesNoSequence) {
    TDebugForm& d = Shown();
    // A header chunk that announces one byte and then ends. The explicit length of 8 keeps the
    // zero bytes, at which a plain C string would stop.
    Services.OpenAnswers.push_back({Dir.Write("bad.mid", std::string("MThd\0\0\0\1", 8))});
    d.Open1Click();
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Error);
    EXPECT_FALSE(d.MidiData1.Active());
}

TEST_F(TDebugTest, TheMenuItemAndTheToolbarButtonOpenAndCloseTheWindow) {
    Form->ui->EventDebugger1->trigger();
    ASSERT_NE(frmDebug, nullptr);
    EXPECT_TRUE(dynamic_cast<QWidget*>(frmDebug)->isVisible());
    EXPECT_TRUE(Form->ui->SpeedButton19->isChecked());
    EXPECT_EQ(Form->ui->EventDebugger1->shortcut(), QKeySequence("Ctrl+D"));
    // The click itself flips the button, and the window follows its new state. The pointer becomes
    // null only once the queued deletion has run.
    Form->ui->SpeedButton19->click(); // up: closes
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frmDebug, nullptr);
    Form->ui->SpeedButton19->click(); // down: opens
    ASSERT_NE(frmDebug, nullptr);
    EXPECT_TRUE(dynamic_cast<QWidget*>(frmDebug)->isVisible());
}

TEST_F(TDebugTest, TheColumnsFitTheirTextsAndTheLastTakesTheRestOfTheList) {
    TDebugForm& d = Shown();
    // Lets the pending layout events run, since the column widths depend on the final size of the
    // list.
    QCoreApplication::processEvents();
    const QFontMetrics metrics(d.MidiGrid1->font());
    EXPECT_GE(d.MidiGrid1->ColWidth(2), metrics.horizontalAdvance("00:00:00.00") + 4);
    d.resize(1400, 700);
    QCoreApplication::processEvents();
    int sum = 0;
    for (int c = 0; c < 7; ++c) sum += d.MidiGrid1->ColWidth(c);
    // An exact match: the seven columns leave no gap at the right and do not run past the visible
    // width.
    EXPECT_EQ(sum, d.MidiGrid1->viewport()->width());
}
