// Output ports against a MIDI client that is not ours: a JACK server on its dummy driver, started
// here, and jack_midi_dump reading what the port sends. Skipped, with the reason, where JACK
// cannot start.
#include <fcntl.h>
#include <jack/jack.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "playback/cmpMidiOutput.h"
#include "sequence/unitMidiGlobals.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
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
        if (capture) posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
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

bool OnPath(const std::string& program) {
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
        jack_set_port_registration_callback(FClient, [](jack_port_id_t, int, void* arg) { Notify(arg); }, this);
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

// jack_midi_dump prints one event a line: a time, a colon, the bytes as two hexadecimal digits
// each, then a description of some kinds.
std::vector<Bytes> ParseDump(const std::string& text) {
    std::vector<Bytes> events;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream bytes(line.substr(colon + 1));
        Bytes event;
        std::string word;
        while (bytes >> word) {
            char* end = nullptr;
            unsigned long v = std::strtoul(word.c_str(), &end, 16);
            if (word.size() != 2 || end != word.c_str() + 2) break; // the description after the bytes
            event.push_back(static_cast<uint8_t>(v));
        }
        if (!event.empty()) events.push_back(event);
    }
    return events;
}

} // namespace

TEST(OutputPortsOnJack, MessagesArriveAtJackMidiDumpByteForByte) {
    if (!OnPath("jackd") || !OnPath("jack_midi_dump") || !OnPath("jack_wait"))
        GTEST_SKIP() << "JACK is not installed (jackd2: jackd, jack_wait, jack_midi_dump)";
    // A name of this run's own: runs on one machine at the same time must not meet on one server.
    // The server files are removed on the way out, so a finished run leaves no slot taken.
    const std::string server = "orvanel-test-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);

    TServerFiles files{server};
    TChild jackd;
    ASSERT_TRUE(jackd.Start({"jackd", "-n", server, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"}, false));
    TChild ready;
    if (!ready.Start({"jack_wait", "-s", server, "-w", "-t", "20"}, false) || ready.Wait() != 0)
        GTEST_SKIP() << "the JACK server (dummy driver) did not start within 20 s";

    // stdbuf: the dump's output is a pipe here, and it must reach us line by line.
    TChild dump;
    std::vector<std::string> dumpArgs = {"jack_midi_dump", "orvanel-dump"};
    if (OnPath("stdbuf")) dumpArgs.insert(dumpArgs.begin(), {"stdbuf", "-oL"});
    ASSERT_TRUE(dump.Start(dumpArgs, true));
    TJackWatch watch;
    ASSERT_TRUE(watch.Open());
    ASSERT_TRUE(watch.WaitForPort("orvanel-dump:input", std::chrono::seconds(20)));

    SetMidiOutBackend(CreateRtMidiOutBackend(rmJack, "Orvanel"));
    int device = -1;
    const uint32_t count = midiOutGetNumDevs();
    for (uint32_t i = 0; i < count; ++i) {
        MIDIOUTCAPS caps;
        if (midiOutGetDevCaps(int32_t(i), &caps) == MMSYSERR_NOERROR && caps.szPname == "orvanel-dump:input")
            device = int32_t(i);
    }
    ASSERT_GE(device, 0) << "the dump's input is not in the device list";

    UseBassMidi = 0;
    MultiPortActive = false;
    std::vector<Bytes> expected;
    {
        TMidiOutputPort port;
        port.SetPortId(device);
        port.SetActive(true);
        ASSERT_NE(port.GetHandle(), nullptr);
        // The open made the connection; it carries events from the next graph switch on.
        ASSERT_TRUE(watch.WaitCycles(3, std::chrono::seconds(20)));
        const std::vector<Bytes> channel = {
            {0x90, 60, 100}, {0x91, 64, 1},  {0xB0, 7, 90},   {0xB5, 10, 0},    {0xE0, 0x00, 0x40},
            {0xE3, 0x7F, 0x7F}, {0xC2, 5, 0}, {0xD4, 33, 0}, {0xA1, 64, 12}, {0x80, 60, 0},
        };
        for (auto m : channel) {
            port.OutputMidiEvent(m.data(), 0);
            m.resize(StatusDataLength(m[0]) + 1);
            expected.push_back(m);
        }
        Bytes sysex = {0xF0, 0x43, 0x10, 0x4C};
        for (int i = 0; i < 400; ++i) sysex.push_back(uint8_t(i % 128));
        sysex.push_back(0xF7);
        port.OutputSysex(sysex.data() + 1, sysex.size() - 1, true, 0);
        expected.push_back(sysex);
        const uint8_t noteOff[3] = {0x81, 64, 0};
        expected.push_back({noteOff[0], noteOff[1], noteOff[2]}); // released on detach
        // Detaching releases the held note, restores volume and pan, resets and closes the device.
        port.SetActive(false);
    }

    // Read until every expected event has arrived or the time is up.
    std::string text;
    std::vector<Bytes> got;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (got.size() < expected.size() + 2 + 32 && Clock::now() < deadline) {
        pollfd p{dump.Out, POLLIN, 0};
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (poll(&p, 1, std::max(left, 1)) <= 0) break;
        char buf[4096];
        ssize_t n = read(dump.Out, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
        got = ParseDump(text);
    }
    dump.Stop(SIGINT);
    SetMidiOutBackend(nullptr);

    ASSERT_GE(got.size(), expected.size()) << text;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "event " << i;
    // Then the controller restore of the last client, and the device reset.
    std::vector<Bytes> tail(got.begin() + long(expected.size()), got.end());
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail[0], (Bytes{0xB0, 7, 100}));
    EXPECT_EQ(tail[1], (Bytes{0xB5, 10, 64}));
}
