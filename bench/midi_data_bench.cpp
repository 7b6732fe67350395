// Loading a large Standard MIDI File from disk through TMidiData: events per second from open to
// loaded, and the peak memory the load adds per event.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "sequence/cmpMidiData.h"

namespace {
constexpr int TrackCount = 16;
constexpr int EventsPerTrack = 625000; // 10 million in all

void PutBE32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += char(v >> shift);
}

// Format 1, 16 tracks of notes with running status, a controller every 64 events, names and a
// tempo: about 3.3 bytes an event, as dense songs are.
std::string MakeSong(uint64_t& events) {
    std::string file = "MThd";
    PutBE32(file, 6);
    file += std::string("\x00\x01\x00\x10\x01\xE0", 6);
    events = 0;
    for (int t = 0; t < TrackCount; ++t) {
        std::string body = std::string("\x00\xFF\x03\x05Track", 9);
        int n = 1;
        if (t == 0) {
            body += std::string("\x00\xFF\x51\x03\x07\xA1\x20", 7);
            ++n;
        }
        const char channel = char(t);
        uint8_t running = 0;
        for (; n < EventsPerTrack - 1; ++n) {
            body += char(n % 5 == 0 ? 12 : 0); // delta
            if (n % 64 == 0) {
                running = uint8_t(0xB0 | channel);
                body += char(running);
                body += char(7);
                body += char(n % 128);
                continue;
            }
            if (running != uint8_t(0x90 | channel)) {
                running = uint8_t(0x90 | channel);
                body += char(running);
            }
            body += char(36 + n % 48);
            body += char(n % 2 ? 100 : 0);
        }
        body += std::string("\x00\xFF\x2F\x00", 4);
        events += uint64_t(n + 1);
        file += "MTrk";
        PutBE32(file, uint32_t(body.size()));
        file += body;
    }
    return file;
}

const std::string& SongFile(uint64_t& events) {
    static uint64_t count = 0;
    static const std::string name = [] {
        std::string path = "/tmp/orvanel-bench-" + std::to_string(getpid()) + ".mid";
        std::ofstream(path, std::ios::binary) << MakeSong(count);
        return path;
    }();
    events = count;
    return name;
}

long StatusKiB(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long value = 0;
    size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, keyLength) == 0) value = std::atol(line + keyLength);
    std::fclose(f);
    return value;
}

// Resets the peak resident size to the present one, so each load measures its own peak.
void ResetPeak() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}
} // namespace

// Each load runs in a fresh child process, as a player opening the song would: memory that an
// earlier load freed into the allocator cannot hide this one's peak.
static void BM_LoadLargeSong(benchmark::State& state) {
    uint64_t events = 0;
    const std::string& file = SongFile(events);
    double peakBytes = 0;
    for (auto _ : state) {
        int channel[2];
        if (pipe(channel) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            TMidiData song;
            song.SetFileName(file);
            ResetPeak();
            long before = StatusKiB("VmRSS:");
            auto start = std::chrono::steady_clock::now();
            song.SetActive(true);
            auto stop = std::chrono::steady_clock::now();
            double result[2] = {std::chrono::duration<double>(stop - start).count(),
                                double(StatusKiB("VmHWM:") - before) * 1024};
            if (song.GetTrackCount() != TrackCount) result[0] = -1;
            ssize_t written = write(channel[1], result, sizeof result);
            _exit(written == sizeof result ? 0 : 1);
        }
        close(channel[1]);
        double result[2] = {-1, 0};
        ssize_t got = read(channel[0], result, sizeof result);
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (child < 0 || got != sizeof result || result[0] < 0) {
            state.SkipWithError("the load failed");
            break;
        }
        state.SetIterationTime(result[0]);
        peakBytes = std::max(peakBytes, result[1]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(events));
    state.counters["events"] = double(events);
    state.counters["peak_bytes_per_event"] = peakBytes / double(events);
}
BENCHMARK(BM_LoadLargeSong)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    uint64_t events = 0;
    std::remove(SongFile(events).c_str());
    return 0;
}
