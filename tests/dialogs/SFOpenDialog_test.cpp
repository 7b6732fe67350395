// The SoundFont open dialog's preview: the slot's file first, then the file under the cursor,
// nothing for folders and missing files, and no preview at all while the option is off; its
// filters list only the fonts the synthesizer plays.
#include <gtest/gtest.h>

#include <QListView>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <map>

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

TEST_F(SFOpenDialog, ItsSoundfontFiltersListOnlyTheFontsThePlayerPlays) {
    for (const char* name : {"a.sf2", "b.sf3", "c.sfz", "d.sfogg", "e.sf2pack"})
        std::ofstream(Folder.File(name)) << "x";
    Dialog.ShowPreview = false;
    Dialog.setDirectory(QString::fromStdString(Folder.Path.string()));
    const QStringList filters = Dialog.nameFilters();
    std::map<std::string, std::vector<std::string>> listed;
    Run([&] {
        auto* view = Dialog.findChild<QListView*>("listView");
        ASSERT_NE(view, nullptr);
        auto names = [&] {
            std::vector<std::string> found;
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); ++row)
                found.push_back(view->model()->index(row, 0, root).data().toString().toStdString());
            std::sort(found.begin(), found.end());
            return found;
        };
        // The folder is read beside the dialog: every file is there once "All Files" lists them.
        Dialog.selectNameFilter(filters.back());
        ASSERT_TRUE(WaitFor([&] { return names().size() == 5; })) << names().size();
        for (const QString& filter : filters) {
            Dialog.selectNameFilter(filter);
            listed[filter.toStdString()] = names();
        }
    });
    using TNames = std::vector<std::string>;
    EXPECT_EQ(listed, (std::map<std::string, TNames>{
                          {"Soundfonts (*.sf2 *.sf3)", TNames{"a.sf2", "b.sf3"}},
                          {"SF2 Soundfonts (*.sf2)", TNames{"a.sf2"}},
                          {"SF3  Soundfonts (*.sf3)", TNames{"b.sf3"}},
                          {"All Files (*)", TNames{"a.sf2", "b.sf3", "c.sfz", "d.sfogg", "e.sf2pack"}}}));
}
