// The tests' child processes (JACK servers, their tools, displays, the player) end with the test
// that started them, even when it is killed and no destructor runs.
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/ChildProcess.h"

namespace {

// The test program started again with ORVANEL_CHILD_HELPER set, by the test below: it starts a
// child, says its process number and waits to be killed, before any test runs.
[[maybe_unused]] const bool Helper = [] {
    if (!std::getenv("ORVANEL_CHILD_HELPER")) return false;
    static TChild child;
    if (!child.Start({"sleep", "600"})) std::_Exit(1);
    std::printf("child %d\n", child.Pid);
    std::fflush(stdout);
    for (;;) pause();
}();

TEST(ChildProcess, EndsWithTheTestThatStartedItKilledOrNot) {
    // Orphans come to this process, so that it sees the child's end and reaps it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const int signal : {SIGKILL, SIGTERM}) {
        TChild test;
        setenv("ORVANEL_CHILD_HELPER", "1", 1);
        const bool started = test.Start({"/proc/self/exe"}, true);
        unsetenv("ORVANEL_CHILD_HELPER");
        ASSERT_TRUE(started);
        std::string text;
        char buffer[256];
        pollfd p{test.Out, POLLIN, 0};
        while (text.find("child ") == std::string::npos || text.back() != '\n') {
            ASSERT_GT(poll(&p, 1, 60000), 0) << "the test program said nothing\n" << text;
            const ssize_t n = read(test.Out, buffer, sizeof buffer);
            ASSERT_GT(n, 0) << text;
            text.append(buffer, size_t(n));
        }
        const pid_t child = pid_t(std::stol(text.substr(text.find("child ") + 6)));
        test.Stop(signal);
        test.Wait();
        int pidfd = int(syscall(SYS_pidfd_open, child, 0));
        pollfd ended{pidfd, POLLIN, 0};
        EXPECT_GT(poll(&ended, 1, 60000), 0) << "the child outlived its test (" << strsignal(signal) << ")";
        if (pidfd >= 0) close(pidfd);
        kill(child, SIGKILL);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

} // namespace
