// Recording: ten minutes of 48 kHz float stereo in 10 ms blocks through the wave file writer
// against a plain write() of the same bytes, on the disk and on tmpfs; MP3 encoding against
// Debian's lame on the same samples and bit rate. The engine's recording step per block is
// bench_recording_step's.
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "core/Wave.h"
#include "platform/acm/Acm.h"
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
