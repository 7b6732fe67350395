#include "player/MainForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidget>

#include "platform/windows/MMTimer.h"
#include "player/ui_MainForm.h"
#include "tests/QtTestApp.h"
#include "tests/TempFolder.h"

namespace {

struct TFormTest : ::testing::Test {
    TFormTest() { EnsureApplication(); }
    TempFolder Dir;
    TRecordingServices Services;
    std::string Song(const std::string& name) { return Dir.Write(name, std::string("MThd\0\0\0\6", 8)); }
};

} // namespace

TEST_F(TFormTest, ControlsByTheirNamesAndTheCaption) {
    TOrvanelfmMain form(Services, {});
    EXPECT_TRUE(form.windowTitle().startsWith("Orvanel "));
    EXPECT_TRUE(form.windowTitle().endsWith(" (64 bit)"));
    for (const char* name : {"btnPlay", "btnStop", "sbreset", "Panel5", "TimeDisplay", "dur2", "PosDisplay1",
                             "MyTrackBar1", "MyTrackBar2", "KeyTrackBar", "tbVolume", "LedLadder1", "Keys1",
                             "udInst", "Kbvol", "lvPlaylist", "pnlDetails", "pnlJukebox"})
        EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(form.ui->udInst->count(), 128);
    EXPECT_EQ(GMPatchNames.size(), 128u);
    EXPECT_EQ(MainWindowHandle.load(), form.Receiver.Handle());
}

TEST_F(TFormTest, CommandLineFilesFillThePlaylist) {
    std::string a = Song("a.mid"), b = Song("b.mid");
    Dir.Write("notes.txt", std::string("hello"));
    TOrvanelfmMain form(Services, {a, "/play", Dir.File("missing.mid"), Dir.File("notes.txt"), b});
    ASSERT_EQ(form.PlaylistCount(), 2);
    EXPECT_EQ(form.PlaylistFile(0), a);
    EXPECT_EQ(form.PlaylistFile(1), b);
    EXPECT_TRUE(form.FilesGiven);
    EXPECT_EQ(form.ui->lvPlaylist->headerItem()->text(0).toStdString(), "Title  (2 items)");
}

TEST_F(TFormTest, HandOffsInABurstAppendAndALaterOneReplaces) {
    TVirtualMMTimerScope clock; // time moves only when the test says
    std::string a = Song("a.mid"), b = Song("b.mid"), c = Song("c.mid");
    TOrvanelfmMain form(Services, {Song("old.mid")});
    clock.Timer().Advance(5000);
    form.CopyDataMessage(a); // the first hand-off replaces the list
    clock.Timer().Advance(100);
    form.CopyDataMessage(b); // within LoadFileDelay of the last: appended
    ASSERT_EQ(form.PlaylistCount(), 2);
    EXPECT_EQ(form.PlaylistFile(0), a);
    EXPECT_EQ(form.PlaylistFile(1), b);
    clock.Timer().Advance(3000);
    form.CopyDataMessage(c);
    ASSERT_EQ(form.PlaylistCount(), 1);
    EXPECT_EQ(form.PlaylistFile(0), c);
}
