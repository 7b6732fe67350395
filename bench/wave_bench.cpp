// Recording: ten minutes of 48 kHz float stereo in 10 ms blocks through the wave file writer
// against a plain write() of the same bytes, on the disk and on tmpfs; the recording step that the
// engine's DSP callback runs under the recording lock, per block (p99); MP3 encoding against
// Debian's lame on the same samples and bit rate.
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "platform/acm/Acm.h"
#include "player/Wave.h"
#include "tests/ChildProcess.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t FloatBlock = 480 * 8;       // 10 ms of 48 kHz float stereo
constexpr size_t TenMinutes = 100 * 60 * 10; // blocks

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

fs::path Folder(int64_t where) {
    fs::path base = where == 0 ? fs::temp_directory_path() : fs::path("/dev/shm");
    fs::path dir = base / ("orvanel-wave-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

std::vector<uint8_t> Noise(size_t count) {
    std::vector<uint8_t> bytes(count);
    uint32_t x = 12345;
    for (auto& b : bytes) b = uint8_t((x = x * 1103515245 + 12345) >> 24);
    return bytes;
}

// Music-like 16-bit stereo: a few partials that move, and a little noise.
std::vector<int16_t> Music(size_t frames, uint32_t rate) {
    std::vector<int16_t> samples(frames * 2);
    uint32_t x = 1;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double v = 0.3 * std::sin(2 * M_PI * 220 * t) +
                         0.2 * std::sin(2 * M_PI * (330 + 50 * std::sin(t)) * t) +
                         0.1 * std::sin(2 * M_PI * 1760 * t) +
                         0.02 * (int((x = x * 1103515245 + 12345) >> 16) % 200 - 100) / 100.0;
        samples[2 * i] = int16_t(v * 32767);
        samples[2 * i + 1] = int16_t(0.8 * v * 32767);
    }
    return samples;
}

} // namespace

