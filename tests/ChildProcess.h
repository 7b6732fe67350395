// A child process for tests that run real programs (jackd, its tools, fluidsynth): input and
// error on /dev/null, output on a pipe or discarded, default signal handling; ended, politely
// first, and reaped on destruction, and with the test process when that dies first.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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

    // The child ends with the test process, however that ends (ctest's timeout, SIGKILL, a
    // crash): the kernel sends it its polite signal when the thread that started it dies, so a
    // child is started on the thread that owns it.
    bool Start(const std::vector<std::string>& args, bool capture = false) {
        if (args.empty()) return false;
        const std::string program = args[0].substr(args[0].rfind('/') + 1);
        PoliteSignal = program == "jack_midi_dump" ? SIGINT : SIGTERM;
        // Found here: between fork and exec a threaded process may only make plain system calls.
        const std::string path = ProgramPath(args[0]);
        if (path.empty()) return false;
        int fds[2] = {-1, -1}, status[2] = {-1, -1};
        if (capture && pipe2(fds, O_CLOEXEC) != 0) return false;
        if (pipe2(status, O_CLOEXEC) != 0) {
            if (capture) close(fds[0]), close(fds[1]);
            return false;
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        const int deathSignal = PoliteSignal;
        Pid = fork();
        if (Pid == 0) {
            prctl(PR_SET_PDEATHSIG, deathSignal);
            if (getppid() != parent) _exit(127); // the test ended before the signal was set
            const int in = open("/dev/null", O_RDONLY), null = open("/dev/null", O_WRONLY);
            dup2(in, 0);
            dup2(capture ? fds[1] : null, 1);
            dup2(null, 2);
            // Default signal handling: a signal ignored or blocked here would keep jackd from
            // stopping cleanly.
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(path.c_str(), argv.data(), environ);
            const int error = errno;
            (void)!write(status[1], &error, sizeof error);
            _exit(127);
        }
        close(status[1]);
        if (capture) {
            close(fds[1]);
            Out = fds[0];
        }
        int error = Pid < 0 ? errno : 0;
        // The status pipe closes at the exec; an error number on it is an exec that failed.
        if (Pid > 0) {
            ssize_t n;
            while ((n = read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
            }
            if (n == ssize_t(sizeof error)) {
                waitpid(Pid, nullptr, 0);
                Pid = -1;
            } else {
                error = 0;
            }
        }
        close(status[0]);
        if (Pid < 0) Pid = -1;
        return error == 0 && Pid > 0;
    }
    // A program's path as the shell finds it on PATH; empty when there is none.
    static std::string ProgramPath(const std::string& program) {
        if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0 ? program : "";
        const char* path = getenv("PATH");
        std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
        for (size_t at = 0; at <= folders.size();) {
            size_t end = folders.find(':', at);
            if (end == std::string::npos) end = folders.size();
            const std::string folder = end > at ? folders.substr(at, end - at) : ".";
            const std::string candidate = folder + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
            at = end + 1;
        }
        return {};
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
