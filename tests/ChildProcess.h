// A child process for tests that run real programs (jackd, its tools, fluidsynth): input and
// error on /dev/null, output on a pipe or discarded, default signal handling; ended, politely
// first, and reaped on destruction.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

// A child process with its output on a pipe (or discarded); ended and reaped on destruction.
struct TChild {
    pid_t Pid = -1;
    int Out = -1;
    // The polite stop. jack_midi_dump closes its JACK client on SIGINT only: ended by SIGTERM in
    // the middle of a cycle, it leaves its server waiting ten client timeouts before it lets the
    // client go, and a server stopped meanwhile waits as long.
    int PoliteSignal = SIGTERM;

    bool Start(const std::vector<std::string>& args, bool capture = false) {
        int fds[2] = {-1, -1};
        if (capture && pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (capture)
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Default signal handling in the child: a signal ignored or blocked here would keep
        // jackd from stopping cleanly.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        int rc = posix_spawnp(&Pid, argv[0], &actions, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        if (capture) {
            close(fds[1]);
            Out = fds[0];
        }
        if (rc != 0) Pid = -1;
        const std::string program = args.empty() ? "" : args[0].substr(args[0].rfind('/') + 1);
        PoliteSignal = program == "jack_midi_dump" ? SIGINT : SIGTERM;
        return rc == 0;
    }
    // Exit status, or -1 when it did not end normally.
    int Wait() {
        int status = 0;
        if (Pid < 0 || waitpid(Pid, &status, 0) != Pid) return -1;
        Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // As Wait, for at most `limit`; -2 when the process still runs then.
    int WaitUpTo(std::chrono::milliseconds limit) {
        int pidfd = Pid > 0 ? int(syscall(SYS_pidfd_open, Pid, 0)) : -1;
        pollfd p{pidfd, POLLIN, 0};
        const bool ended = pidfd >= 0 && poll(&p, 1, int(limit.count())) > 0;
        if (pidfd >= 0) close(pidfd);
        return ended ? Wait() : -2;
    }
    void Stop(int sig = 0) {
        if (Pid > 0) kill(Pid, sig ? sig : PoliteSignal);
    }
    ~TChild() {
        if (Pid > 0) {
            // A polite stop first, so that jackd removes its server files; then no more waiting.
            kill(Pid, PoliteSignal);
            int pidfd = int(syscall(SYS_pidfd_open, Pid, 0));
            pollfd p{pidfd, POLLIN, 0};
            if (pidfd < 0 || poll(&p, 1, 5000) <= 0) kill(Pid, SIGKILL);
            if (pidfd >= 0) close(pidfd);
            waitpid(Pid, nullptr, 0);
        }
        if (Out >= 0) close(Out);
    }
};

inline bool OnPath(const std::string& program) {
    TChild which;
    return which.Start({"sh", "-c", "command -v " + program}, false) && which.Wait() == 0;
}

// Runs a program to its end; its exit status, or -1.
inline int RunProgram(const std::vector<std::string>& args) {
    TChild child;
    return child.Start(args) ? child.Wait() : -1;
}