// Busy loops on every core for the length of a scope: a loaded machine, where a recording is most
// at risk.
class TBusyLoops {
public:
    explicit TBusyLoops(bool on) {
        const unsigned n = on ? std::max(1u, std::thread::hardware_concurrency()) : 0;
        for (unsigned i = 0; i < n; ++i)
            Threads.emplace_back([this] {
                uint64_t x = 1;
                while (!Stop.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(x = x * 31 + 7);
            });
    }
    ~TBusyLoops() {
        Stop = true;
        for (auto& t : Threads) t.join();
    }

private:
    std::atomic<bool> Stop{false};
    std::vector<std::thread> Threads;
};

// Arguments: 0 the disk (the temporary folder) or 1 tmpfs; 1 with a busy loop beside it on every
// core. Each iteration writes the same bytes both ways, the order changing between iterations; the
// ratio is the median over the iterations of the plain write's time over the writer's, which a burst
// of the machine's load in one run does not move: at least 0.9 wanted.
static void BM_WaveFileStreamAgainstPlainWrite(benchmark::State& state) {
    const fs::path dir = Folder(state.range(0));
    const TBusyLoops busy(state.range(1) != 0);
    const std::vector<uint8_t> block = Noise(FloatBlock);
    const fs::path target = dir / "take.wav";
    const auto timePlain = [&] {
        const Clock::time_point start = Clock::now();
        {
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            for (size_t i = 0; i < TenMinutes; ++i)
                benchmark::DoNotOptimize(::write(fd, block.data(), block.size()));
            ::close(fd);
        }
        const double took = Seconds(Clock::now() - start);
        fs::remove(target);
        return took;
    };
    const auto timeWave = [&] {
        const Clock::time_point start = Clock::now();
        {
            TWaveFileStream stream(target.string(), fmCreate);
            stream.SetFormatSize(18);
            MakeWaveFormat(*stream.GetFormat(), 48000, 32, 2);
            stream.Open(true);
            for (size_t i = 0; i < TenMinutes; ++i) stream.Write(block.data(), int64_t(block.size()));
        }
        const double took = Seconds(Clock::now() - start);
        fs::remove(target);
        return took;
    };
    double wave = 0, plain = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        const bool plainFirst = ratios.size() % 2 == 0;
        const double first = plainFirst ? timePlain() : timeWave();
        const double second = plainFirst ? timeWave() : timePlain();
        const double p = plainFirst ? first : second, w = plainFirst ? second : first;
        plain += p;
        wave += w;
        ratios.push_back(p / w);
        state.SetIterationTime(w);
    }
    std::sort(ratios.begin(), ratios.end());
    const double mb = double(FloatBlock * TenMinutes) / 1e6 * double(state.iterations());
    state.counters["plain MB/s"] = mb / plain;
    state.counters["wave MB/s"] = mb / wave;
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.counters["limit"] = 0.9;
    state.SetBytesProcessed(int64_t(FloatBlock * TenMinutes) * state.iterations());
    fs::remove_all(dir);
}
BENCHMARK(BM_WaveFileStreamAgainstPlainWrite)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One minute of 10 ms blocks of the engine's 48 kHz output as the DSP callback records it: under
// the lock, the block goes into the conversion buffer after the last tail, is converted with block
// alignment, the tail kept, and the result written. Argument 0: 16-bit WAV, 1: MP3 128 kbit/s,
// 2: float WAV (written as it comes). The counters give the step's p99 and maximum in µs.
static void BM_RecordingStepPerBlock(benchmark::State& state) {
    const int64_t kind = state.range(0);
    const fs::path dir = Folder(0);
    WAVEFORMATEX source{};
    MakeWaveFormat(source, 48000, kind == 2 ? 32 : 16, 2);
    MPEGLAYER3WAVEFORMAT mp3{};
    std::vector<uint8_t> format(sizeof(WAVEFORMATEX));
    std::memcpy(format.data(), &source, sizeof source);
    if (kind == 1) {
        for (const TAcmFormat& f : AcmFormats(&source))
            if (f.Format == "128 kBit/s, 48,000 Hz, Stereo") format = f.Block;
        std::memcpy(&mp3, format.data(), sizeof mp3);
    }
    const uint32_t bufferSize = 0x50000;
    std::vector<uint8_t> recordBuffer(bufferSize), destination;
    HACMSTREAM stream = nullptr;
    ACMSTREAMHEADER header;
    if (kind != 2) {
        acmStreamOpen(&stream, &source, reinterpret_cast<const WAVEFORMATEX*>(format.data()),
                      ACM_STREAMOPENF_NONREALTIME);
        uint32_t size = 0;
        acmStreamSize(stream, bufferSize, &size, ACM_STREAMSIZEF_SOURCE);
        destination.resize(size);
        header.pbSrc = recordBuffer.data();
        header.cbSrcLength = bufferSize;
        header.pbDst = destination.data();
        header.cbDstLength = size;
        acmStreamPrepareHeader(stream, &header, 0);
    }
    const std::vector<int16_t> music = Music(48000 * 60, 48000);
    std::vector<float> floats(music.size());
    std::transform(music.begin(), music.end(), floats.begin(), [](int16_t s) { return s / 32768.0f; });
    const size_t blockBytes = kind == 2 ? 480 * 8 : 480 * 4;
    const auto* samples = kind == 2 ? reinterpret_cast<const uint8_t*>(floats.data())
                                    : reinterpret_cast<const uint8_t*>(music.data());
    std::mutex recordingLock;
    std::vector<double> steps;
    for (auto _ : state) {
        TWaveFileStream recorder((dir / "step.wav").string(), fmCreate);
        recorder.SetFormatSize(uint32_t(format.size()));
        std::memcpy(recorder.GetFormat(), format.data(), format.size());
        recorder.RawMode = kind == 1;
        recorder.Open(true);
        uint32_t tail = 0;
        for (size_t b = 0; b < 6000; ++b) {
            const uint8_t* block = samples + b * blockBytes;
            const Clock::time_point start = Clock::now();
            {
                std::lock_guard lock(recordingLock);
                if (kind == 2) {
                    recorder.Write(block, int64_t(blockBytes));
                } else {
                    std::memcpy(recordBuffer.data() + tail, block, blockBytes);
                    header.cbSrcLength = tail + uint32_t(blockBytes);
                    acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN);
                    tail = header.cbSrcLength - header.cbSrcLengthUsed;
                    if (tail)
                        std::memmove(recordBuffer.data(), recordBuffer.data() + header.cbSrcLengthUsed, tail);
                    if (header.cbDstLengthUsed) recorder.Write(destination.data(), header.cbDstLengthUsed);
                }
            }
            steps.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    if (stream) {
        header.cbSrcLength = bufferSize;
        acmStreamUnprepareHeader(stream, &header, 0);
        acmStreamClose(stream, 0);
    }
    std::sort(steps.begin(), steps.end());
    state.counters["p99 us"] = steps[steps.size() * 99 / 100];
    state.counters["max us"] = steps.back();
    fs::remove_all(dir);
}
BENCHMARK(BM_RecordingStepPerBlock)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// A minute of 44.1 kHz stereo to MP3 at 128 kbit/s in 10 ms blocks, against Debian's lame encoding
// the same samples from a file. The ratio is lame's time over ours: at least 0.9 wanted.
static void BM_Mp3EncodeAgainstLame(benchmark::State& state) {
    if (!OnPath("lame")) {
        state.SkipWithError("Debian's lame is not installed");
        return;
    }
    const fs::path dir = Folder(1);
    const std::vector<int16_t> music = Music(44100 * 60, 44100);
    const uint32_t pcmBytes = uint32_t(music.size() * 2);
    WAVEFORMATEX source{};
    MakeWaveFormat(source, 44100, 16, 2);
    {
        TMemoryStream file;
        TWaveStream wave(file, "");
        wave.SetFormatSize(18);
        std::memcpy(wave.GetFormat(), &source, 18);
        wave.Open(true);
        wave.Write(music.data(), pcmBytes);
        wave.Finish();
        file.SaveToFile((dir / "in.wav").string());
    }
    std::vector<uint8_t> format;
    for (const TAcmFormat& f : AcmFormats(&source))
        if (f.Format == "128 kBit/s, 44,100 Hz, Stereo") format = f.Block;
    double ours = 0, lame = 0;
    size_t ourBytes = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        HACMSTREAM stream = nullptr;
        acmStreamOpen(&stream, &source, reinterpret_cast<const WAVEFORMATEX*>(format.data()), 0);
        std::vector<uint8_t> out(1 << 16);
        ACMSTREAMHEADER header;
        header.pbSrc = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(music.data()));
        header.cbSrcLength = pcmBytes;
        header.pbDst = out.data();
        header.cbDstLength = uint32_t(out.size());
        acmStreamPrepareHeader(stream, &header, 0);
        ourBytes = 0;
        for (uint32_t at = 0; at < pcmBytes;) {
            const uint32_t block = std::min<uint32_t>(441 * 4, pcmBytes - at);
            header.pbSrc = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(music.data())) + at;
            header.cbSrcLength = block;
            const bool last = at + block >= pcmBytes;
            acmStreamConvert(stream, &header,
                             ACM_STREAMCONVERTF_BLOCKALIGN | (last ? ACM_STREAMCONVERTF_END : 0));
            ourBytes += header.cbDstLengthUsed;
            at += block;
        }
        header.cbSrcLength = pcmBytes;
        acmStreamUnprepareHeader(stream, &header, 0);
        acmStreamClose(stream, 0);
        const double took = Seconds(Clock::now() - start);
        ours += took;
        start = Clock::now();
        RunProgram({"lame", "--quiet", "-b", "128", (dir / "in.wav").string(), (dir / "out.mp3").string()});
        lame += Seconds(Clock::now() - start);
        state.SetIterationTime(took);
    }
    state.counters["ours s"] = ours / double(state.iterations());
    state.counters["lame s"] = lame / double(state.iterations());
    state.counters["ratio"] = lame / ours;
    state.counters["size ratio"] = double(ourBytes) / double(fs::file_size(dir / "out.mp3"));
    fs::remove_all(dir);
}
BENCHMARK(BM_Mp3EncodeAgainstLame)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
