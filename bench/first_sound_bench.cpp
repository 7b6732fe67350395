// Start to first sound, beside a real peer: `Orvanel demo.mid` on an empty home against
// `fluidsynth -a jack` with the same font and song, started in turn into a JACK server (dummy
// driver) of our own, on a virtual display of our own. The time runs from the start of the
// process to the first sample a JACK client of ours hears from it (above the level the listening
// tests hear, not a rounding residue); the CPU time and page faults are the process's own up to then. The
// ratio is the player's time over the peer's in each pair of starts made one after the other; the figure is
// their median. The player starts with the reset's pauses as stored by default (SysExDelay 20, SysExLastDelay
// 40) and with both at 0, which leaves the start's own work; that ratio's limit is 1.8.
//
// FIRST_SOUND_PROGRAM: the player's program folder (default: this build's bin folder).
// FIRST_SOUND_ROUNDS: pairs of starts (default 7).
#include <benchmark/benchmark.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/JackServer.h"
#include "tests/XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* Font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr double Limit = 1.8; // with both pauses 0

// Two inputs that every other client's audio output is connected to as soon as it appears; the
// first cycle that carries an audible sample is stamped.
class TEar {
public:
    bool Open() {
        jack_status_t status;
        FClient = jack_client_open("first-sound ear", JackNoStartServer, &status);
        if (!FClient) return false;
        for (int i = 0; i < 2; ++i)
            FIn[i] = jack_port_register(FClient, i ? "right" : "left", JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsInput, 0);
        jack_set_process_callback(
            FClient,
            [](jack_nframes_t frames, void* self) {
                static_cast<TEar*>(self)->Process(frames);
                return 0;
            },
            this);
        if (!FIn[0] || !FIn[1] || jack_activate(FClient) != 0) return false;
        FConnector = std::thread([this] { Connect(); });
        return true;
    }
    ~TEar() {
        FStop = true;
        if (FConnector.joinable()) FConnector.join();
        if (FClient) jack_client_close(FClient);
    }
    void Arm() {
        FHeard = false;
        FArmed = true;
    }
    // The time of the first sound since Arm, or nothing within the limit; `look` runs every 20 ms
    // until then.
    std::optional<Clock::time_point> Wait(std::chrono::seconds limit, pid_t alive,
                                          const std::function<void()>& look = {}) {
        const auto deadline = Clock::now() + limit;
        auto next = Clock::now();
        while (!FHeard.load(std::memory_order_acquire)) {
            if (Clock::now() > deadline || ::kill(alive, 0) != 0) return std::nullopt;
            if (look && Clock::now() > next) {
                look();
                next = Clock::now() + 20ms;
            }
            std::this_thread::sleep_for(200us);
        }
        FArmed = false;
        return Clock::time_point(Clock::duration(FAt.load()));
    }
    // Whether any client but the server and ours still has an audio output.
    bool OthersGone() { return Others().empty(); }

private:
    std::vector<std::string> Others() {
        std::vector<std::string> found;
        const char** names = jack_get_ports(FClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        for (const char** n = names; n && *n; ++n)
            if (std::string(*n).rfind("system:", 0) != 0) found.emplace_back(*n);
        if (names) jack_free(names);
        return found;
    }
    void Connect() {
        while (!FStop) {
            int i = 0;
            for (const std::string& port : Others())
                jack_connect(FClient, port.c_str(), jack_port_name(FIn[i++ % 2]));
            std::this_thread::sleep_for(1ms);
        }
    }
    void Process(jack_nframes_t frames) {
        if (!FArmed.load(std::memory_order_relaxed) || FHeard.load(std::memory_order_relaxed)) return;
        for (jack_port_t* port : FIn) {
            auto* in = static_cast<const float*>(jack_port_get_buffer(port, frames));
            for (jack_nframes_t i = 0; i < frames; ++i)
                if (std::fabs(in[i]) > jacktest::Audible) {
                    FAt = Clock::now().time_since_epoch().count();
                    FHeard.store(true, std::memory_order_release);
                    return;
                }
        }
    }

    jack_client_t* FClient = nullptr;
    jack_port_t* FIn[2] = {nullptr, nullptr};
    std::thread FConnector;
    std::atomic<bool> FStop{false}, FArmed{false}, FHeard{false};
    std::atomic<Clock::rep> FAt{0};
};

// User and system time of a process so far, in seconds.
// The process's CPU time (user and system) and page faults (minor and major) up to now.
struct TUse {
    double CpuSeconds = NAN, Faults = NAN;
};
TUse Use(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0, minflt = 0, majflt = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 10) minflt = std::stod(field);
        if (i == 12) majflt = std::stod(field);
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return {(utime + stime) / double(sysconf(_SC_CLK_TCK)), minflt + majflt};
}

struct TStart {
    double Seconds = NAN, CpuSeconds = NAN, Faults = NAN;
};

