// Note timing beside a real peer: a click song (a woodblock every 250 ms) played by the player
// and by `fluidsynth -a jack` at the same time, each into a JACK server of its own (dummy driver,
// 48 kHz, 256 frames, real-time scheduling where the machine grants it, for both alike), on a
// virtual display of our own and an empty home. A client of ours in each server records what the
// program plays; the onsets are found in the frames the server played. The figure is
// |interval - 250 ms| at p50, p90, p99 and the worst, for every interval from the first note;
// apart for the intervals no xrun of the server cut (a loaded machine's, which the program may not
// answer for), the first 3 s, and the intervals that follow a stall of both servers (each stopped
// for 200 ms every 10 s of the song's second half): a stall is to be followed by the song's own
// times, not a rush. The limit is 2 ms at p99.
//
// NOTE_TIMING_PROGRAM: the player's program folder (default: this build's bin folder).
// NOTE_TIMING_SECONDS: the song's length (default 60). NOTE_TIMING_STALLS: 0 for none.
#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/ChildProcess.h"
#include "tests/JackServer.h"
#include "tests/SmfBytes.h"
#include "tests/XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* Font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int Rate = 48000;
constexpr double IntervalMs = 250, LimitMs = 2.0;
constexpr auto StallLength = 200ms;
constexpr double AfterStallSeconds = 2.5, FirstSeconds = 3;

// A woodblock (GM key 76 on the drum channel) every 250 ms, no reverb or chorus to blur the
// onsets.
smf::Bytes ClickSong(int seconds) {
    using namespace smf;
    Bytes body = Cat({Tempo(0), {0x00, 0xB9, 91, 0}, {0x00, 0xB9, 93, 0}});
    const int eighth = 240; // 250 ms at 480 ticks a quarter, 120 a minute
    for (int i = 0; i < seconds * 4; ++i)
        body = Cat({body, NoteOn(i ? eighth / 2 : eighth, 9, 76, 120), NoteOn(eighth / 2, 9, 76, 0)});
    return Smf(0, 480, {Track(Cat({body, EndOfTrackEvent}))});
}

// jackd on the dummy driver under a name of its own.
struct TServer {
    // JACK's registry holds eight servers for the machine, and one that ends unclean (as after
    // the stalls, now and then) keeps its place until a server of its name runs again: the
    // places of earlier runs whose process is gone, and our own, are taken back.
    static std::string Registry() {
        std::ifstream registry("/dev/shm/jack-shm-registry", std::ios::binary);
        return {std::istreambuf_iterator<char>(registry), {}};
    }
    static void Reclaim(const std::string& name) {
        TChild stale;
        if (stale.Start({"jackd", "-n", name, "--no-realtime", "-d", "dummy"}))
            RunProgram({"jack_wait", "-s", name, "-w", "-t", "30"});
    }
    static void ReclaimDeadRuns() {
        const std::string text = Registry();
        static const std::regex name(":(orvanel-note-timing-([0-9]+)-[ab]):");
        for (std::sregex_iterator m(text.begin(), text.end(), name), end; m != end; ++m) {
            const pid_t run = pid_t(std::stol((*m)[2]));
            if (run != ::getpid() && ::kill(run, 0) != 0 && errno == ESRCH) Reclaim((*m)[1]);
        }
    }

    std::string Name;
    TChild Jackd;
    bool Start(const std::string& name, bool realTime) {
        Name = name;
        if (!Jackd.Start({"jackd", "-n", name, realTime ? "--realtime" : "--no-realtime", "-t", "10000", "-d",
                          "dummy", "-r", std::to_string(Rate), "-p", "256"}))
            return false;
        return RunProgram({"jack_wait", "-s", name, "-w", "-t", "60"}) == 0;
    }
    ~TServer() {
        Jackd.Stop();
        Jackd.Wait();
        if (!Name.empty() && Registry().find(":" + Name + ":") != std::string::npos) Reclaim(Name);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/dev/shm", ec))
            if (e.path().filename().string().find("_" + Name + "_") != std::string::npos)
                fs::remove(e.path(), ec);
    }
};

