// Helpers for tests against JACK clients that are not ours: child processes, the server's
// leftover files, and a client of the test's own that waits on the server's notices.
#pragma once

#include <fcntl.h>
#include <jack/jack.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace jacktest {

using Clock = std::chrono::steady_clock;

// A child process with its output on a pipe (or discarded); ended and reaped on destruction.
struct TChild {
    pid_t Pid = -1;
    int Out = -1;

    bool Start(const std::vector<std::string>& args, bool capture) {
        int fds[2] = {-1, -1};
        if (capture && pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (capture)
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // A child ends with the test even when the test is killed: a server then still gives its
        // slot in JACK's server table back, and no client lingers.
        static const bool setpriv = access("/usr/bin/setpriv", X_OK) == 0;
        std::vector<std::string> command = args;
        if (setpriv) command.insert(command.begin(), {"/usr/bin/setpriv", "--pdeathsig", "TERM"});
        std::vector<char*> argv;
        for (auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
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
        return rc == 0;
    }
    // Exit status, or -1 when it did not end normally.
    int Wait() {
        int status = 0;
        if (Pid < 0 || waitpid(Pid, &status, 0) != Pid) return -1;
        Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Stop(int sig = SIGTERM) {
        if (Pid > 0) kill(Pid, sig);
    }
    ~TChild() {
        if (Pid > 0) {
            // A polite stop first, so that jackd removes its server files; then no more waiting.
            kill(Pid, SIGTERM);
            int pidfd = int(syscall(SYS_pidfd_open, Pid, 0));
            pollfd p{pidfd, POLLIN, 0};
            if (pidfd < 0 || poll(&p, 1, 5000) <= 0) kill(Pid, SIGKILL);
            if (pidfd >= 0) close(pidfd);
            waitpid(Pid, nullptr, 0);
        }
        if (Out >= 0) close(Out);
    }
};

// jackd leaves its shared-memory files behind even after a clean stop; these are only ours.
struct TServerFiles {
    std::string Server;
    ~TServerFiles() {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
            std::string name = e.path().filename().string();
            if (name.find("_" + Server + "_") != std::string::npos) std::filesystem::remove(e.path(), ec);
        }
    }
};

inline bool OnPath(const std::string& program) {
    TChild which;
    return which.Start({"sh", "-c", "command -v " + program}, false) && which.Wait() == 0;
}

// A JACK client of the test's own that waits on the server's notices: a port appearing, and
// process cycles passing (a new connection takes effect at a cycle boundary).
class TJackWatch {
public:
    bool Open() {
        jack_status_t status;
        FClient = jack_client_open("Orvanel watch", JackNoStartServer, &status);
        if (!FClient) return false;
        jack_set_port_registration_callback(
            FClient, [](jack_port_id_t, int, void* arg) { Notify(arg); }, this);
        jack_set_process_callback(
            FClient,
            [](jack_nframes_t, void* arg) {
                static_cast<TJackWatch*>(arg)->Count();
                return 0;
            },
            this);
        return jack_activate(FClient) == 0;
    }
    ~TJackWatch() {
        if (FClient) jack_client_close(FClient);
    }
    bool WaitForPort(const std::string& name, std::chrono::seconds limit) {
        auto deadline = Clock::now() + limit;
        std::unique_lock lock(FLock);
        for (;;) {
            int seen = FChanges;
            lock.unlock();
            bool found = jack_port_by_name(FClient, name.c_str()) != nullptr;
            lock.lock();
            if (found) return true;
            if (!FCv.wait_until(lock, deadline, [&] { return FChanges != seen; })) return false;
        }
    }
    bool WaitCycles(int n, std::chrono::seconds limit) {
        std::unique_lock lock(FLock);
        uint64_t until = FCycles + uint64_t(n);
        return FCv.wait_for(lock, limit, [&] { return FCycles >= until; });
    }

private:
    static void Notify(void* arg) {
        auto* w = static_cast<TJackWatch*>(arg);
        std::lock_guard lock(w->FLock);
        ++w->FChanges;
        w->FCv.notify_all();
    }
    void Count() {
        std::lock_guard lock(FLock);
        ++FCycles;
        FCv.notify_all();
    }

    jack_client_t* FClient = nullptr;
    std::mutex FLock;
    std::condition_variable FCv;
    int FChanges = 0;
    uint64_t FCycles = 0;
};

// JACK tests take turns, across processes: libjack now and then fails a client's open while a
// client of another server opens at the same moment. Held from construction to destruction.
struct TJackTurn {
    int Fd = open("/tmp/orvanel-jack-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    TJackTurn() {
        if (Fd >= 0) flock(Fd, LOCK_EX);
    }
    ~TJackTurn() {
        if (Fd >= 0) close(Fd); // releases the lock
    }
    TJackTurn(const TJackTurn&) = delete;
    TJackTurn& operator=(const TJackTurn&) = delete;
};

// Starts jackd on its dummy driver (48 kHz, 256 frames a period) as the server of this process's
// JACK clients, and waits until it runs; false when it did not start within 20 s.
inline bool StartJackServer(TChild& jackd, const std::string& server) {
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    if (!jackd.Start({"jackd", "-n", server, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"},
                     false))
        return false;
    TChild ready;
    return ready.Start({"jack_wait", "-s", server, "-w", "-t", "20"}, false) && ready.Wait() == 0;
}

} // namespace jacktest