struct TRig {
    TXvfbServer Display;
    jacktest::TJackServer Jack;
    TEar Ear;
    fs::path Scratch;
    std::string Why; // empty when ready

    TRig() {
        if (!OnPath("fluidsynth") || !OnPath("jackd") || !fs::exists(Font)) {
            Why = "fluidsynth, jackd or " + std::string(Font) + " is missing";
            return;
        }
        if (Display.Name.empty()) {
            Why = "no virtual display";
            return;
        }
        if (Why = Jack.Start(44100, 512); !Why.empty()) return;
        if (!Ear.Open()) Why = "the listening client could not open";
        Scratch = fs::temp_directory_path() / ("orvanel-first-sound-" + std::to_string(::getpid()));
    }
    ~TRig() {
        std::error_code ec;
        if (!Scratch.empty()) fs::remove_all(Scratch, ec);
    }

    // One start: a fresh home, the first sound, then the process ended and its ports gone. `look`
    // is called with the process every 20 ms until it is heard.
    TStart Run(const std::vector<std::string>& command, bool noPauses = false,
               const std::function<void(pid_t)>& look = {}) {
        std::error_code ec;
        fs::remove_all(Scratch, ec);
        for (const char* folder : {"home", "config", "data", "run", "cache"})
            fs::create_directories(Scratch / folder);
        fs::permissions(Scratch / "run", fs::perms::owner_all);
        if (noPauses) {
            fs::create_directories(Scratch / "config" / "orvanel");
            std::ofstream(Scratch / "config" / "orvanel" / "registry.txt")
                << "[SOFTWARE\\quillmont\\Orvanel]\ndword \"SysExDelay\" = 0\ndword \"SysExLastDelay\" = 0\n";
        }
        setenv("HOME", (Scratch / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (Scratch / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (Scratch / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (Scratch / "cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (Scratch / "run").c_str(), 1);
        setenv("DISPLAY", Display.Name.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        TStart result;
        Ear.Arm();
        TChild child;
        const auto started = Clock::now();
        if (!child.Start(command)) return result;
        const pid_t pid = child.Pid;
        if (auto heard = Ear.Wait(60s, pid, [&] {
                if (look) look(pid);
            })) {
            const TUse use = Use(child.Pid);
            result.CpuSeconds = use.CpuSeconds;
            result.Faults = use.Faults;
            result.Seconds = std::chrono::duration<double>(*heard - started).count();
        }
        child.Stop();
        if (child.WaitUpTo(20s) == -2) {
            child.Stop(SIGKILL);
            child.Wait();
        }
        for (auto deadline = Clock::now() + 10s; !Ear.OthersGone() && Clock::now() < deadline;)
            std::this_thread::sleep_for(10ms);
        return result;
    }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The player under test: FIRST_SOUND_PROGRAM's, else this build's.
std::string PlayerProgram() {
    const char* folder = std::getenv("FIRST_SOUND_PROGRAM");
    return std::string(folder && *folder ? folder : ORVANEL_BIN_DIR) + "/Orvanel";
}

void BM_FirstSoundAgainstFluidSynth(benchmark::State& state) {
    TRig rig;
    if (!rig.Why.empty()) {
        state.SkipWithError(rig.Why.c_str());
        return;
    }
    const std::string player = PlayerProgram();
    const char* roundsText = std::getenv("FIRST_SOUND_ROUNDS");
    const int rounds = roundsText && *roundsText ? std::atoi(roundsText) : 7;
    const std::string song = std::string(ORVANEL_SOURCE_DIR) + "/data/demo.mid";
    const std::vector<std::string> ours = {player, song};
    const std::vector<std::string> peer = {"fluidsynth", "-a", "jack", "-i", "-n", "-q", Font, song};
    // [0] with the stored pauses, [1] with both pauses 0.
    std::vector<double> playerSeconds[2], peerSeconds, playerCpu[2], peerCpu, playerFaults[2], peerFaults,
        ratios[2];
    for (auto _ : state) {
        // Warm-up of both: the page cache holds both programs and the font from here on.
        rig.Run(peer);
        rig.Run(ours);
        for (int round = 0; round < rounds; ++round) {
            for (int setting = 0; setting < 2; ++setting) {
                // Turn about, so that neither always follows the other.
                TStart a, b;
                if ((round + setting) % 2) {
                    b = rig.Run(peer);
                    a = rig.Run(ours, setting == 1);
                } else {
                    a = rig.Run(ours, setting == 1);
                    b = rig.Run(peer);
                }
                if (std::isnan(a.Seconds) || std::isnan(b.Seconds)) {
                    state.SkipWithError("a start was not heard within 60 s");
                    return;
                }
                std::printf(
                    "round %d, %s: player %.3f s (%.2f CPU-s, %.0f page faults), fluidsynth %.3f s (%.2f "
                    "CPU-s, %.0f page faults), ratio %.2f\n",
                    round + 1, setting ? "pauses 0" : "stored pauses", a.Seconds, a.CpuSeconds, a.Faults,
                    b.Seconds, b.CpuSeconds, b.Faults, a.Seconds / b.Seconds);
                std::fflush(stdout);
                playerSeconds[setting].push_back(a.Seconds);
                playerCpu[setting].push_back(a.CpuSeconds);
                playerFaults[setting].push_back(a.Faults);
                peerSeconds.push_back(b.Seconds);
                peerCpu.push_back(b.CpuSeconds);
                peerFaults.push_back(b.Faults);
                ratios[setting].push_back(a.Seconds / b.Seconds);
            }
        }
        state.SetIterationTime(Median(playerSeconds[1]));
    }
    state.counters["player_s"] = Median(playerSeconds[0]);
    state.counters["player_no_pauses_s"] = Median(playerSeconds[1]);
    state.counters["fluidsynth_s"] = Median(peerSeconds);
    state.counters["player_cpu_s"] = Median(playerCpu[0]);
    state.counters["player_no_pauses_cpu_s"] = Median(playerCpu[1]);
    state.counters["fluidsynth_cpu_s"] = Median(peerCpu);
    state.counters["player_faults"] = Median(playerFaults[0]);
    state.counters["player_no_pauses_faults"] = Median(playerFaults[1]);
    state.counters["fluidsynth_faults"] = Median(peerFaults);
    state.counters["ratio"] = Median(ratios[0]);
    state.counters["ratio_no_pauses"] = Median(ratios[1]);
    state.counters["limit_no_pauses"] = Limit;
}
BENCHMARK(BM_FirstSoundAgainstFluidSynth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Whether no thread of the process runs or waits for a core now (each task's state is read).
bool AllAsleep(pid_t pid) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const size_t close = text.rfind(')');
        if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'R') return false;
    }
    return !ec;
}

// Starts in a row (FIRST_SOUND_STARTS, default 50), each to be heard within a second; a start is
// counted as waiting when none of its threads ran for 300 ms in a row before it was heard. With
// FIRST_SOUND_STACKS naming a folder, what the first such wait of a start waits on is written
// there: the stacks of all its threads, taken with gdb at that moment.
void BM_StartsInARowEachHeardWithinASecond(benchmark::State& state) {
    TRig rig;
    if (!rig.Why.empty()) {
        state.SkipWithError(rig.Why.c_str());
        return;
    }
    const std::string player = PlayerProgram();
    const char* startsText = std::getenv("FIRST_SOUND_STARTS");
    const int starts = startsText && *startsText ? std::atoi(startsText) : 50;
    const char* stacksText = std::getenv("FIRST_SOUND_STACKS");
    const fs::path stacks = stacksText && *stacksText ? stacksText : "";
    const std::vector<std::string> ours = {player, std::string(ORVANEL_SOURCE_DIR) + "/data/demo.mid"};
    const bool gdb = !stacks.empty() && OnPath("gdb");
    std::vector<double> seconds, asleep;
    int late = 0, waited = 0;
    for (auto _ : state) {
        rig.Run(ours); // the page cache holds the program and the font from here on
        for (int start = 0; start < starts; ++start) {
            std::string taken;
            std::optional<Clock::time_point> since; // all asleep from then on
            double longest = 0;
            TStart one = rig.Run(ours, false, [&](pid_t pid) {
                if (!AllAsleep(pid)) {
                    since.reset();
                    return;
                }
                if (!since) since = Clock::now();
                longest = std::max(longest, std::chrono::duration<double>(Clock::now() - *since).count());
                if (!gdb || !taken.empty() || Clock::now() - *since < 300ms) return;
                taken = (stacks / ("orvanel-waiting-start-" + std::to_string(pid) + ".txt")).string();
                TChild dump;
                if (dump.Start({"sh", "-c",
                                "gdb -p " + std::to_string(pid) + " -batch -ex 'thread apply all bt' >'" +
                                    taken + "' 2>&1"}))
                    dump.Wait();
            });
            if (std::isnan(one.Seconds)) {
                state.SkipWithError("a start was not heard within 60 s");
                return;
            }
            late += one.Seconds > 1.0;
            waited += longest >= 0.3;
            asleep.push_back(longest);
            std::printf("start %d: %.3f s (%.2f CPU-s), longest wait %.3f s%s%s\n", start + 1, one.Seconds,
                        one.CpuSeconds, longest, taken.empty() ? "" : ", stacks in ", taken.c_str());
            std::fflush(stdout);
            seconds.push_back(one.Seconds);
        }
        state.SetIterationTime(Median(seconds));
    }
    state.counters["median_s"] = Median(seconds);
    state.counters["worst_s"] = *std::max_element(seconds.begin(), seconds.end());
    state.counters["late"] = late;
    state.counters["waited"] = waited;
    state.counters["longest_wait_s"] = *std::max_element(asleep.begin(), asleep.end());
}
BENCHMARK(BM_StartsInARowEachHeardWithinASecond)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
