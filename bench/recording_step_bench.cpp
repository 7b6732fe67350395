// The engine's DSP step that records: one 10 ms block of 48 kHz float stereo per call, turned
// into 16 bits (or kept as float for a float file) and handed to the recording's thread, which
// converts and writes it, as the mixing thread does it. Blocks come at five times real time, so
// that the recording's thread has to keep up as it must. Each call is timed; the counters give the median and
// the 99th percentile of a block in microseconds, on the clock and on the thread's CPU time. Limit: 200 us at
// the 99th percentile, for every format.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include "core/RecordingState.h"

namespace {

constexpr uint32_t Rate = 48000, Frames = Rate / 100;

std::string Scratch(const std::string& name) {
    const char* folder = std::getenv("ORVANEL_BENCH_DIR"); // /dev/shm for tmpfs
    return std::string(folder ? folder : "/tmp") + "/orvanel-bench-" + name;
}

enum class TFormat { Wav16, Mp3, Float };

// The formats: 16-bit WAV, MP3 at 192 kbit/s, or the engine's float samples as they come.
std::vector<uint8_t> FileFormat(TFormat kind) {
    WAVEFORMATEX pcm{};
    MakeWaveFormat(pcm, Rate, kind == TFormat::Float ? 32 : 16, 2);
    if (kind != TFormat::Mp3) {
        std::vector<uint8_t> block(sizeof pcm);
        std::memcpy(block.data(), &pcm, sizeof pcm);
        return block;
    }
    for (const TAcmFormat& f : AcmFormats(&pcm))
        if (f.Wave().wFormatTag == WAVE_FORMAT_MPEGLAYER3 && f.Wave().nAvgBytesPerSec == 192000 / 8)
            return f.Block;
    return {};
}

double ThreadMicros() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e6 * double(t.tv_sec) + 1e-3 * double(t.tv_nsec);
}

void RecordingStep(benchmark::State& state, TFormat kind) {
    TRecordingState recording;
    const bool floats = kind == TFormat::Float;
    MakeWaveFormat(recording.SourceFormat, Rate, floats ? 32 : 16, 2);
    const std::vector<uint8_t> format = FileFormat(kind);
    const std::string file = Scratch(kind == TFormat::Mp3 ? "step.mp3" : "step.wav");
    if (format.empty() || !recording.Start(file, format, floats).empty()) {
        state.SkipWithError("the recording does not start");
        return;
    }
    std::vector<float> block(Frames * 2);
    uint64_t frame = 0;
    std::vector<double> micros;
    micros.reserve(1 << 20);
    std::vector<double> cpuMicros;
    cpuMicros.reserve(1 << 20);
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        state.PauseTiming();
        for (uint32_t i = 0; i < Frames; ++i, ++frame) {
            const float v = 0.5f * float(std::sin(2 * M_PI * 440.0 * double(frame) / Rate));
            block[2 * i] = v;
            block[2 * i + 1] = -v;
        }
        next += std::chrono::milliseconds(2);
        std::this_thread::sleep_until(next);
        state.ResumeTiming();
        const double cpuStart = ThreadMicros();
        const auto start = std::chrono::steady_clock::now();
        recording.RecordEngineBlock(block.data(), uint32_t(block.size() * sizeof(float)), true);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        cpuMicros.push_back(ThreadMicros() - cpuStart);
    }
    recording.Stop();
    std::filesystem::remove(file);
    std::sort(micros.begin(), micros.end());
    if (micros.empty()) return;
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["max_us"] = micros.back();
    // The same on the thread's own CPU time: the step's work without the waits of a loaded machine.
    std::sort(cpuMicros.begin(), cpuMicros.end());
    state.counters["p99_cpu_us"] = cpuMicros[std::min(cpuMicros.size() - 1, cpuMicros.size() * 99 / 100)];
    state.counters["limit_p99_us"] = 200;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size() * sizeof(float)));
}

// A minute of blocks.
BENCHMARK_CAPTURE(RecordingStep, wav16, TFormat::Wav16)->Iterations(6000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RecordingStep, mp3_192k, TFormat::Mp3)->Iterations(6000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RecordingStep, float32, TFormat::Float)->Iterations(6000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
