/*
 * Tests a file list box and a folder picker against real files in a temporary folder. The fixture
 * fills that folder before a test body runs, and the tests then set folder, mask, file types or
 * selection and compare the listed texts or the reported state with what the folder holds. The
 * picker blocks while its dialog is open, so its answer is queued before the call and runs inside
 * it. The picker's options come back through the global ExportFolderOptions, which each picker
 * call here sets anew.
 */
#include "controls/FileCtrl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <filesystem>

#include "tests/TempFolder.h"
#include "tests/controls/ControlsTestApp.h"

namespace {

struct TApplication {
    TApplication() { EnsureApplication(); }
};

// App is declared first because members are built in order, so the application exists before a
// test body makes a widget.
struct TFileListTest : ::testing::Test {
    TApplication App;
    TempFolder Dir;
    TFileListTest() {
        // The names differ in letter case, extension, leading dot and kind, so each filter drops a
        // different entry.
        Dir.Write("a.syx", std::string("x"));
        Dir.Write("B.SYX", std::string("x"));
        Dir.Write("b.txt", std::string("x"));
        Dir.Write(".hidden.syx", std::string("x"));
        std::filesystem::create_directory(Dir.Path / "x");
    }
    std::vector<std::string> Items(const TFileListBox& box) {
        std::vector<std::string> names;
        for (int i = 0; i < box.count(); ++i) names.push_back(box.item(i)->text().toStdString());
        return names;
    }
};

using Names = std::vector<std::string>;

} // namespace

TEST_F(TFileListTest, MasksTypesAndSorting) {
    TFileListBox box;
    box.SetListedFolder(Dir.Path.string());
    // Sorting ignores case: by byte value "B.SYX" would come before "a.syx". The dot file and the
    // folder are left out by default.
    EXPECT_EQ(Items(box), (Names{"a.syx", "B.SYX", "b.txt"}));
    box.SetMask("*.syx");
    EXPECT_EQ(Items(box), (Names{"a.syx", "B.SYX"}));
    box.SetMask("*.txt;*.syx");
    EXPECT_EQ(Items(box), (Names{"a.syx", "B.SYX", "b.txt"}));
    box.SetMask("*.*");
    box.SetFileType({ftNormal, ftDirectory});
    EXPECT_EQ(Items(box), (Names{"[x]", "a.syx", "B.SYX", "b.txt"}));
    box.SetFileType({ftNormal, ftHidden});
    EXPECT_EQ(Items(box), (Names{".hidden.syx", "a.syx", "B.SYX", "b.txt"}));
    box.SetFileType({ftDirectory}); // without ftNormal only entries sharing an attribute
    EXPECT_EQ(Items(box), (Names{"[x]"}));
}

TEST_F(TFileListTest, ListsByAbsolutePathAndLeavesTheCurrentFolderAlone) {
    // get_current_dir_name allocates its result, so both strings are freed at the end.
    char* before = get_current_dir_name();
    TFileListBox box;
    box.SetListedFolder(Dir.Path.string());
    box.OpenFilePath("x");
    EXPECT_EQ(box.ListedFolder(), (Dir.Path / "x").string());
    // A folder is accepted in the bracketed form the list shows as well as by its plain name.
    box.OpenFilePath("[..]");
    EXPECT_EQ(box.ListedFolder(), Dir.Path.string());
    char* after = get_current_dir_name();
    EXPECT_STREQ(before, after);
    free(before);
    free(after);
}

TEST_F(TFileListTest, SelectionByFullPathMasksAndMissingFolders) {
    TFileListBox box;
    QLineEdit edit;
    box.SetFileEdit(&edit);
    int changes = 0;
    box.OnChange = [&](QWidget*) { ++changes; };
    box.OpenFilePath((Dir.Path / "b.txt").string());
    EXPECT_EQ(box.ListedFolder(), Dir.Path.string());
    EXPECT_EQ(box.SelectedFile(), "b.txt");
    EXPECT_EQ(box.FileName(), (Dir.Path / "b.txt").string());
    EXPECT_EQ(edit.text().toStdString(), "b.txt");
    EXPECT_GT(changes, 0);

    box.OpenFilePath((Dir.Path / "*.syx").string());
    EXPECT_EQ(box.Mask(), "*.syx");
    EXPECT_EQ(edit.text().toStdString(), "*.syx"); // nothing selected: the mask

    // An existing file the mask hides becomes the mask and is selected.
    box.OpenFilePath((Dir.Path / "b.txt").string());
    EXPECT_EQ(box.Mask(), "b.txt");
    EXPECT_EQ(box.SelectedFile(), "b.txt");

    // Both failing calls must throw and still leave the box on the folder it had.
    std::string listed = box.ListedFolder();
    EXPECT_THROW(box.OpenFilePath((Dir.Path / "gone" / "a.syx").string()), EInOutError);
    EXPECT_THROW(box.SetListedFolder((Dir.Path / "gone").string()), EInOutError);
    EXPECT_EQ(box.ListedFolder(), listed);
    box.OpenFilePath((Dir.Path / "nothing.syx").string()); // names no file: ignored
    EXPECT_EQ(box.ListedFolder(), listed);
}