// One input in a server, which every other client's audio output is connected to as it appears,
// recording every frame the server plays from its activation on. The client runs in a child
// process of its own (JACK's library serves one server a process), writing to memory it shares
// with us.
class TEar {
public:
    bool Open(const std::string& server, size_t frames) {
        FCapacity = frames;
        FBytes = sizeof(THeader) + frames * sizeof(float);
        void* shared = mmap(nullptr, FBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return false;
        FHeader = new (shared) THeader;
        FSamples = reinterpret_cast<float*>(FHeader + 1);
        FChild = fork();
        if (FChild == 0) _exit(Listen(server));
        if (FChild < 0) return false;
        for (auto deadline = Clock::now() + 30s; Clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
            if (FHeader->State.load() != 0) return FHeader->State.load() == 1;
            if (waitpid(FChild, nullptr, WNOHANG) == FChild) return FChild = -1, false;
        }
        return false;
    }
    ~TEar() {
        if (FChild > 0) {
            ::kill(FChild, SIGTERM);
            waitpid(FChild, nullptr, 0);
        }
        if (FHeader) munmap(FHeader, FBytes);
    }
    size_t Recorded() const { return FHeader->Count.load(std::memory_order_acquire); }
    std::vector<size_t> Xruns() const {
        const size_t n = std::min(FHeader->Xruns.load(std::memory_order_acquire), std::size(FHeader->XrunAt));
        return std::vector<size_t>(FHeader->XrunAt, FHeader->XrunAt + n);
    }
    const float* Samples() const { return FSamples; }

private:
    struct THeader {
        std::atomic<size_t> Count{0};
        std::atomic<int> State{0}; // 1 listening, 2 failed
        std::atomic<size_t> Xruns{0};
        size_t XrunAt[1024]; // the frames recorded when the server told of each
    };
    static inline std::atomic<bool> Stop{false};

    // The child's life: listens until SIGTERM.
    int Listen(const std::string& server) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        struct sigaction stop {};
        stop.sa_handler = [](int) { Stop = true; };
        sigaction(SIGTERM, &stop, nullptr);
        jack_status_t status;
        FClient = jack_client_open("note-timing ear", jack_options_t(JackNoStartServer | JackServerName),
                                   &status, server.c_str());
        if (FClient) FIn = jack_port_register(FClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (FIn)
            jack_set_process_callback(
                FClient,
                [](jack_nframes_t n, void* self) {
                    static_cast<TEar*>(self)->Process(n);
                    return 0;
                },
                this);
        if (FIn)
            jack_set_xrun_callback(
                FClient,
                [](void* self) {
                    THeader& h = *static_cast<TEar*>(self)->FHeader;
                    const size_t n = h.Xruns.load(std::memory_order_relaxed);
                    if (n < std::size(h.XrunAt)) h.XrunAt[n] = h.Count.load(std::memory_order_relaxed);
                    h.Xruns.store(n + 1, std::memory_order_release);
                    return 0;
                },
                this);
        if (!FIn || jack_activate(FClient) != 0) {
            FHeader->State = 2;
            return 1;
        }
        FHeader->State = 1;
        while (!Stop) {
            const char** names = jack_get_ports(FClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
            for (const char** n = names; n && *n; ++n)
                if (std::string(*n).rfind("system:", 0) != 0 && !jack_port_connected_to(FIn, *n))
                    jack_connect(FClient, *n, jack_port_name(FIn));
            if (names) jack_free(names);
            std::this_thread::sleep_for(5ms);
        }
        jack_client_close(FClient);
        return 0;
    }
    void Process(jack_nframes_t frames) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(FIn, frames));
        const size_t at = FHeader->Count.load(std::memory_order_relaxed);
        const size_t n = std::min<size_t>(frames, FCapacity - at);
        std::copy(in, in + n, FSamples + at);
        FHeader->Count.store(at + n, std::memory_order_release);
    }

    size_t FCapacity = 0, FBytes = 0;
    THeader* FHeader = nullptr;
    float* FSamples = nullptr;
    pid_t FChild = -1;
    jack_client_t* FClient = nullptr; // the child's
    jack_port_t* FIn = nullptr;
};

// Each onset's frame: the first frame above a tenth of the recording's peak after 150 ms below it;
// no more than the song's notes (the player may start the song again).
std::vector<size_t> Onsets(const float* samples, size_t count, size_t notes) {
    float peak = 0;
    for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
    std::vector<size_t> onsets;
    const float threshold = peak / 10;
    const size_t quiet = Rate * 150 / 1000;
    size_t lastAbove = 0;
    bool any = false;
    for (size_t i = 0; i < count && peak > 0; ++i)
        if (std::fabs(samples[i]) > threshold) {
            if ((!any || i - lastAbove >= quiet) && onsets.size() < notes) onsets.push_back(i);
            lastAbove = i;
            any = true;
        }
    return onsets;
}

