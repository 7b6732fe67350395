// A JACK server on its dummy driver for tests against real JACK clients, and the child-process
// and watch helpers those tests share. Each run gets a server of its own name, so a server left
// behind by a killed run never makes a later run skip; the server dies with the test process.
#pragma once

#include <fcntl.h>
#include <jack/jack.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#include "tests/ChildProcess.h"

namespace jacktest {

using Clock = std::chrono::steady_clock;
using ::OnPath;
using ::TChild;

// A cycle whose peak is above this (-80 dBFS) is heard; below lie the engine's rounding residues.
constexpr float Audible = 1e-4f;

// Whether this process may run a thread with real-time scheduling, and so a server with it.
inline bool MayRunRealTime() {
    bool may = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        may = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }).join();
    return may;
}

// jackd on the dummy driver under a name unique to this process. Start() answers an empty text
// when the server runs, else why not: a reason to skip when JACK is not installed (Missing), a
// failure otherwise. JACK_DEFAULT_SERVER is set for the clients the test opens itself and for the
// JACK tools it starts.
class TJackServer {
public:
    bool Missing = false;
    std::string Name = "orvanel-test-" + std::to_string(::getpid());
    // The server's cycles, and each client's, on real-time threads as JACK runs for its users,
    // where this process may schedule such threads: busy loops beside them then neither delay
    // nor bunch the cycles. For tests that judge when things arrive.
    bool RealTime = false;

    std::string Start(int rate = 48000, int period = 256) {
        Missing = !OnPath("jackd") || !OnPath("jack_wait");
        if (Missing) return "JACK is not installed (jackd2: jackd, jack_wait)";
        // One server at a time for the parallel tests of one test command: under their load,
        // servers side by side lost each other's clients and ports now and then. The test command
        // gives its own folder for the lock (else the machine's is taken), so that two test
        // commands on one machine never wait on each other. A restarted server keeps its lock.
        if (FLock < 0) {
            const char* locks = std::getenv("ORVANEL_TEST_LOCK_DIR");
            const std::string lock =
                std::string(locks && *locks ? locks : "/tmp") + "/orvanel-jack-tests.lock";
            FLock = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (FLock >= 0) ::flock(FLock, LOCK_EX);
        }
        setenv("JACK_DEFAULT_SERVER", Name.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        ReclaimDeadTestServers();
        // The server ends with the test process (TChild's parent-death signal), even by a crash
        // that runs no destructor.
        // A client that a loaded machine (sanitizers, parallel tests) makes late for a cycle is
        // not thrown out of the graph: the default allows it half a second.
        const std::string scheduling = RealTime && MayRunRealTime() ? "--realtime" : "--no-realtime";
        std::vector<std::string> args = {
            "jackd", "-n",    Name, scheduling,           "-t", "10000",
            "-d",    "dummy", "-r", std::to_string(rate), "-p", std::to_string(period)};
        if (!FJackd.Start(args, false)) return "jackd could not be started";
        // Ready once our server answers a client; a loaded machine (sanitizer builds beside other
        // suites) has taken over 20 s. jack_wait has been seen to hang, in its own client's close
        // or on a server that was still coming up: each try is bounded and the next one starts
        // afresh. A server that ends at once (JACK's registry of eight servers full, say) is told
        // at once.
        const auto deadline = Clock::now() + std::chrono::seconds(150);
        while (Clock::now() < deadline) {
            TChild ready;
            if (!ready.Start({"jack_wait", "-s", Name, "-w", "-t", "10"}, false))
                return "jack_wait could not be started";
            switch (FirstToEnd(ready, FJackd, std::chrono::seconds(20))) {
            case 0:
                if (ready.Wait() == 0) return {};
                break;
            case 1:
                return "the JACK server " + Name + " ended as it started (exit " +
                       std::to_string(FJackd.Wait()) + "; JACK's registry holds eight servers a machine)";
            }
        }
        return "the JACK server " + Name + " (dummy driver) did not start within 150 s";
    }
    ~TJackServer() {
        Stop();
        if (FLock >= 0) ::close(FLock);
    }
    // Holds the running server still, as a machine that gives it no time would, and lets it go on.
    void Pause() { ::kill(FJackd.Pid, SIGSTOP); }
    void Resume() { ::kill(FJackd.Pid, SIGCONT); }
    // Ends the server as its user would (SIGTERM); Start() runs it again under the same name.
    void Stop() {
        // A server that has just let go of hundreds of clients can take long over its end on a
        // busy machine, and now and then never ends: a bound, then SIGKILL (the next server of the
        // name takes its registry place back).
        FJackd.Stop();
        if (FJackd.WaitUpTo(std::chrono::seconds(20)) == -2) {
            FJackd.Stop(SIGKILL);
            FJackd.Wait();
        }
        // jackd leaves its shared-memory files behind even after a clean stop; these are only ours.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
            std::string name = e.path().filename().string();
            if (name.find("_" + Name + "_") != std::string::npos) std::filesystem::remove(e.path(), ec);
        }
    }

private:
    // JACK's registry of running servers has eight places, and a server that dies without its
    // stop (killed, or crashed) keeps its place until a server of the same name starts: a few
    // such test servers and no JACK server starts on the machine at all. A server started under
    // each dead test run's name takes the place back, and gives it up as it stops. Only the
    // names of test runs whose process is gone are touched.
    void ReclaimDeadTestServers() {
        std::ifstream registry("/dev/shm/jack-shm-registry", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(registry), {}};
        static const std::regex testName(":orvanel-test-([0-9]+):");
        std::set<std::string> dead;
        for (std::sregex_iterator m(text.begin(), text.end(), testName), end; m != end; ++m) {
            const pid_t run = pid_t(std::stol((*m)[1]));
            if (run != ::getpid() && ::kill(run, 0) != 0 && errno == ESRCH) dead.insert((*m)[1]);
        }
        for (const std::string& run : dead) {
            const std::string name = "orvanel-test-" + run;
            KillLeftServer(name);
            TChild stale;
            if (!stale.Start({"jackd", "-n", name, "--no-realtime", "-d", "dummy"}, false)) continue;
            // A server that does not answer keeps jack_wait waiting past its own time-out.
            TChild ready;
            if (ready.Start({"jack_wait", "-s", name, "-w", "-t", "30"}, false) &&
                ready.WaitUpTo(std::chrono::seconds(40)) == -2)
                ready.Stop(SIGKILL);
            stale.Stop();
            if (stale.WaitUpTo(std::chrono::seconds(20)) == -2) stale.Stop(SIGKILL);
        }
    }

