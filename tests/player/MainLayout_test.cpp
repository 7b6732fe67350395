// The form's controls: a control whose behaviour is not built yet is disabled, never a live
// control that does nothing.
#include <gtest/gtest.h>

#include <QToolButton>
#include <set>

#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/player/FormTest.h"

TEST_F(TFormTest, OnlyTheButtonsThatActAreEnabled) {
    TOrvanelfmMain form(Services, {});
    const std::set<std::string> acting = {"btnStop",    "btnPlay",      "btnPrevSong", "btnNextSong",
                                          "btnShuffle", "btnRepeatOne", "btnMainMenu"};
    for (QToolButton* b : form.findChildren<QToolButton*>()) {
        if (b->objectName().isEmpty() || b->objectName().startsWith("qt_")) continue;
        EXPECT_EQ(b->isEnabled(), acting.count(b->objectName().toStdString()) > 0)
            << b->objectName().toStdString();
    }
    for (QWidget* w :
         {static_cast<QWidget*>(form.ui->MyTrackBar1), static_cast<QWidget*>(form.ui->MyTrackBar2),
          static_cast<QWidget*>(form.ui->KeyTrackBar), static_cast<QWidget*>(form.ui->Kbvol)})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();

    // Shuffle and Repeat One act: each switches the other off, and the sequencer repeats.
    form.ui->btnRepeatOne->click();
    EXPECT_TRUE(form.ui->btnRepeatOne->isChecked());
    EXPECT_TRUE(form.Orvanel1.RepeatOne);
    form.ui->btnShuffle->click();
    EXPECT_TRUE(form.ui->btnShuffle->isChecked());
    EXPECT_TRUE(form.Settings.Shuffle1);
    EXPECT_FALSE(form.ui->btnRepeatOne->isChecked());
    EXPECT_FALSE(form.Orvanel1.RepeatOne);
}