struct TFigures {
    size_t Count = 0;
    double P50 = NAN, P90 = NAN, P99 = NAN, Worst = NAN;
};

TFigures Figures(std::vector<double> deviations) {
    TFigures f;
    f.Count = deviations.size();
    if (deviations.empty()) return f;
    std::sort(deviations.begin(), deviations.end());
    auto at = [&](double p) {
        return deviations[std::min(deviations.size() - 1, size_t(p * double(deviations.size())))];
    };
    f.P50 = at(0.50), f.P90 = at(0.90), f.P99 = at(0.99), f.Worst = deviations.back();
    return f;
}

// |interval - 250 ms| of every interval, of those in the first 3 s, and of those ending within
// 2.5 s after a stall (the frames at which the stalls began).
struct TTiming {
    size_t Notes = 0, Xruns = 0;
    TFigures All, First, AfterStall, ClearOfXruns;
    std::vector<double> AfterStallIntervals;
};

TTiming Judge(const std::vector<size_t>& onsets, const std::vector<size_t>& stalls,
              const std::vector<size_t>& xruns) {
    TTiming t;
    t.Notes = onsets.size();
    t.Xruns = xruns.size();
    std::vector<double> all, first, after, clear;
    for (size_t i = 1; i < onsets.size(); ++i) {
        const double ms = double(onsets[i] - onsets[i - 1]) * 1000.0 / Rate, d = std::fabs(ms - IntervalMs);
        all.push_back(d);
        // An xrun told within a period or two of the interval may have cost it frames.
        const size_t margin = 2 * 256;
        if (std::none_of(xruns.begin(), xruns.end(),
                         [&](size_t x) { return x + margin >= onsets[i - 1] && x <= onsets[i] + margin; }))
            clear.push_back(d);
        if (onsets[i - 1] - onsets[0] < size_t(FirstSeconds * Rate)) first.push_back(d);
        for (size_t s : stalls)
            if (onsets[i] >= s && onsets[i] - s < size_t(AfterStallSeconds * Rate)) {
                after.push_back(d);
                t.AfterStallIntervals.push_back(ms);
                break;
            }
    }
    t.All = Figures(all), t.First = Figures(first), t.AfterStall = Figures(after),
    t.ClearOfXruns = Figures(clear);
    return t;
}

void Print(const char* who, const TTiming& t) {
    auto line = [](const char* part, const TFigures& f) {
        std::printf("  %-12s %4zu intervals: p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, worst %.2f ms\n", part,
                    f.Count, f.P50, f.P90, f.P99, f.Worst);
    };
    std::printf("%s: %zu notes heard, %zu xruns of its server\n", who, t.Notes, t.Xruns);
    line("all", t.All);
    line("no xrun", t.ClearOfXruns);
    line("first 3 s", t.First);
    if (t.AfterStall.Count) {
        line("after stalls", t.AfterStall);
        std::printf("  intervals after the stalls (ms):");
        for (double ms : t.AfterStallIntervals) std::printf(" %.1f", ms);
        std::printf("\n");
    }
}

