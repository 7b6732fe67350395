// A JACK server on its dummy driver for tests against real JACK clients, and the child-process
// and watch helpers those tests share. Each run gets a server of its own name, so a server left
// behind by a killed run never makes a later run skip; the server dies with the test process.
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

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

#include "tests/ChildProcess.h"

namespace jacktest {

using Clock = std::chrono::steady_clock;
using ::OnPath;
using ::TChild;

// jackd on the dummy driver under a name unique to this process. Start() answers an empty text
// when the server runs, else the reason to skip. JACK_DEFAULT_SERVER is set for the clients the
// test opens itself and for the JACK tools it starts.
class TJackServer {
public:
    std::string Name = "orvanel-test-" + std::to_string(::getpid());

    std::string Start(int rate = 48000, int period = 256) {
        if (!OnPath("jackd") || !OnPath("jack_wait"))
            return "JACK is not installed (jackd2: jackd, jack_wait)";
        // One server at a time on the machine: servers started side by side by parallel tests
        // lose each other's clients and ports now and then.
        FLock = ::open("/tmp/orvanel-jack-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (FLock >= 0) ::flock(FLock, LOCK_EX);
        setenv("JACK_DEFAULT_SERVER", Name.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        // setpriv's parent-death signal ends the server when the test process dies, even by a
        // crash that runs no destructor.
        // A client that a loaded machine (sanitizers, parallel tests) makes late for a cycle is
        // not thrown out of the graph: the default allows it half a second.
        std::vector<std::string> args = {
            "jackd", "-n",    Name, "--no-realtime",      "-t", "10000",
            "-d",    "dummy", "-r", std::to_string(rate), "-p", std::to_string(period)};
        if (OnPath("setpriv")) args.insert(args.begin(), {"setpriv", "--pdeathsig", "TERM"});
        if (!FJackd.Start(args, false)) return "jackd could not be started";
        TChild ready;
        if (!ready.Start({"jack_wait", "-s", Name, "-w", "-t", "20"}, false) || ready.Wait() != 0)
            return "the JACK server (dummy driver) did not start within 20 s";
        return {};
    }
    ~TJackServer() {
        FJackd.Stop();
        FJackd.Wait();
        // jackd leaves its shared-memory files behind even after a clean stop; these are only ours.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
            std::string name = e.path().filename().string();
            if (name.find("_" + Name + "_") != std::string::npos) std::filesystem::remove(e.path(), ec);
        }
        if (FLock >= 0) ::close(FLock);
    }

private:
    TChild FJackd;
    int FLock = -1;
};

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
// start, key 64 at frame 12000 (250 ms), each 2000 frames long. Like the server, it ends with the
// test however that ends. True once its port is active.
inline bool StartMidiseqLoop(TChild& seq, TJackWatch& watch) {
    std::vector<std::string> args = {"jack_midiseq", "orvanel-seq", "24000", "0",   "60",
                                     "2000",         "12000",       "64",    "2000"};
    if (OnPath("setpriv")) args.insert(args.begin(), {"setpriv", "--pdeathsig", "TERM"});
    return seq.Start(args, false) && watch.Open() &&
           watch.WaitForActivePort("orvanel-seq:out", std::chrono::seconds(20));
}

} // namespace jacktest
