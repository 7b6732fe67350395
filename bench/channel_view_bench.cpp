// The channel view's frame: each mode at both sizes with channel numbers, patch names and a
// header whose figures change from frame to frame, from a scripted source (the sound library's FFT
// read is not part of it); then the timer thread's share of a core at 60 frames a second on the
// real multimedia timer.
#include <benchmark/benchmark.h>
#include <cstdio>

#include <time.h>

#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "dialogs/SpectDrawing.h"
#include "platform/windows/MMTimer.h"
#include "sequence/unitMidiGlobals.h"

namespace {

struct TBusySource : TSpectSource {
    std::array<float, 1024> Bins{};
    std::vector<float> Samples = std::vector<float>(2 * 720);
    int Frames = 0;
    TBusySource() {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> level(0, 0.3f), wave(-1, 1);
        for (float& b : Bins) b = level(random);
        for (float& s : Samples) s = wave(random);
    }
    bool Fft(float* bins) override {
        std::copy(Bins.begin(), Bins.end(), bins);
        return true;
    }
    bool Wave(float* samples, uint32_t frames) override {
        std::copy(Samples.begin(), Samples.begin() + 2 * frames, samples);
        return true;
    }
    uint32_t ChannelLevel(int c) override { return uint32_t(100 * 127 * (60 + 4 * c)); }
    TSpectHeaderFacts HeaderFacts() override {
        TSpectHeaderFacts f;
        f.Engine = f.Stream = true;
        f.Rate = 44100;
        // The load and the voices move while a song plays, so the header's text changes.
        ++Frames;
        f.Cpu = float(3 + Frames % 5);
        f.ActiveVoices = float(40 + Frames % 20);
        f.MaxActiveVoices = 64;
        f.FontSamples = {6 << 20};
        return f;
    }
    void RequestChannelNames() override {}
};

QGuiApplication& App() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}

const char* SpectModeLabel(int mode) {
    static const char* names[] = {"normal FFT", "log FFT", "waveform", "channels"};
    return names[mode];
}

TSpectOptions Everything(int mode) {
    TSpectOptions o;
    o.Mode = mode;
    o.DisplayInfo = o.ChannelNumbers = o.ProgramNames = true;
    return o;
}

void BM_Frame(benchmark::State& state) {
    App();
    {
        std::lock_guard<std::mutex> lock(ChannelNamesLock);
        for (int c = 0; c < 16; ++c) {
            char name[32];
            std::snprintf(name, sizeof name, "0%d Acoustic Grand", 10 + c);
            ChannelPatchNames[size_t(c)] = name;
        }
    }
    ChannelNamesChanged = false;
    TSpectDrawing drawing(int(state.range(1)));
    TBusySource source;
    const TSpectOptions options = Everything(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(drawing.DrawFrame(options, source));
    state.SetLabel(std::string(SpectModeLabel(int(state.range(0)))) + " m=" + std::to_string(state.range(1)));
    if (state.range(0) == 3 && state.range(1) == 1) state.SetLabel("channels m=1, limit 300 us");
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct TTimerRun {
    TSpectDrawing* Drawing;
    TBusySource* Source;
    TSpectOptions Options;
    std::atomic<double> Cpu{0}, First{0};
    std::atomic<int> Frames{0};
};

void Tick(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
    auto* run = reinterpret_cast<TTimerRun*>(user);
    const double start = ThreadSeconds();
    run->Drawing->DrawFrame(run->Options, *run->Source);
    const double spent = ThreadSeconds() - start;
    if (run->Frames == 0) run->First = spent;
    run->Cpu = run->Cpu + spent;
    ++run->Frames;
}

// Two seconds of channel bars at m = 2 with everything on, 16 ms a frame; core_share is the
// drawing's share of one core. A new timer thread's first frame loads the fonts for that thread
// (Qt keeps them per thread), which each showing of the window pays once: first_frame_ms, and
// steady_share without it.
void BM_TimerThreadAt60Fps(benchmark::State& state) {
    App();
    TSpectDrawing drawing(2);
    TBusySource source;
    TTimerRun run{&drawing, &source, Everything(int(state.range(0)))};
    double share = 0, steady = 0;
    for (auto _ : state) {
        run.Cpu = 0;
        run.First = 0;
        run.Frames = 0;
        const auto begin = std::chrono::steady_clock::now();
        const uint32_t id = timeSetEvent(16, 0, Tick, reinterpret_cast<uintptr_t>(&run),
                                         TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        timeKillEvent(id);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        share = run.Cpu / wall;
        steady = (run.Cpu - run.First) / wall;
    }
    state.counters["core_share"] = share;
    state.counters["steady_share"] = steady;
    state.counters["first_frame_ms"] = run.First * 1e3;
    state.counters["limit_share"] = 0.03;
    state.counters["frames"] = double(run.Frames);
    state.SetLabel(SpectModeLabel(int(state.range(0))));
}

} // namespace

BENCHMARK(BM_Frame)->ArgsProduct({{0, 1, 2, 3}, {1, 2}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimerThreadAt60Fps)->Arg(3)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
