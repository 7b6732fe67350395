#include "player/MainForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidget>
#include <filesystem>

#include "platform/windows/MMTimer.h"
#include "platform/winmm/MidiOut.h"
#include "player/Reg2Ini.h"
#include "player/ui_MainForm.h"
#include "tests/QtTestApp.h"
#include "tests/TempFolder.h"

namespace {

struct TFormTest : ::testing::Test {
    TFormTest() {
        EnsureApplication();
        ProgramFolder = Dir.Path.string() + "/"; // no "Orvanel.ini" there: the registry store
        Loopback = std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth A"});
        SetMidiOutBackend(Loopback);
        UseBassMidi = 0;
    }
    ~TFormTest() override {
        SetMidiOutBackend(nullptr);
        ProgramFolder.clear();
    }
    TempFolder Dir;
    std::shared_ptr<TLoopbackMidiOut> Loopback;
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

TEST_F(TFormTest, SettingsComeBackAfterAClose) {
    {
        TOrvanelfmMain form(Services, {});
        form.KeyVelocity = 77;
        form.LoadFileDelay = 1234;
        ASSERT_TRUE(form.SaveSettings());
    }
    TOrvanelfmMain again(Services, {});
    EXPECT_EQ(again.KeyVelocity, 77);
    EXPECT_EQ(again.LoadFileDelay, 1234u);
    EXPECT_EQ(again.ui->Keys1->KeyVelocity, 77);
}

TEST_F(TFormTest, TheLastPlaylistComesBackWithoutPlaying) {
    std::string a = Song("a.mid"), b = Song("b.mid");
    {
        TOrvanelfmMain form(Services, {a, b});
        form.PlaylistPos = 2;
        ASSERT_TRUE(form.SaveSettings());
    }
    std::filesystem::remove(a);
    TOrvanelfmMain again(Services, {});
    ASSERT_EQ(again.PlaylistCount(), 1); // the missing file is left out
    EXPECT_TRUE(again.ListRestored);
    EXPECT_FALSE(again.AutoPlayNow); // a restored list plays only with /play
    EXPECT_EQ(again.PlaylistPos, 0); // item 2 is gone: the next advance starts at the first
}

TEST_F(TFormTest, NoMidiPortAtAllIsSaidOnce) {
    SetMidiOutBackend(std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{}));
    TOrvanelfmMain form(Services, {});
    EXPECT_TRUE(Services.Boxes.empty()); // not before the window is up
    form.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text, "Unable to Open MIDI Port. Choose a free Port in the settings.");
    EXPECT_FALSE(form.MOut1.Active());
    Services.Boxes.clear();
    SetMidiOutBackend(Loopback);
    TOrvanelfmMain withPort(Services, {});
    withPort.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Services.Boxes.empty()) << Services.Boxes[0].Text;
    EXPECT_TRUE(withPort.MOut1.Active());
}