// Names that several patterns match are listed once; a link counts as what it leads to; masks
// other than "*.ext" go through the full pattern match.
TEST_F(TFileListTest, EachNameOnceAndLinksAsTheirTargets) {
    // "toX" leads to a folder and so gets brackets, while "c.syx" leads to "b.txt" but is listed
    // and matched by its own name. "a.syx" fits all three patterns of the first mask, yet appears
    // once.
    std::filesystem::create_directory_symlink(Dir.Path / "x", Dir.Path / "toX");
    std::filesystem::create_symlink(Dir.Path / "b.txt", Dir.Path / "c.syx");
    TFileListBox box;
    box.SetListedFolder(Dir.Path.string());
    box.SetFileType({ftNormal, ftDirectory});
    box.SetMask("*.syx;*.*;a*");
    EXPECT_EQ(Items(box), (Names{"[toX]", "[x]", "a.syx", "B.SYX", "b.txt", "c.syx"}));
    box.SetMask("?.SY[XZ]");
    EXPECT_EQ(Items(box), (Names{"a.syx", "B.SYX", "c.syx"}));
}

// As the list box the control stands for, a name is found without regard to case, the exact one
// first (Linux names may differ in case alone); a name not listed leaves nothing selected.
TEST_F(TFileListTest, SelectingANameFindsItAsTheListDoes) {
    Dir.Write("b.syx", std::string("x"));
    TFileListBox box;
    box.SetListedFolder(Dir.Path.string());
    int changes = 0;
    box.OnChange = [&](QWidget*) { ++changes; };
    box.SetSelectedFile("b.syx");
    EXPECT_EQ(box.SelectedFile(), "b.syx");
    box.SetSelectedFile("B.SYX");
    EXPECT_EQ(box.SelectedFile(), "B.SYX");
    // No file has this exact spelling, so the search falls back to "a.syx".
    box.SetSelectedFile("A.Syx");
    EXPECT_EQ(box.SelectedFile(), "a.syx");
    EXPECT_EQ(changes, 3);
    box.SetSelectedFile("missing.syx");
    EXPECT_EQ(box.SelectedFile(), "");
    EXPECT_EQ(box.currentRow(), -1);
    // Losing the selection counts as a change too: three selections and one clearing make 4.
    EXPECT_EQ(changes, 4);
}

TEST_F(TFileListTest, AFontSetAfterCreationSetsTheItemHeight) {
    TFileListBox box;
    box.SetListedFolder(Dir.Path.string());
    box.show();
    QFont big = box.font();
    big.setPixelSize(30);
    box.setFont(big);
    EXPECT_EQ(box.ItemHeight(), QFontMetrics(big).height());
    // The distance between the tops of two neighbouring rows is the height really laid out,
    // measured after pending events have run.
    QApplication::processEvents();
    EXPECT_EQ(box.visualItemRect(box.item(1)).top() - box.visualItemRect(box.item(0)).top(),
              box.ItemHeight());
}

TEST_F(TFileListTest, GlyphsSetTheItemHeight) {
    TFileListBox box;
    box.SetShowGlyphs(true);
    EXPECT_GE(box.ItemHeight(), 16);
    EXPECT_TRUE(IsExistingDirectory(Dir.Path.string()));
    EXPECT_FALSE(IsExistingDirectory((Dir.Path / "a.syx").string()));
    EXPECT_FALSE(IsExistingDirectory(""));
}

namespace {

// Answers the folder dialog that BrowseForFolder is about to show.
void AnswerFolderDialog(std::function<void(QFileDialog&)> answer) {
    // The zero timer fires only once an event loop runs, here the dialog's own. The answer is
    // captured by copy because this function has returned by then; whatever the answer itself
    // refers to must outlive the picker call.
    QTimer::singleShot(0, [answer] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return answer(*d);
        ADD_FAILURE() << "no folder dialog";
    });
}

} // namespace

TEST_F(TFileListTest, FolderPickerReadsItsOptionsAtOk) {
    std::string folder;
    AnswerFolderDialog([&](QFileDialog& d) {
        d.selectFile((Dir.Path / "x").string().c_str());
        d.findChild<QCheckBox*>("ExportSolosOnly")->setChecked(true); // the last thing done
        d.findChild<QCheckBox*>("AddOriginalPath")->setChecked(false);
        // QFileDialog makes accept protected; through the QDialog base it is public, and the
        // virtual call still reaches the file dialog's version.
        static_cast<QDialog&>(d).accept();
    });
    ASSERT_TRUE(
        BrowseForFolder("Make sure folder is empty and writeable!", "", Dir.Path.string(), folder, true));
    EXPECT_EQ(folder.back(), '/');
    // Only the solo box is ticked, which gives 1; reading the boxes before OK would miss the
    // change made last.
    EXPECT_EQ(ExportFolderOptions, 1);

    // With false as the last argument the dialog has no option boxes. The folder and options still
    // hold the first call's results, so the checks below show that cancelling clears both.
    AnswerFolderDialog([&](QFileDialog& d) {
        EXPECT_EQ(d.findChild<QCheckBox*>("ExportSolosOnly"), nullptr);
        static_cast<QDialog&>(d).reject();
    });
    EXPECT_FALSE(BrowseForFolder("Select folder", "", Dir.Path.string(), folder, false));
    EXPECT_EQ(folder, "");
    EXPECT_EQ(ExportFolderOptions, 0);
}
