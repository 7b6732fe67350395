// Per-block cost of the VST host: an instrument (Kars; Nekobi and ZynAddSubFX for comparison)
// renders 60 s of audio in 10 ms blocks, once called directly (entry, processEvents,
// processReplacing, nothing else) and once as a decoding stream of libbass_vst.so over libbass.so,
// with the same chords at the same blocks. The difference is the host's overhead.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <filesystem>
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

void Direct(benchmark::State& state, const char* path) {
    void* module = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        state.SkipWithError("the plug-in is not installed (dpf-plugins-vst)");
        return;
    }
    auto entry = reinterpret_cast<vst2::VstPluginMainProc>(::dlsym(module, "main"));
    vst2::AEffect* e = entry(BareHost);
    auto call = [e](int32_t op, intptr_t value = 0, void* ptr = nullptr, float opt = 0) {
        return e->dispatcher(e, op, 0, value, ptr, opt);
    };
    call(vst2::effOpen);
    call(vst2::effSetSampleRate, 0, nullptr, float(Rate));
    call(vst2::effSetBlockSize, Block);
    call(vst2::effMainsChanged, 1);
    call(vst2::effStartProcess);
    std::vector<float> outs(size_t(std::max(e->numOutputs, 1)) * Block);
    std::vector<float*> outPtrs, inPtrs(2, nullptr);
    for (int32_t i = 0; i < std::max(e->numOutputs, 1); ++i) outPtrs.push_back(outs.data() + i * Block);
    struct {
        int32_t numEvents;
        intptr_t reserved;
        vst2::VstEvent* events[8];
    } block{};
    vst2::VstMidiEvent midi[8];
    for (auto _ : state) {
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
            if (block.numEvents > 0) call(vst2::effProcessEvents, 0, &block);
            e->processReplacing(e, inPtrs.data(), outPtrs.data(), Block);
            benchmark::DoNotOptimize(outs.data());
        }
    }
    call(vst2::effStopProcess);
    call(vst2::effMainsChanged, 0);
    call(vst2::effClose);
    ::dlclose(module);
}

void Stream(benchmark::State& state, const char* path) {
    // The libraries sit in bin/ beside this program's folder.
    const auto bin = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
    if (!std::filesystem::exists(path) || !LoadBassLibrary(bin / "libbass.so") ||
        !LoadBassVstLibrary(bin / "libbass_vst.so") || !BASS_Init(0, Rate, 0, nullptr, nullptr)) {
        state.SkipWithError("the plug-in, libbass.so or libbass_vst.so missing, or no device");
        return;
    }
    DWORD stream = BASS_VST_ChannelCreate(Rate, 2, path, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
    std::vector<float> out(2 * Block);
    for (auto _ : state) {
        for (int b = 0; b < Blocks; ++b) {
            ChordEvents(b, [&](uint8_t s, uint8_t k, uint8_t v) {
                BASS_VST_ProcessEvent(stream, 0, 1, k + 256u * (s == 0x90 ? v : 0));
            });
            BASS_ChannelGetData(stream, out.data(), Block * 8);
            benchmark::DoNotOptimize(out.data());
        }
    }
    BASS_VST_ChannelFree(stream);
    BASS_Free();
    UnloadBassVstLibrary();
    UnloadBassLibrary();
}

} // namespace

BENCHMARK_CAPTURE(Direct, Kars, "/usr/lib/vst/Kars-vst.so")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stream, Kars, "/usr/lib/vst/Kars-vst.so")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Direct, Nekobi, "/usr/lib/vst/Nekobi-vst.so")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stream, Nekobi, "/usr/lib/vst/Nekobi-vst.so")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Direct, ZynAddSubFX, "/usr/lib/vst/ZynAddSubFX.so")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stream, ZynAddSubFX, "/usr/lib/vst/ZynAddSubFX.so")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
