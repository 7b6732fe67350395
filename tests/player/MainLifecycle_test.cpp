// Tray mode, closing and the shut-down on the real form with the recording desktop services.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <chrono>

#include "core/SettingsStore.h"
#include "dialogs/ScaleForm.h"
#include "dialogs/TXTForm.h"
#include "platform/windows/Registry.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/player/FormTest.h"

namespace {

// A song of 20 seconds: a note, then rest closed by a controller.
std::string LongSong() {
    // The length is given because the data holds zero bytes, the first one at its very start;
    // without it the string would come out empty.
    const std::string track(
        "\x00\xFF\x51\x03\x07\xA1\x20\x00\x90\x3C\x64\x60\x80\x3C\x00\x9E\x00\xB0\x07\x64\x00\xFF\x2F\x00",
        24);
    // The 21 bytes end three bytes into the track's four-byte length, and the line below appends
    // the last one, here 24. This holds only while the track is shorter than 256 bytes.
    std::string smf("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0", 21);
    smf += char(track.size());
    return smf + track;
}

} // namespace

TEST_F(TFormTest, TrayModeHidesEveryWindowAndALeftClickBringsBackExactlyTheOpenOnes) {
    TOrvanelfmMain form(Services, {});
    {
        // Both windows are built on the form and sit in an inner scope, so they are destroyed
        // before it. Only the first is shown, which lets the restore prove that it brings back
        // what was open and not every window it knows.
        TTXTFormWindow lyrics(form, Services);
        TScaleForm scale(form, Services);
        form.show();
        lyrics.show();
        form.ui->MinimizetoTray1->trigger();
        EXPECT_TRUE(Services.TrayShown);
        EXPECT_NE(Services.TrayTip.find("Left click restore/Right click menu"), std::string::npos);
        EXPECT_FALSE(form.isVisible());
        EXPECT_FALSE(lyrics.isVisible());

        Services.TrayClick(TTrayClick::Right); // the desktop's menu; nothing comes back
        EXPECT_FALSE(form.isVisible());
        Services.TrayClick(TTrayClick::Left);
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(lyrics.isVisible());
        EXPECT_FALSE(scale.isVisible()) << "it was not open";
        EXPECT_FALSE(Services.TrayShown);

        // The tray menu's "Restore" does the same.
        form.ui->MinimizetoTray1->trigger();
        form.ui->Restore1->trigger();
        // The tray click is checked at once, but the menu's restore is waited for, so the windows
        // may return after trigger() has ended.
        EXPECT_TRUE(WaitFor([&] { return form.isVisible() && lyrics.isVisible(); }));
        EXPECT_FALSE(Services.TrayShown);
        // A form saves its settings as it is destroyed unless this flag is set.
        form.SkipSettingsSave = true;
    }
}

TEST_F(TFormTest, WithoutATrayThePlayerStaysInView) {
    Services.TrayAvailableAnswer = false;
    TOrvanelfmMain form(Services, {});
    form.show();
    form.ui->MinimizetoTray1->trigger();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(Services.TrayShown);
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text, TOrvanelfmMain::NoTrayText);

    // A "/tray" start too shows the window, and says why.
    TOrvanelfmMain second(Services, {"/traysilent"});
    // The refusal is already known after construction, while the message is awaited only after
    // show(). The count goes to 2 because both forms report to the same Services.
    EXPECT_FALSE(second.StartInTray);
    second.show();
    EXPECT_TRUE(WaitFor([&] { return Services.Boxes.size() == 2; }));
    EXPECT_FALSE(Services.TrayShown);
    form.SkipSettingsSave = second.SkipSettingsSave = true;
}

// A close that arrives while the player is busy waits for the work's end and is then taken.
TEST_F(TFormTest, CloseWaitsWhileBusyAndThenStopsWhereTheSongIs) {
    const std::string song = Dir.Write("long.mid", LongSong());
    TOrvanelfmMain form(Services, {});
    ASSERT_EQ(form.AddFiles(TOrvanelfmMain::TAddSender::Form, {song}), 1);
    form.PlaylistPos = 1;
    ASSERT_TRUE(form.OpenSong(song));
    form.btnPlayClick();
    // Moving away from the start makes a rewind visible: it would leave the position below 480,
    // while a pause keeps it there or later.
    form.Engine.Orvanel1.SetPosition(480);
    form.show();
    Busy = true;
    EXPECT_FALSE(form.close());
    EXPECT_FALSE(form.close()) << "twice, still one close to come";
    // Running events while Busy is still set shows that the postponed close does not slip through
    // early and that the song plays on.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.Engine.Orvanel1.Play());
    Busy = false;
    EXPECT_TRUE(WaitFor([&] { return !form.isVisible(); }));
    EXPECT_FALSE(form.Engine.Orvanel1.Play());
    EXPECT_GE(form.Engine.Orvanel1.Position(), 480) << "a pause, not a rewind";
    form.SkipSettingsSave = true;
}

