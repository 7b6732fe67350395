// The SoundFont open dialog's preview: the slot's file first, then the file under the cursor,
// nothing for folders and missing files, and no preview at all while the option is off.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTimer>
#include <fstream>

#include "dialogs/SFOpenDialog.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "tests/InstalledFiles.h"
#include "tests/QtTestApp.h"
#include "tests/TempFolder.h"

namespace {

class SFOpenDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        EnsureApplication(); // before the fixture's dialog
        ASSERT_TRUE(LoadBassLibrary(std::string(ORVANEL_BIN_DIR) + "/libbass.so"));
        ASSERT_TRUE(LoadBassMidiLibrary(std::string(ORVANEL_BIN_DIR) + "/libbassmidi.so"));
    }
    static void TearDownTestSuite() {
        UnloadBassMidiLibrary();
        UnloadBassLibrary();
    }
    // Runs the dialog and, once it shows, what the test looks at; then Cancel.
    void Run(const std::function<void()>& whileShown) {
        QTimer::singleShot(0, &Dialog, [&] {
            whileShown();
            Dialog.reject();
        });
        EXPECT_FALSE(Dialog.Execute());
    }
    TSFOpenDialog Dialog;
    TempFolder Folder;
};

} // namespace

TEST_F(SFOpenDialog, ThePreviewShowsTheSlotsFileThenFollowsTheCursor) {
    SKIP_WITHOUT(TimGM6mb);
    Dialog.SetFileName(TimGM6mb);
    Dialog.PreviewFileName = TimGM6mb;
    Run([&] {
        EXPECT_TRUE(Dialog.PreviewPanel->isVisible());
        EXPECT_TRUE(Dialog.FMemo->toPlainText().startsWith("Name: TimGM6mb"));
        EXPECT_TRUE(Dialog.FMemo->toPlainText().contains("\n001.  000:000 = Piano 1\n"));
        Dialog.SelectionChange(QString::fromStdString(Folder.Path.string())); // a folder
        EXPECT_TRUE(Dialog.FMemo->toPlainText().isEmpty());
        Dialog.SelectionChange(QString::fromStdString(Folder.File("gone.sf2")));
        EXPECT_TRUE(Dialog.FMemo->toPlainText().isEmpty());
        Dialog.SelectionChange(QString::fromStdString(TimGM6mb));
        EXPECT_TRUE(Dialog.FMemo->toPlainText().startsWith("Name: TimGM6mb"));
    });
}

TEST_F(SFOpenDialog, WithoutTheOptionThereIsNoPreview) {
    SKIP_WITHOUT(TimGM6mb);
    Dialog.ShowPreview = false;
    Dialog.SetFileName(TimGM6mb);
    Run([&] {
        EXPECT_FALSE(Dialog.PreviewPanel->isVisible());
        Dialog.SelectionChange(QString::fromStdString(TimGM6mb));
        EXPECT_TRUE(Dialog.FMemo->toPlainText().isEmpty());
    });
}
