// The form's controls: a control whose behaviour is not built yet is disabled, never a live
// control that does nothing.
#include <gtest/gtest.h>

#include <QToolButton>
#include <QTreeWidget>
#include <climits>
#include <set>

#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/player/FormTest.h"

// Compares each named tool button of the form with the list in both directions: an enabled button
// missing from the list fails, and so does a listed one that is disabled. A button that gains or
// loses its behaviour therefore needs its entry here changed too.
TEST_F(TFormTest, OnlyTheButtonsThatActAreEnabled) {
    TOrvanelfmMain form(Services, {});
    const std::set<std::string> acting = {
        "btnStop", "btnPlay", "btnPrevSong", "btnNextSong", "btnShuffle", "btnRepeatOne", "btnMainMenu",
        "SpeedButton1", "SpeedButton2", "SpeedButton19", "SpeedButton14",
        // the channel strip and the piano's octave buttons
        "sbsustain", "sbsolo", "sbmute", "sbAutoCh", "Sbshowall", "SpeedButton4", "SpeedButton5",
        "SpeedButton6", "SpeedButton7", "SpeedButton8", "SpeedButton9", "SpeedButton10", "SpeedButton11",
        "SpeedButton12", "SpeedButton20", "SpeedButton15", "SpeedButton16", "sbreset",
        // the details panel's toggle
        "btnShowDetails"};
    for (QToolButton* b : form.findChildren<QToolButton*>()) {
        // Qt creates tool buttons of its own inside some widgets and names them with the prefix
        // "qt_"; these and unnamed ones are not part of the form's design.
        if (b->objectName().isEmpty() || b->objectName().startsWith("qt_")) continue;
        if (b->window() != &form) continue; // the buttons of the form's dialogs are theirs
        EXPECT_EQ(b->isEnabled(), acting.count(b->objectName().toStdString()) > 0)
            << b->objectName().toStdString();
    }
    // The search above finds only QToolButton objects, so the two track bars are checked by name.
    EXPECT_TRUE(form.ui->MyTrackBar1->isEnabled());
    EXPECT_TRUE(form.ui->MyTrackBar2->isEnabled());

    // Shuffle and Repeat One act: each switches the other off, and the sequencer repeats.
    form.ui->btnRepeatOne->click();
    // Repeat One goes on first so that the later click on Shuffle has something to switch off.
    // Both the button and the sequencer's flag are read, since either could change without the
    // other.
    EXPECT_TRUE(form.ui->btnRepeatOne->isChecked());
    EXPECT_TRUE(form.Engine.Orvanel1.RepeatOne);
    form.ui->btnShuffle->click();
    EXPECT_TRUE(form.ui->btnShuffle->isChecked());
    EXPECT_TRUE(form.Settings.Shuffle1);
    EXPECT_FALSE(form.ui->btnRepeatOne->isChecked());
    EXPECT_FALSE(form.Engine.Orvanel1.RepeatOne);
}

TEST_F(TFormTest, TheDesignedRangesSizesAndTagsReachTheControls) {
    TOrvanelfmMain form(Services, {});
    Ui::TOrvanelfmMain& u = *form.ui;
    // INT_MIN lies below the minimum of each bar in the table, so it cannot be mistaken for an
    // expected position.
    constexpr int Any = INT_MIN; // the tone bars' positions follow the output the volume set-up finds
    // With no file given at the start, MyTrackBar1 has the empty range 0 to 0, yet its steps of
    // 1000 and 5000 must already be set.
    struct TBarRow {
        TMyTrackBar* Bar;
        int Min, Max, Position, Line, Page, Frequency, Tag;
    } bars[] = {{u.MyTrackBar1, 0, 0, 0, 1000, 5000, 1000, 0},
                {u.MyTrackBar2, 50, 200, 100, 1, 5, 25, 1},
                {u.KeyTrackBar, -12, 12, 0, 1, 1, 1, 1},
                {u.tbBass, 0, 100, Any, 1, 10, 50, 15},
                {u.tbTreble, 0, 100, Any, 1, 10, 50, 20}};
    for (const TBarRow& b : bars) {
        SCOPED_TRACE(b.Bar->objectName().toStdString());
        EXPECT_EQ(b.Bar->Min(), b.Min);
        EXPECT_EQ(b.Bar->Max(), b.Max);
        if (b.Position != Any) {
            EXPECT_EQ(b.Bar->Position(), b.Position);
        }
        EXPECT_EQ(b.Bar->LineSize(), b.Line);
        EXPECT_EQ(b.Bar->PageSize(), b.Page);
        EXPECT_EQ(b.Bar->Frequency(), b.Frequency);
        EXPECT_EQ(b.Bar->Tag, b.Tag);
    }
    EXPECT_EQ(u.tbVolume->Tag, 5);
    EXPECT_EQ(u.tbBalance->Tag, 10);
    for (TMyTrackBar* b : {u.tbVolume, u.tbBalance, u.tbBass, u.tbTreble}) {
        EXPECT_EQ(b->orientation(), Qt::Vertical);
        EXPECT_TRUE(b->invertedAppearance()); // the minimum at the top
        EXPECT_EQ(b->size(), QSize(22, 100));
    }
    EXPECT_EQ(u.MyTrackBar2->toolTip().toStdString(), "Tempo %\nRight Click -> Tempo Percent Fixed");
    EXPECT_EQ(u.KeyTrackBar->toolTip().toStdString(), "Transpose / Key Offset\nRight Click -> Channel Map");
    const std::pair<QWidget*, QSize> sizes[] = {{u.TimeDisplay, {80, 16}}, {u.dur2, {70, 16}},
                                                {u.PosDisplay1, {66, 14}}, {u.Keys1, {594, 48}},
                                                {u.Kbuser, {31, 31}},      {u.LedLadder2, {21, 102}}};
    // Equal minimum and maximum sizes fix the widget, so a layout can neither stretch nor shrink
    // it.
    for (const auto& [w, size] : sizes) {
        EXPECT_EQ(w->minimumSize(), size) << w->objectName().toStdString();
        EXPECT_EQ(w->maximumSize(), size) << w->objectName().toStdString();
    }
    const std::pair<QToolButton*, int> overrides[] = {
        {u.SpeedButton5, 128}, {u.SpeedButton7, 74}, {u.SpeedButton20, 129}};
    // A dynamic property that was never set reads as 0 through toInt(), so a tag that was lost
    // fails against 128, 74 or 129.
    for (const auto& [b, tag] : overrides) EXPECT_EQ(b->property("Tag").toInt(), tag);
    // The form is not shown here, so isVisible() would be false for every child. isHidden() is
    // true only for a widget that is itself hidden and would stay so when the form appears.
    for (QWidget* w : {static_cast<QWidget*>(u.Label14), static_cast<QWidget*>(u.pnlConvert),
                       static_cast<QWidget*>(u.lblLoopDetected), static_cast<QWidget*>(u.Lmidimode)})
        EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
    EXPECT_EQ(u.lvPlaylist->headerItem()->text(3).toStdString(), "Mode / SF2 / SysEx");
}