TEST_F(TFormTest, TheShutDownSavesAndReleasesTheMediaKeysOnlyWhereTheyWereTaken) {
    for (bool keys : {true, false}) {
        {
            // The setting is written before the form exists, because the form decides at its
            // construction whether to take the media keys.
            TRegistry reg(Services.RegistryStore());
            ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, true));
            reg.WriteBool("GlobalMMkeys", keys);
        }
        // The counter is cleared for each round, so it counts only the releases of the form below.
        Services.MediaKeyUnregisters = 0;
        {
            TOrvanelfmMain form(Services, {});
            EXPECT_EQ(bool(Services.MediaKey), keys);
            // The pause is stored divided by 1000: 5000 is read back as 5 and 1000 as 1. The two
            // rounds use different values, so the second cannot pass on what the first one left
            // behind.
            form.Settings.Pause1Tag = keys ? 5000 : 1000;
        }
        // The inner scope has ended, so the form's destructor has run the whole shut-down before
        // these checks.
        EXPECT_EQ(Services.MediaKeyUnregisters, keys ? 1 : 0) << keys;
        EXPECT_FALSE(Services.TrayShown);
        TRegistry reg(Services.RegistryStore());
        ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, false));
        EXPECT_EQ(reg.ReadInteger("PlaylistPause"), keys ? 5 : 1) << "saved at the shut-down";
    }
    // The menu item takes the keys and gives them back at once.
    {
        TOrvanelfmMain form(Services, {});
        // This relies on the last round above, which left the media keys switched off in the
        // registry.
        ASSERT_FALSE(Services.MediaKey);
        form.ui->RegisterGlobalMultimediaKeys1->trigger();
        EXPECT_TRUE(Services.MediaKey);
        form.ui->RegisterGlobalMultimediaKeys1->trigger();
        EXPECT_FALSE(Services.MediaKey);
        // The third click takes the keys again, and the counter is cleared after it, so the single
        // release counted below comes from the shut-down. That release happens although
        // SkipSettingsSave is set: the flag holds back the saving, not the giving back of the
        // keys.
        form.ui->RegisterGlobalMultimediaKeys1->trigger();
        Services.MediaKeyUnregisters = 0;
        form.SkipSettingsSave = true;
    }
    EXPECT_EQ(Services.MediaKeyUnregisters, 1);
    // A reset or a preset says nothing is saved.
    {
        TOrvanelfmMain form(Services, {});
        form.Settings.Pause1Tag = 3000;
        form.SkipSettingsSave = true;
    }
    TRegistry reg(Services.RegistryStore());
    ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, false));
    // Still the 1 from the round without keys; a save by the last form would have made it 3.
    EXPECT_EQ(reg.ReadInteger("PlaylistPause"), 1);
}

TEST_F(TFormTest, ALogOffStopsTheSequencerBeforeItStoresTheSettings) {
    const std::string song = Dir.Write("long.mid", LongSong());
    TOrvanelfmMain form(Services, {});
    ASSERT_EQ(form.AddFiles(TOrvanelfmMain::TAddSender::Form, {song}), 1);
    form.PlaylistPos = 1;
    ASSERT_TRUE(form.OpenSong(song));
    form.btnPlayClick();
    form.Settings.Pause1Tag = 4000;
    form.QueryEndSession(); // the session manager's commit request
    EXPECT_FALSE(form.Engine.Orvanel1.Play());
    // The registry is read while the form is still alive, so the 4 stored for 4000 comes from
    // QueryEndSession and not from the destructor.
    TRegistry reg(Services.RegistryStore());
    ASSERT_TRUE(reg.OpenKey(SettingsRegistryKey, false));
    EXPECT_EQ(reg.ReadInteger("PlaylistPause"), 4);
    form.SkipSettingsSave = true;
}

TEST_F(TFormTest, DuringAHandOffTheTaskbarHearsOfThePlayAfterwards) {
    const std::string song = Dir.Write("long.mid", LongSong());
    TOrvanelfmMain form(Services, {});
    ASSERT_EQ(form.AddFiles(TOrvanelfmMain::TAddSender::Form, {song}), 1);
    form.PlaylistPos = 1;
    ASSERT_TRUE(form.OpenSong(song));
    // Starting the song is not delayed by the hand-off, only the report to the taskbar is.
    // Clearing the flag does not send the report by itself, so the old bitmap is still there until
    // the wait below lets it through.
    HandOffActive = true;
    form.btnPlayClick();
    HandOffActive = false;
    EXPECT_TRUE(form.Engine.Orvanel1.Play());
    EXPECT_NE(Services.Taskbar.ThumbBitmap, 8);
    EXPECT_TRUE(WaitFor([&] { return Services.Taskbar.ThumbBitmap == 8; }));
    EXPECT_EQ(Services.Taskbar.ThumbTip, "Pause");
    EXPECT_EQ(Services.Taskbar.Overlay, "Playing");
    form.SkipSettingsSave = true;
}

TEST_F(TFormTest, MessagesStillQueuedWhenTheShutDownBeginsAreDropped) {
    TOrvanelfmMain form(Services, {});
    // Position 8 differs from the 3 that the message leads to, so a delivered message shows.
    form.ui->udChannel->SetPosition(8);
    form.TearingDown = true;
    PostMessage(form.Receiver.Handle(), WM_REMOTE_COMMAND, 66, 0x0502);
    form.Receiver.ProcessMessages();
    form.TearingDown = false;
    // The second pump runs with the flag off again: a message merely held back by the first would
    // be delivered now and move the channel.
    form.Receiver.ProcessMessages();
    EXPECT_EQ(form.ui->udChannel->Position(), 8) << "dropped, not kept for later";
    // The same message again, as a control: it does move the channel from 8 to 3, so the unchanged
    // position above was due to the drop and not to a message without effect.
    PostMessage(form.Receiver.Handle(), WM_REMOTE_COMMAND, 66, 0x0502);
    form.Receiver.ProcessMessages();
    EXPECT_EQ(form.ui->udChannel->Position(), 3);
    form.SkipSettingsSave = true;
}
