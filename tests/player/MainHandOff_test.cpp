// The running player's side of the hand-off: what a handed file does to the playlist, senders
// that send nothing, the message loop during a hand-off, and "/tray" beside a running player.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/SingleInstance.h"
#include "platform/windows/MMTimer.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/ScopedValue.h"
#include "tests/player/FormTest.h"

namespace {

// A peer that connects and sends nothing; through the folder's descriptor, so a deep TMPDIR
// does not make the address too long.
int SilentPeer(const std::string& socketPath) {
    const std::filesystem::path path(socketPath);
    const int folder = open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::string address = "/proc/self/fd/" + std::to_string(folder) + "/" + path.filename().string();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, address.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(folder);
    return fd;
}

template <typename Done> void ProcessEventsUntil(Done done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

TEST_F(TFormTest, AHandedPlaylistFileReplacesTheListWithItsSongsAndARefusedPathKeepsIt) {
    TVirtualMMTimerScope clock;
    std::string a = Song("a.mid"), b = Song("b.mid"), old = Song("old.mid");
    std::string list = Dir.Write("list.mpl", a + "\n" + Dir.File("gone.mid") + "\r\n" + b + "\n");
    std::string notes = Dir.Write("notes.txt", std::string("hello"));
    TOrvanelfmMain form(Services, {old});
    clock.Timer().Advance(5000);
    form.CopyDataMessage(list);
    ASSERT_EQ(form.PlaylistCount(), 2);
    EXPECT_EQ(form.PlaylistFile(0), a);
    EXPECT_EQ(form.PlaylistFile(1), b);
    // Nothing to add: neither a refused file nor an empty playlist file empties the list, and a
    // path that is no song says why, once.
    form.show();
    QCoreApplication::processEvents();
    Services.Boxes.clear();
    const struct {
        std::string Path, Why;
    } refusals[] = {
        {notes, "It is not a MIDI file."},
        {Dir.Write("empty.mpl", std::string()), ""},
        {Dir.File("gone.mid"), "No such file or directory"},
    };
    for (const auto& refused : refusals) {
        clock.Timer().Advance(5000);
        form.CopyDataMessage(refused.Path);
        ASSERT_EQ(form.PlaylistCount(), 2) << refused.Path;
        EXPECT_EQ(form.PlaylistFile(0), a);
        if (refused.Why.empty()) {
            EXPECT_TRUE(Services.Boxes.empty()) << Services.Boxes[0].Text;
            continue;
        }
        ASSERT_EQ(Services.Boxes.size(), 1u) << refused.Path;
        EXPECT_EQ(Services.Boxes[0].Text, "Unable to open " + refused.Path + "\r\n" + refused.Why);
        Services.Boxes.clear();
    }
}

// Once the player has begun to end, a sender gets no yes: it starts a player of its own, which
// finds the lock free.
TEST_F(TFormTest, AnEndingPlayerTakesNoHandOffAndTheNextStartIsTheFirst) {
    TSingleInstance first(Dir.Path.string());
    ASSERT_TRUE(first.Acquire());
    TOrvanelfmMain form(Services, {Song("old.mid")});
    form.ListenForHandOffs(first);
    form.BeginEnd();
    const std::string song = Song("new.mid");
    std::atomic<bool> done{false};
    int answer = -1;
    std::thread sender([&] {
        TSingleInstance second(Dir.Path.string());
        answer = second.HandOff(song, 2000, 10) ? 1 : second.Acquire() && second.IsFirst() ? 0 : 2;
        done = true;
    });
    ProcessEventsUntil([&] { return done.load(); });
    sender.join();
    EXPECT_EQ(answer, 0) << "1: handed to the ending player; 2: not the first";
    EXPECT_EQ(form.PlaylistCount(), 1);
    form.SkipSettingsSave = true;
}

TEST_F(TFormTest, SilentPeersNeitherHoldTheWindowNorARealSender) {
    std::string handed = Song("handed.mid");
    TSingleInstance first(Dir.Path.string());
    ASSERT_TRUE(first.Acquire());
    TOrvanelfmMain form(Services, {Song("old.mid")});
    form.ListenForHandOffs(first);
    // More peers that connect and send nothing than are read at once, then a real start with a
    // file; they all fit in the socket's queue, so none of these connects waits.
    std::vector<int> silent(80);
    for (int& fd : silent) fd = SilentPeer(first.SocketPath());
    std::atomic<bool> done{false}, taken{false};
    std::thread sender([&] {
        TSingleInstance second(Dir.Path.string());
        taken = !second.Acquire() && second.HandOff(handed); // the real sender's own wait
        done = true;
    });
    ProcessEventsUntil([&] { return done.load(); });
    sender.join();
    EXPECT_TRUE(taken) << "answered within its wait: no second player";
    ProcessEventsUntil([&] { return form.PlaylistFile(0) == handed; });
    ASSERT_EQ(form.PlaylistCount(), 1);
    EXPECT_EQ(form.PlaylistFile(0), handed);
    // Every peer is answered in the end: a silent one is refused once its time is up or a
    // newcomer takes its place.
    for (int fd : silent) {
        uint8_t reply = 0xFF;
        ProcessEventsUntil([&] { return recv(fd, &reply, 1, MSG_DONTWAIT) == 1; });
        EXPECT_EQ(reply, 0);
        close(fd);
    }
}

TEST_F(TFormTest, PumpsOfTheMessageLoopReturnAtOnceDuringAHandOff) {
    TOrvanelfmMain form(Services, {});
    bool ran = false;
    QMetaObject::invokeMethod(
        &form, [&] { ran = true; }, Qt::QueuedConnection);
    {
        TScopedValue active(HandOffActive, true);
        form.PumpMessages(30);
        TOrvanelfmMain::ProcessMessages();
        EXPECT_FALSE(ran) << "nothing runs in the middle of a hand-off";
    }
    TOrvanelfmMain::ProcessMessages();
    EXPECT_TRUE(ran);
}

TEST_F(TFormTest, TrayBesideARunningPlayerAsksFirst) {
    {
        TOrvanelfmMain alone(Services, {"/tray"});
        EXPECT_TRUE(alone.StartInTray); // no other player: no question
        EXPECT_TRUE(Services.TrayShown);
        EXPECT_TRUE(Services.Boxes.empty());
    }
    TScopedValue other(OtherInstanceWindow, true);
    Services.Answers = {TBoxAnswer::No, TBoxAnswer::Yes};
    TOrvanelfmMain declined(Services, {"-TRAY"});
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text,
              "An instance of Orvanel is already loaded to system tray.\r\nDo you still "
              "want to load another instance to system tray? ");
    EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Warning);
    EXPECT_EQ(Services.QuestionCaptions[0], "Orvanel - Warning");
    EXPECT_FALSE(declined.StartInTray);
    EXPECT_FALSE(Services.TrayShown);
    TOrvanelfmMain accepted(Services, {"/tray"});
    EXPECT_EQ(Services.Boxes.size(), 2u);
    EXPECT_TRUE(accepted.StartInTray);
    EXPECT_TRUE(Services.TrayShown);
}

TEST_F(TFormTest, ThePlaylistLimitIsSaidOnceTheWindowIsUp) {
    std::string song = Song("a.mid");
    std::string lines;
    for (int i = 0; i <= TOrvanelfmMain::MaxPlaylistItems; ++i) lines += song + "\n";
    TOrvanelfmMain form(Services, {Dir.Write("many.mpl", lines)});
    EXPECT_EQ(form.PlaylistCount(), TOrvanelfmMain::MaxPlaylistItems);
    EXPECT_TRUE(Services.Boxes.empty()) << "no box before the window exists";
    form.show();
    ProcessEventsUntil([&] { return !Services.Boxes.empty(); });
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text,
              "There are too many items on the PlayList.\r\nNo more files can be added.");
}
