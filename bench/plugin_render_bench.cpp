// What the instrument costs the host's audio thread: a 512-frame block through processReplacing
// against the two emulator calls and the mix it is made of, the second-synth thread's hand-off,
// and a block of 100 events. Against the stand-in emulator library beside this program, open
// with fake ROM files.
#include "plugin/uPlugin.h"
#include "tests/plugin/FakeRomPlugin.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <time.h>
#include <vector>

namespace {

std::unique_ptr<APlugin> OpenPlugin(bool multithreaded) {
    auto plugin = OpenWithFakeRoms(std::filesystem::temp_directory_path() / "orvanel-plugin-render-bench");
    if (!plugin || plugin->RomsLoaded != 2) return nullptr;
    plugin->setParameter(ParamMultithreaded, multithreaded ? 1.0f : 0.0f);
    return plugin;
}

constexpr int32_t Frames = 512;

__attribute__((noinline)) void ThroughProcessReplacing(APlugin& plugin, float** outputs) {
    plugin.processReplacing(nullptr, outputs, Frames);
    benchmark::DoNotOptimize(outputs[0]);
}

// The same block made by hand: both emulators and the mix, nothing else.
struct TDirectBlock {
    std::vector<float> B1 = std::vector<float>(2 * Frames), B2 = std::vector<float>(2 * Frames);
    std::vector<float> Left = std::vector<float>(Frames), Right = std::vector<float>(Frames);
};
__attribute__((noinline)) void ByDirectCalls(APlugin& plugin, float gain, TDirectBlock& b) {
    mt32emu_render_float(plugin.Synth2, b.B2.data(), Frames);
    mt32emu_render_float(plugin.Synth1, b.B1.data(), Frames);
    for (size_t i = 0; i < size_t(Frames); ++i) {
        b.Left[i] = float(double((b.B1[2 * i] + b.B2[2 * i]) * gain) + 1e-24);
        b.Right[i] = float(double((b.B1[2 * i + 1] + b.B2[2 * i + 1]) * gain) + 1e-24);
    }
    benchmark::DoNotOptimize(b.Left.data());
    benchmark::DoNotOptimize(b.Right.data());
}

void BlockThroughProcessReplacing(benchmark::State& state) {
    auto plugin = OpenPlugin(false);
    if (!plugin) return state.SkipWithError("no stand-in library beside the benchmark");
    std::vector<float> left(Frames), right(Frames);
    float* outputs[] = {left.data(), right.data()};
    for (auto _ : state) ThroughProcessReplacing(*plugin, outputs);
}
BENCHMARK(BlockThroughProcessReplacing)->Unit(benchmark::kMicrosecond);

void BlockByDirectCalls(benchmark::State& state) {
    auto plugin = OpenPlugin(false);
    if (!plugin) return state.SkipWithError("no stand-in library beside the benchmark");
    TDirectBlock block;
    const float gain = plugin->GainFactor.load(); // not a constant the compiler could fold away
    for (auto _ : state) ByDirectCalls(*plugin, gain, block);
}
BENCHMARK(BlockByDirectCalls)->Unit(benchmark::kMicrosecond);

double ThreadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The two in turn, 64 blocks each, on this thread's CPU time: processReplacing's cost as a ratio
// of the direct calls'. Limit: 1.10.
void ProcessReplacingOverDirect(benchmark::State& state) {
    auto plugin = OpenPlugin(false);
    if (!plugin) return state.SkipWithError("no stand-in library beside the benchmark");
    std::vector<float> left(Frames), right(Frames);
    float* outputs[] = {left.data(), right.data()};
    TDirectBlock block;
    const float gain = plugin->GainFactor.load();
    double through = 0, direct = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        for (int i = 0; i < 64; ++i) ThroughProcessReplacing(*plugin, outputs);
        const double t1 = ThreadSeconds();
        for (int i = 0; i < 64; ++i) ByDirectCalls(*plugin, gain, block);
        const double t2 = ThreadSeconds();
        through += t1 - t0;
        direct += t2 - t1;
    }
    if (direct > 0) state.counters["ratio"] = through / direct;
    state.counters["limit"] = 1.10;
}
BENCHMARK(ProcessReplacingOverDirect)->Unit(benchmark::kMicrosecond);

// One frame with the render thread, minus one frame without it: the kick, the thread's wake-up
// and the wait for its completion. Median and 99th percentile over the iterations, in µs.
void RenderThreadHandOff(benchmark::State& state) {
    auto threaded = OpenPlugin(true), inline_ = OpenPlugin(false);
    if (!threaded || !inline_) return state.SkipWithError("no stand-in library beside the benchmark");
    float left[1], right[1];
    float* outputs[] = {left, right};
    std::vector<double> handOff;
    handOff.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        threaded->processReplacing(nullptr, outputs, 1);
        const auto t1 = std::chrono::steady_clock::now();
        inline_->processReplacing(nullptr, outputs, 1);
        const auto t2 = std::chrono::steady_clock::now();
        if (handOff.size() < handOff.capacity())
            handOff.push_back(std::chrono::duration<double, std::micro>((t1 - t0) - (t2 - t1)).count());
    }
    std::sort(handOff.begin(), handOff.end());
    if (handOff.empty()) return;
    state.counters["median_us"] = handOff[handOff.size() / 2];
    state.counters["p99_us"] = handOff[handOff.size() * 99 / 100];
}
BENCHMARK(RenderThreadHandOff)->Unit(benchmark::kMicrosecond);

void HundredEvents(benchmark::State& state) {
    auto plugin = OpenPlugin(false);
    if (!plugin) return state.SkipWithError("no stand-in library beside the benchmark");
    std::vector<vst2::VstMidiEvent> midi(100);
    std::vector<uint8_t> block(sizeof(vst2::VstEvents) + 100 * sizeof(void*));
    auto* events = reinterpret_cast<vst2::VstEvents*>(block.data());
    events->numEvents = 100;
    for (int i = 0; i < 100; ++i) {
        vst2::VstMidiEvent& e = midi[size_t(i)];
        e.type = vst2::kVstMidiType;
        e.deltaFrames = i * 5;
        const int kind = i % 4;
        e.midiData[0] = char(kind == 0   ? 0x90 | (i % 16)
                             : kind == 1 ? 0x80 | (i % 16)
                             : kind == 2 ? 0xB0
                                         : 0xE0);
        e.midiData[1] = char(kind == 2 ? 7 : 40 + i % 40);
        e.midiData[2] = char(64);
        events->events[i] = reinterpret_cast<vst2::VstEvent*>(&e);
    }
    float left[64], right[64];
    float* outputs[] = {left, right};
    for (auto _ : state) {
        benchmark::DoNotOptimize(plugin->processEvents(events));
        // The stand-in keeps the notes; a render now and then keeps its clock going.
        state.PauseTiming();
        plugin->processReplacing(nullptr, outputs, 64);
        state.ResumeTiming();
    }
}
BENCHMARK(HundredEvents)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
