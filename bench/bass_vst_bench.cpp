// Per-block cost of the VST host: an instrument (Kars; Nekobi and ZynAddSubFX for comparison)
// renders 60 s of audio in 10 ms blocks, once called directly (entry, processEvents,
// processReplacing, nothing else) and once as a decoding stream of libbass_vst.so over libbass.so,
// with the same chords at the same blocks. The difference is the host's overhead; HostCost gives
// it per block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/vst2/Vst2.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassvst.h"

namespace {

constexpr int Rate = 44100;
constexpr int Block = 441;
constexpr int Blocks = 6000; // 60 s
const uint8_t Chord[4] = {48, 55, 60, 64};

// A chord starts every second and ends half a second later.
template <class Send> void ChordEvents(int block, Send send) {
    if (block % 100 == 0)
        for (uint8_t key : Chord) send(uint8_t(0x90), key, uint8_t(100));
    if (block % 100 == 50)
        for (uint8_t key : Chord) send(uint8_t(0x80), key, uint8_t(0));
}

intptr_t BareHost(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    switch (opcode) {
    case vst2::audioMasterVersion:
        return vst2::kVstVersion;
    case vst2::audioMasterGetSampleRate:
        return Rate;
    case vst2::audioMasterGetBlockSize:
        return Block;
    default:
        return 0;
    }
}

// The plug-in called directly: entry, processEvents and processReplacing, nothing else.
struct TDirect {
    void* Module = nullptr;
    vst2::AEffect* Effect = nullptr;
    std::vector<float> Outs;
    std::vector<float*> OutPtrs, InPtrs = std::vector<float*>(2, nullptr);

    explicit TDirect(const char* path) {
        Module = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (Module == nullptr) return;
        auto entry = reinterpret_cast<vst2::VstPluginMainProc>(::dlsym(Module, "main"));
        Effect = entry(BareHost);
        Call(vst2::effOpen);
        Call(vst2::effSetSampleRate, 0, nullptr, float(Rate));
        Call(vst2::effSetBlockSize, Block);
        Call(vst2::effMainsChanged, 1);
        Call(vst2::effStartProcess);
        const int32_t outs = std::max(Effect->numOutputs, 1);
        Outs.resize(size_t(outs) * Block);
        for (int32_t i = 0; i < outs; ++i) OutPtrs.push_back(Outs.data() + i * Block);
    }
    ~TDirect() {
        if (Module == nullptr) return;
        Call(vst2::effStopProcess);
        Call(vst2::effMainsChanged, 0);
        Call(vst2::effClose);
        ::dlclose(Module);
    }
    intptr_t Call(int32_t op, intptr_t value = 0, void* ptr = nullptr, float opt = 0) {
        return Effect->dispatcher(Effect, op, 0, value, ptr, opt);
    }
    void Render() {
        struct {
            int32_t numEvents;
            intptr_t reserved;
            vst2::VstEvent* events[8];
        } block{};
        vst2::VstMidiEvent midi[8];
        for (int b = 0; b < Blocks; ++b) {
            block.numEvents = 0;
            ChordEvents(b, [&](uint8_t s, uint8_t k, uint8_t v) {
                vst2::VstMidiEvent& m = midi[block.numEvents];
                m = {};
                m.type = vst2::kVstMidiType;
                m.byteSize = sizeof m;
                m.midiData[0] = char(s);
                m.midiData[1] = char(k);
                m.midiData[2] = char(v);
                block.events[block.numEvents++] = reinterpret_cast<vst2::VstEvent*>(&m);
            });
            if (block.numEvents > 0) Call(vst2::effProcessEvents, 0, &block);
            Effect->processReplacing(Effect, InPtrs.data(), OutPtrs.data(), Block);
            benchmark::DoNotOptimize(Outs.data());
        }
    }
};

// The same plug-in as a decoding stream of libbass_vst.so over libbass.so.
struct TStream {
    DWORD Handle = 0;
    std::vector<float> Out = std::vector<float>(2 * Block);

    explicit TStream(const char* path) {
        // The libraries sit in bin/ beside this program's folder.
        const auto bin = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
        if (!std::filesystem::exists(path) || !LoadBassLibrary(bin / "libbass.so") ||
            !LoadBassVstLibrary(bin / "libbass_vst.so") || !BASS_Init(0, Rate, 0, nullptr, nullptr))
            return;
        Handle = BASS_VST_ChannelCreate(Rate, 2, path, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
    }
    ~TStream() {
        if (Handle != 0) BASS_VST_ChannelFree(Handle);
        BASS_Free();
        UnloadBassVstLibrary();
        UnloadBassLibrary();
    }
    void Render() {
        for (int b = 0; b < Blocks; ++b) {
            ChordEvents(b, [&](uint8_t s, uint8_t k, uint8_t v) {
                BASS_VST_ProcessEvent(Handle, 0, 1, k + 256u * (s == 0x90 ? v : 0));
            });
            BASS_ChannelGetData(Handle, Out.data(), Block * 8);
            benchmark::DoNotOptimize(Out.data());
        }
    }
};

void Direct(benchmark::State& state, const char* path) {
    TDirect direct(path);
    if (direct.Module == nullptr) {
        state.SkipWithError("the plug-in is not installed (dpf-plugins-vst)");
        return;
    }
    for (auto _ : state) direct.Render();
}

void Stream(benchmark::State& state, const char* path) {
    TStream stream(path);
    if (stream.Handle == 0) {
        state.SkipWithError("the plug-in, libbass.so or libbass_vst.so missing, or no device");
        return;
    }
    for (auto _ : state) stream.Render();
}

double ThreadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The host's cost per block: the two renders in turn, each on this thread's CPU time so that a
// loaded machine's other work stays out of it, and the median of the pairs' differences, which a
// pair that met a burst of the machine's load does not move. Limit: 0.25 us per block.
void HostCost(benchmark::State& state, const char* path) {
    TDirect direct(path);
    TStream stream(path);
    if (direct.Module == nullptr || stream.Handle == 0) {
        state.SkipWithError("the plug-in, libbass.so or libbass_vst.so missing, or no device");
        return;
    }
    std::vector<double> differences;
    for (auto _ : state) {
        double t0 = ThreadSeconds();
        direct.Render();
        double t1 = ThreadSeconds();
        stream.Render();
        double t2 = ThreadSeconds();
        differences.push_back((t2 - t1) - (t1 - t0));
    }
    std::sort(differences.begin(), differences.end());
    state.counters["host_us_per_block"] = 1e6 * differences[differences.size() / 2] / Blocks;
    state.counters["limit_us"] = 0.25;
}

} // namespace

BENCHMARK_CAPTURE(Direct, Kars, "/usr/lib/vst/Kars-vst.so")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stream, Kars, "/usr/lib/vst/Kars-vst.so")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Direct, Nekobi, "/usr/lib/vst/Nekobi-vst.so")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stream, Nekobi, "/usr/lib/vst/Nekobi-vst.so")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Direct, ZynAddSubFX, "/usr/lib/vst/ZynAddSubFX.so")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stream, ZynAddSubFX, "/usr/lib/vst/ZynAddSubFX.so")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostCost, Kars, "/usr/lib/vst/Kars-vst.so")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostCost, Nekobi, "/usr/lib/vst/Nekobi-vst.so")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
