/*
 * Checks that a second start of the player finds the first one and passes its song path to it,
 * from the record's bytes up to two processes talking over a socket. The usual path is Acquire on
 * one TSingleInstance, then poll on its ListenHandle and Accept in a thread, while another
 * instance calls HandOff and waits for the Reply. The thread borrows the first instance by
 * reference, so it is joined before the test ends. Instances meet through the folder they are
 * given, and a fresh TempFolder keeps the tests apart.
 */
#include "core/SingleInstance.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/TempFolder.h"

namespace {

// Runs fn in a child process (a real second start) and gives its exit code.
template <typename Fn> int InChild(Fn fn) {
    pid_t pid = fork();
    // _exit skips exit handlers and the destructors of objects copied from the parent, so the
    // child does not remove the parent's TempFolder. Locals of fn itself are still destroyed when
    // it returns.
    if (pid == 0) _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(HandOffRecord, IdentifierPayloadSizeAndTerminator) {
    auto r = MakeHandOffRecord("/music/a.mid");
    // A 12-byte header comes first, then the path with its 0. The identifier 888 is stored low
    // byte first: 888 = 3 * 256 + 120, so r[0] is 120 and r[1] is 3.
    ASSERT_EQ(r.size(), 12u + 13u);
    EXPECT_EQ(r[0], 888 & 0xFF);
    EXPECT_EQ(r[1], 888 >> 8);
    EXPECT_EQ(r[8], 13); // 12 bytes of path and its 0
    EXPECT_EQ(r.back(), 0);
    const uint8_t noZero[] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(HandOffPath(noZero, 3), "abc"); // no 0 within the size: the path ends at the size
    const uint8_t early[] = {'a', 0, 'c', 0};
    EXPECT_EQ(HandOffPath(early, 4), "a");
}

TEST(HandOffArgument, OnePathWhetherOrNotItIsASongMadeAbsoluteAndNoSwitch) {
    TempFolder dir;
    // The explicit length keeps the 0 byte; the literal alone would give a string of 4 bytes.
    std::string file = dir.Write("song.mid", std::string("MThd\0", 5));
    std::string link = dir.File("link.mid");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    std::string dangling = dir.File("dangling.mid");
    ASSERT_EQ(symlink(dir.File("gone.mid").c_str(), dangling.c_str()), 0);
    // The running player takes each of these and says why it cannot play one.
    for (const std::string& path : {file, link, dangling, dir.File("gone.mid"), dir.Path.string()})
        EXPECT_EQ(HandOffArgument({path}), path);
    // A switch gives no hand-off even when a file stands before it, and upper case makes no
    // difference.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {file, "/play"}, {"/tray"}, {"-PLAY"}, {"/help"}, {"--version"}, {}})
        EXPECT_EQ(HandOffArgument(args), std::nullopt) << (args.empty() ? "none" : args[0]);

    // The working directory belongs to the whole process, so it is put back for later tests. The
    // returned string is malloc'ed, hence the free.
    char* old = get_current_dir_name();
    ASSERT_EQ(chdir(dir.Path.c_str()), 0);
    EXPECT_EQ(HandOffArgument({"./song.mid"}), file);
    EXPECT_EQ(HandOffArgument({"gone.mid"}), dir.File("gone.mid"));
    ASSERT_EQ(chdir(old), 0);
    free(old);
}

TEST(SingleInstance, SecondStartHandsItsFileToTheFirst) {
    TempFolder dir;
    TSingleInstance first(dir.Path.string());
    ASSERT_TRUE(first.Acquire());
    EXPECT_TRUE(first.IsFirst());

    std::thread receiver([&] {
        pollfd p{first.ListenHandle(), POLLIN, 0};
        // The wait is bounded, so a sender that never connects fails the test after 20 seconds
        // instead of blocking it in Accept. A failed ASSERT here leaves only the thread's lambda.
        ASSERT_EQ(poll(&p, 1, 20000), 1);
        auto request = first.Accept();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->Id, HandOffId);
        EXPECT_EQ(request->Path, "/music/song.mid");
        request->Reply(1);
    });
    int code = InChild([&] {
        TSingleInstance second(dir.Path.string());
        if (second.Acquire()) return 2; // must not become a player of its own
        return second.HandOff("/music/song.mid") ? 0 : 1;
    });
    receiver.join();
    EXPECT_EQ(code, 0);
}

TEST(SingleInstance, ARefusalOrNoReplyInTimeMeansNotTaken) {
    TempFolder dir;
    TSingleInstance first(dir.Path.string());
    ASSERT_TRUE(first.Acquire());
    // Both instances live in one process here, so the lock must tell them apart; one owned by the
    // process as a whole would let the second Acquire through.
    TSingleInstance second(dir.Path.string());
    EXPECT_FALSE(second.Acquire());

    std::thread refuser([&] {
        pollfd p{first.ListenHandle(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1);
        auto r = first.Accept();
        ASSERT_TRUE(r);
        r->Reply(0);
    });
    // The long wait makes the refusal, not a timeout, the reason for false.
    EXPECT_FALSE(second.HandOff("/music/other.mid", 20000));
    refuser.join();
    // Nobody accepts now: the listener's backlog takes the connection, no reply ever comes.
    EXPECT_FALSE(second.HandOff("/music/song.mid", 200));
}

TEST(SingleInstance, NoListenerAfterTheRetryMeansStartAlone) {
    TempFolder dir;
    TSingleInstance alone(dir.Path.string());
    EXPECT_FALSE(alone.HandOff("/music/song.mid", 200, 10));
}

TEST(SingleInstance, TheLockIsFreedWithItsHolderAndAStaleSocketReplaced) {
    TempFolder dir;
    int code = InChild([&] {
        // A local object would be destroyed when the lambda returns. Leaked, it leaves only the
        // end of the process to free the lock, and its socket file stays behind for the next
        // start.
        auto* leaked = new TSingleInstance(dir.Path.string()); // dies without its destructor
        return leaked->Acquire() ? 0 : 1;
    });
    ASSERT_EQ(code, 0);
    TSingleInstance next(dir.Path.string());
    EXPECT_TRUE(next.Acquire());
    EXPECT_GE(next.ListenHandle(), 0);
}

// The next start after a player began to end is a player of its own, not a hand-off to it.
TEST(SingleInstance, AReleasedPlayerIsNoLongerFoundAndTheNextStartIsTheFirst) {
    TempFolder dir;
    TSingleInstance ending(dir.Path.string());
    ASSERT_TRUE(ending.Acquire());
    ending.Release();
    EXPECT_FALSE(ending.IsFirst());
    TSingleInstance next(dir.Path.string());
    // Asked before next acquires, since after that next would itself be the listener in this
    // folder.
    EXPECT_FALSE(next.HandOff("/music/song.mid", 200, 10));
    EXPECT_TRUE(next.Acquire());
    EXPECT_TRUE(next.IsFirst());
}

// A folder so deep that the socket's path passes what a socket address holds still takes
// hand-offs.
TEST(SingleInstance, ASocketPathTooLongForAnAddressStillHandsOff) {
    TempFolder dir;
    std::filesystem::path deep = dir.Path;
    while (deep.string().size() < 200) deep /= "a-folder-a-few-levels-deep";
    std::filesystem::create_directories(deep);
    TSingleInstance first(deep.string());
    // A Linux socket address has 108 bytes for the path, so 107 characters and the closing 0 are
    // the most that fit.
    ASSERT_GT(first.SocketPath().size(), 107u);
    ASSERT_TRUE(first.Acquire());
    // Acquire also returns true for a start that has to run alone, so IsFirst is what proves that
    // the lock and the listener are held.
    ASSERT_TRUE(first.IsFirst()) << first.Problem();
    EXPECT_EQ(first.Problem(), "");
    std::thread receiver([&] {
        pollfd p{first.ListenHandle(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1);
        auto request = first.Accept();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->Path, "/music/song.mid");
        request->Reply(1);
    });
    int code = InChild([&] {
        TSingleInstance second(deep.string());
        if (second.Acquire()) return 2;
        return second.HandOff("/music/song.mid") ? 0 : 1;
    });
    receiver.join();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::exists(first.SocketPath())) << "the socket is in its own folder";
}

TEST(SingleInstance, AnotherUsersSenderIsDropped) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a sender as another user";
    TempFolder dir;
    chmod(dir.Path.c_str(), 0777);
    TSingleInstance first(dir.Path.string());
    ASSERT_TRUE(first.Acquire());
    // Has to follow Acquire, which creates the socket.
    chmod(first.SocketPath().c_str(), 0777); // let the other user reach the socket at all
    std::thread receiver([&] {
        pollfd p{first.ListenHandle(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1);
        EXPECT_FALSE(first.Accept()); // refused unanswered
    });
    int code = InChild([&] {
        // The group goes first: once setuid has given up root, setgid would be denied. Exit code 3
        // keeps a failure here apart from a refused hand-off.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 3;
        TSingleInstance other(dir.Path.string());
        return other.HandOff("/music/song.mid", 5000) ? 0 : 1;
    });
    receiver.join();
    EXPECT_EQ(code, 1);
}

TEST(SingleInstance, RuntimeFolderIsPrivate) {
    std::string folder = TSingleInstance::RuntimeFolder();
    ASSERT_FALSE(folder.empty());
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    // 077 covers the group and other bits: 0700 leaves 0, while 0750 would leave 050.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(SingleInstance, ASenderWhoseWaitRanOutAsksAgainAndItsLateRecordIsNotTaken) {
    TempFolder dir;
    TSingleInstance first(dir.Path.string());
    ASSERT_TRUE(first.Acquire());
    // Starts as true so that a thread which stops early at an ASSERT still fails the check at the
    // end.
    std::atomic<bool> lateTaken{true};
    std::thread slow([&] {
        // The first record is read only after the sender stopped waiting for it.
        pollfd p{first.ListenHandle(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1);
        auto late = first.Accept();
        ASSERT_TRUE(late);
        pollfd gone{late->Handle(), POLLIN, 0};
        // Accept has already read the record, so what makes this handle readable is the sender
        // closing it.
        ASSERT_EQ(poll(&gone, 1, 20000), 1); // the sender closed its end
        lateTaken = late->Reply(1);
        ASSERT_EQ(poll(&p, 1, 20000), 1);
        auto again = first.Accept();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->Path, "/music/song.mid");
        EXPECT_TRUE(again->Reply(1));
    });
    TSingleInstance second(dir.Path.string());
    EXPECT_FALSE(second.Acquire());
    // One call covers both connections: the first wait of 300 ms runs out, then it connects again
    // and gets its reply.
    EXPECT_TRUE(second.HandOff("/music/song.mid", 300));
    slow.join();
    EXPECT_FALSE(lateTaken) << "the sender had given up on that one";
}

TEST(SingleInstance, AFolderOrLockThatIsNotOursIsRefusedAndSaid) {
    TempFolder dir;
    // A runtime folder others may read is not taken.
    std::filesystem::create_directory(dir.Path / "open");
    // Set by chmod because the mode of a newly created folder depends on the umask.
    chmod((dir.Path / "open").c_str(), 0750);
    const char* old = getenv("XDG_RUNTIME_DIR");
    // Copied, since setenv may invalidate the pointer getenv gave.
    std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", (dir.Path / "open").c_str(), 1);
    EXPECT_NE(TSingleInstance::RuntimeFolder(), (dir.Path / "open").string());
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");

    // A link planted at the lock: this start runs alone and says so.
    TSingleInstance planted(dir.Path.string());
    ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), planted.LockPath().c_str()), 0);
    EXPECT_TRUE(planted.Acquire());
    EXPECT_FALSE(planted.IsFirst());
    EXPECT_NE(planted.Problem().find(planted.LockPath()), std::string::npos) << planted.Problem();
    // Opening the lock through the link with creation allowed would have made this file, so its
    // absence shows the link was not followed.
    EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere")));
}
