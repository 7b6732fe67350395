// One player per user, in the real program: while a song's companion SysEx file is still being
// sent, a close or a stop signal ends the player at once with its settings written and a start
// meanwhile is a player of its own; a path that is no song goes to the running player, which
// says why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/SmfBytes.h"
#include "tests/journeys/Journey.h"

namespace {

using namespace std::chrono_literals;
using journey::Clock;
using journey::WaitUntil;

using journey::SecondsSince;

std::string Song(const TempFolder& dir, const std::string& name) {
    using namespace smf;
    Bytes body = Cat({Tempo(0), {0x00, 0xC0, 0}});
    for (int beat = 0; beat < 60; ++beat) body = Cat({body, NoteOn(0, 0, 60), NoteOn(480, 0, 60, 0)});
    return dir.Write(name, Smf(0, 480, {Track(Cat({body, EndOfTrackEvent}))}));
}

class TOnePlayerJourney : public journey::TJourney {
protected:
    void Configure(const std::filesystem::path&) override {
        WriteIni("[Settings]\nKey Velocity=99\n");
        // 4 MB of SysEx beside the song: at the start-up play's 5 ms after each 512-byte chunk,
        // more than 40 s of sending.
        std::ofstream out(Dir.File("a.syx"), std::ios::binary);
        std::string message(4096, '\x11');
        message.front() = '\xF0';
        message.back() = '\xF7';
        for (int i = 0; i < 1024; ++i) out << message;
    }
    // The player, its song's SysEx file going out (the song's title shows as the send begins).
    void LaunchSending() {
        ASSERT_TRUE(Launch({Song(Dir, "a.mid")})) << Log();
        ASSERT_FALSE(WaitForWindow("^Orvanel - a\\.mid$").empty()) << "the song did not load\n" << Log();
        ASSERT_TRUE(Windows("^Orvanel$").empty()) << "a box is up\n" << Log();
    }
    // timed: nothing else runs meanwhile, so the end's own time is measured.
    void ExpectEndedWithItsSettings(Clock::time_point asked, const std::string& how, bool timed = true) {
        ASSERT_TRUE(WaitForExit(60s)) << "still running 60 s after " << how << "\n" << Log();
        const double took = SecondsSince(asked);
        std::printf("ended %.1f s after %s\n", took, how.c_str());
        // Minutes before; a loaded machine with a sanitizer build ends in a few seconds.
        if (timed) {
            EXPECT_LT(took, 10.0) << how;
        }
        EXPECT_EQ(ExitStatus, 0) << Log();
        EXPECT_NE(ReadIni().find("a.mid"), std::string::npos) << "the settings were not written\n"
                                                              << ReadIni();
    }
    // A start beside the program, as a user's second start; its output goes to the log.
    bool StartAnother(TChild& child, const std::string& file) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        const bool started = child.Start({"sh", "-c", "exec \"$0\" \"$@\" >>\"" + Dir.File("log") + "\" 2>&1",
                                          (Program / "Orvanel").string(), file});
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return started;
    }
};

TEST_F(TOnePlayerJourney, ACloseOrAStopSignalDuringTheSendEndsThePlayerWithItsSettings) {
    for (const std::string how : {"Escape", "SIGTERM"}) {
        SCOPED_TRACE(how);
        ASSERT_NO_FATAL_FAILURE(LaunchSending());
        const auto asked = Clock::now();
        if (how == "Escape")
            Key({"Escape"}); // "Esc to Quit"
        else
            Player.Stop(SIGTERM);
        ASSERT_NO_FATAL_FAILURE(ExpectEndedWithItsSettings(asked, how));
    }
}

// The second start comes the moment the closed player lets go of the one-player lock, while it
// still ends: it is a player of its own, and the one that later starts hand their songs to.
TEST_F(TOnePlayerJourney, AStartWhileThePlayerEndsOpensItsOwnWindowThatTakesTheNextHandOff) {
    ASSERT_NO_FATAL_FAILURE(LaunchSending());
    const std::string lock = Dir.File("run") + "/orvanel.lock";
    const int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "the player holds the lock";
    const auto asked = Clock::now();
    Key({"Escape"});
    const bool released = WaitUntil(
        [&] {
            for (int i = 0; i < 50; ++i) {
                if (flock(fd, LOCK_EX | LOCK_NB) == 0) return flock(fd, LOCK_UN) == 0;
                std::this_thread::sleep_for(1ms);
            }
            return false;
        },
        30s);
    close(fd);
    ASSERT_TRUE(released) << "the closed player kept its lock\n" << Log();
    TChild second;
    ASSERT_TRUE(StartAnother(second, Song(Dir, "b.mid")));
    std::printf("the second start came %s the first had ended\n", Running() ? "before" : "after");

    EXPECT_FALSE(WaitForWindow("^Orvanel - b\\.mid$").empty()) << "no window of its own\n" << Log();
    ExpectEndedWithItsSettings(asked, "the close, beside the second start", false);
    TChild third;
    ASSERT_TRUE(StartAnother(third, Song(Dir, "c.mid")));
    EXPECT_EQ(third.WaitUpTo(120s), 0) << "the third start did not hand its song over\n" << Log();
    EXPECT_FALSE(WaitForWindow("^Orvanel - c\\.mid$").empty()) << "the second player did not take it\n"
                                                               << Log();
    second.Stop(SIGTERM);
    EXPECT_EQ(second.WaitUpTo(60s), 0) << Log();
}

// A second start with a path that names nothing, or a file that is no song: the running player
// takes it and says why in one box; no second player opens.
TEST_F(TOnePlayerJourney, APathThatIsNoSongGoesToTheRunningPlayerWhichSaysWhy) {
    ASSERT_TRUE(Launch()) << Log();
    const std::string broken = Dir.Write("broken.mid", std::string(4096, '\x5A'));
    for (const std::string& path : {Dir.File("gone.mid"), broken}) {
        SCOPED_TRACE(path);
        TChild second;
        ASSERT_TRUE(StartAnother(second, path));
        EXPECT_EQ(second.WaitUpTo(120s), 0) << "it did not hand the path over\n" << Log();
        const std::string box = WaitForWindow("^Orvanel$", 120s);
        ASSERT_FALSE(box.empty()) << "nothing said\n" << Log();
        Key({"Return"}, box);
        EXPECT_TRUE(WaitUntil([&] { return Windows("^Orvanel$").empty(); }, 30s)) << "the box stayed";
        EXPECT_EQ(Windows("^Orvanel ").size(), 1u) << "a second player window";
        EXPECT_TRUE(Running()) << Log();
    }
}

} // namespace