void BM_NoteTimingAgainstFluidSynth(benchmark::State& state) {
    for (const char* tool : {"fluidsynth", "jackd", "jack_wait", "Xvfb"})
        if (!OnPath(tool)) return state.SkipWithError((std::string(tool) + " is not installed").c_str());
    if (!fs::exists(Font)) return state.SkipWithError((std::string(Font) + " is missing").c_str());
    const char* folder = std::getenv("NOTE_TIMING_PROGRAM");
    const std::string player = std::string(folder && *folder ? folder : ORVANEL_BIN_DIR) + "/Orvanel";
    const char* secondsText = std::getenv("NOTE_TIMING_SECONDS");
    const int seconds = secondsText && *secondsText ? std::max(8, std::atoi(secondsText)) : 60;
    const char* stallsText = std::getenv("NOTE_TIMING_STALLS");
    const bool stalls = !(stallsText && std::string(stallsText) == "0");

    TXvfbServer display;
    if (display.Name.empty()) return state.SkipWithError("no virtual display");
    const bool realTime = jacktest::MayRunRealTime();
    const std::string stem = "orvanel-note-timing-" + std::to_string(::getpid());
    TServer::ReclaimDeadRuns();
    TServer servers[2];
    for (int i = 0; i < 2; ++i)
        if (!servers[i].Start(stem + (i ? "-b" : "-a"), realTime))
            return state.SkipWithError("a JACK server did not start");
    const size_t capacity = size_t(seconds + 30) * Rate;
    TEar ears[2];
    for (int i = 0; i < 2; ++i)
        if (!ears[i].Open(servers[i].Name, capacity))
            return state.SkipWithError("a listening client did not open");

    const fs::path scratch = fs::temp_directory_path() / stem;
    std::error_code ec;
    fs::remove_all(scratch, ec);
    for (const char* f : {"home", "config", "data", "run", "cache"}) fs::create_directories(scratch / f);
    fs::permissions(scratch / "run", fs::perms::owner_all);
    const fs::path song = scratch / "click.mid";
    {
        const smf::Bytes bytes = ClickSong(seconds);
        std::ofstream(song, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
    setenv("HOME", (scratch / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (scratch / "run").c_str(), 1);
    setenv("DISPLAY", display.Name.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);

    for (auto _ : state) {
        TChild ours, peer;
        setenv("JACK_DEFAULT_SERVER", servers[0].Name.c_str(), 1);
        if (!ours.Start({player, song.string()})) return state.SkipWithError("the player did not start");
        setenv("JACK_DEFAULT_SERVER", servers[1].Name.c_str(), 1);
        if (!peer.Start(
                {"fluidsynth", "-a", "jack", "-i", "-n", "-q", "-R", "0", "-C", "0", Font, song.string()}))
            return state.SkipWithError("fluidsynth did not start");
        // Both servers stop together for 200 ms every 10 s of the song's second half; each stall is
        // noted at the frame each server had played.
        const auto started = Clock::now();
        std::vector<size_t> stallFrames[2];
        const auto end = started + std::chrono::seconds(seconds + 6);
        for (auto at = started + std::chrono::seconds(seconds / 2); stalls && at + 10s < end - 6s;
             at += 10s) {
            std::this_thread::sleep_until(at);
            for (int i = 0; i < 2; ++i) {
                stallFrames[i].push_back(ears[i].Recorded());
                ::kill(servers[i].Jackd.Pid, SIGSTOP);
            }
            std::this_thread::sleep_for(StallLength);
            for (int i = 0; i < 2; ++i) ::kill(servers[i].Jackd.Pid, SIGCONT);
        }
        std::this_thread::sleep_until(end);
        ours.Stop();
        peer.Stop();
        TTiming timing[2];
        for (int i = 0; i < 2; ++i)
            timing[i] = Judge(Onsets(ears[i].Samples(), ears[i].Recorded(), size_t(seconds) * 4),
                              stallFrames[i], ears[i].Xruns());
        std::printf("%s scheduling, %d s song, %s\n", realTime ? "real-time" : "plain", seconds,
                    stalls ? "200 ms stalls in the second half" : "no stalls");
        Print("player", timing[0]);
        Print("fluidsynth", timing[1]);
        std::fflush(stdout);
        state.counters["player_p50_ms"] = timing[0].All.P50;
        state.counters["player_p90_ms"] = timing[0].All.P90;
        state.counters["player_p99_ms"] = timing[0].All.P99;
        state.counters["player_worst_ms"] = timing[0].All.Worst;
        state.counters["fluidsynth_p50_ms"] = timing[1].All.P50;
        state.counters["fluidsynth_p90_ms"] = timing[1].All.P90;
        state.counters["fluidsynth_p99_ms"] = timing[1].All.P99;
        state.counters["fluidsynth_worst_ms"] = timing[1].All.Worst;
        state.counters["player_no_xrun_p99_ms"] = timing[0].ClearOfXruns.P99;
        state.counters["fluidsynth_no_xrun_p99_ms"] = timing[1].ClearOfXruns.P99;
        state.counters["limit_p99_ms"] = LimitMs;
        state.counters["player_notes"] = double(timing[0].Notes);
        state.counters["song_notes"] = seconds * 4;
        state.SetIterationTime(double(seconds));
    }
    fs::remove_all(scratch, ec);
}
BENCHMARK(BM_NoteTimingAgainstFluidSynth)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