    // A dead run's server that outlived it: one held still (Pause) when its test crashed never
    // acts on its death signal, and one let go on after a client died mid-cycle may not end on
    // SIGTERM. It holds the name, and a client of it waits for ever.
    static void KillLeftServer(const std::string& name) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string pid = e.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream file(e.path() / "cmdline", std::ios::binary);
            std::vector<std::string> args;
            for (std::string arg; std::getline(file, arg, '\0');) args.push_back(arg);
            if (args.size() < 3 || std::filesystem::path(args[0]).filename() != "jackd") continue;
            if (std::find(args.begin(), args.end(), name) == args.end()) continue;
            const pid_t left = pid_t(std::stol(pid));
            ::kill(left, SIGKILL);
            const int pidfd = int(syscall(SYS_pidfd_open, left, 0));
            pollfd p{pidfd, POLLIN, 0};
            if (pidfd >= 0) {
                poll(&p, 1, 5000);
                ::close(pidfd);
            }
        }
    }

    // Which of the two processes ends first (0 or 1), or -1 when neither ends within the limit.
    static int FirstToEnd(const TChild& a, const TChild& b, std::chrono::milliseconds limit) {
        pollfd p[2] = {{int(syscall(SYS_pidfd_open, a.Pid, 0)), POLLIN, 0},
                       {int(syscall(SYS_pidfd_open, b.Pid, 0)), POLLIN, 0}};
        const int n = poll(p, 2, int(limit.count()));
        for (pollfd& f : p)
            if (f.fd >= 0) ::close(f.fd);
        if (n <= 0) return -1;
        return (p[0].revents & POLLIN) ? 0 : 1;
    }

    TChild FJackd;
    int FLock = -1;
};

// A JACK client of the test's own that waits on the server's notices: a port appearing, and
// process cycles passing (a new connection takes effect at a cycle boundary).
class TJackWatch {
public:
    // A server that has just started, or is loaded, refuses an open now and then (and one opened at
    // the same moment as the player's own watch, under the same name, may be refused too): a name
    // of the tests' own, and a few tries.
    bool Open() {
        for (int attempt = 0; attempt < 3 && !FClient; ++attempt) {
            jack_status_t status;
            FClient = jack_client_open("test watch", JackNoStartServer, &status);
        }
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
    ~TJackWatch() { Close(); }
    // After its server went, before it opens again on the next one.
    void Close() {
        if (FClient) jack_client_close(FClient);
        FClient = nullptr;
        FProbe = nullptr;
    }
    jack_client_t* Client() const { return FClient; }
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
    // A port can be seen before its client is activated, and JACK refuses connections to an
    // inactive client: the port counts as ready once a port of ours connects to it.
    bool WaitForActivePort(const std::string& name, std::chrono::seconds limit) {
        auto deadline = Clock::now() + limit;
        if (!WaitForPort(name, limit)) return false;
        jack_port_t* theirs = jack_port_by_name(FClient, name.c_str());
        bool theyRead = (jack_port_flags(theirs) & JackPortIsInput) != 0;
        if (!FProbe)
            FProbe = jack_port_register(FClient, theyRead ? "probe-out" : "probe-in", JACK_DEFAULT_MIDI_TYPE,
                                        theyRead ? JackPortIsOutput : JackPortIsInput, 0);
        if (!FProbe) return false;
        std::string ours = jack_port_name(FProbe);
        const std::string& from = theyRead ? ours : name;
        const std::string& to = theyRead ? name : ours;
        while (Clock::now() < deadline) {
            int rc = jack_connect(FClient, from.c_str(), to.c_str());
            if (rc == 0 || rc == EEXIST) {
                jack_disconnect(FClient, from.c_str(), to.c_str());
                return true;
            }
            WaitCycles(1, std::chrono::seconds(1));
        }
        return false;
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
    jack_port_t* FProbe = nullptr;
    std::mutex FLock;
    std::condition_variable FCv;
    int FChanges = 0;
    uint64_t FCycles = 0;
};

// Debian's jack_midiseq as "orvanel-seq", a loop of 24000 frames (500 ms at 48 kHz): key 60 at its
// start, key 64 at frame 12000 (250 ms), each 2000 frames long. True once its port is active.
inline bool StartMidiseqLoop(TChild& seq, TJackWatch& watch) {
    const std::vector<std::string> args = {"jack_midiseq", "orvanel-seq", "24000", "0",   "60",
                                           "2000",         "12000",       "64",    "2000"};
    return seq.Start(args, false) && watch.Open() &&
           watch.WaitForActivePort("orvanel-seq:out", std::chrono::seconds(20));
}

} // namespace jacktest
