// Loading large Standard MIDI Files from disk through TMidiData (16 tracks of notes, one format-0
// track of notes, one track of SysEx, a track 0 that takes 50,000 tempo events from track 1): events per
// second from open to loaded, and the peak memory the load adds per event.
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
constexpr int EventsPerTrack = 625000; // 10 million in all over 16 tracks

void PutBE32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += char(v >> shift);
}

// Notes with running status, a controller every 64 events, a name and (first track) a tempo:
// about 3.3 bytes an event, as dense songs are.
std::string NoteTrack(int t, int events, uint64_t& count) {
    std::string body = std::string("\x00\xFF\x03\x05Track", 9);
    int n = 1;
    if (t == 0) {
        body += std::string("\x00\xFF\x51\x03\x07\xA1\x20", 7);
        ++n;
    }
    const char channel = char(t & 15);
    uint8_t running = 0;
    for (; n < events - 1; ++n) {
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
    count += uint64_t(n + 1);
    return body;
}

// A part's parameter SysEx of 10 data bytes after each delta: 13 file bytes an event, 62.5 MB.
std::string SysExTrack(uint64_t& count) {
    std::string body = std::string("\x00\xFF\x03\x05SysEx", 9);
    const std::string sysex("\x00\xF0\x0A\x41\x10\x42\x12\x40\x11\x15\x00\x1A\xF7", 13);
    const uint64_t events = (uint64_t(125) << 19) / sysex.size();
    for (uint64_t n = 0; n < events; ++n) body += sysex;
    body += std::string("\x00\xFF\x2F\x00", 4);
    count += events + 2;
    return body;
}

// Track 0 of 500,000 notes and a track of 50,000 tempo events that move into it.
std::string TempoTrack(uint64_t& count) {
    std::string body;
    for (int n = 0; n < 50000; ++n) body += std::string("\x0A\xFF\x51\x03\x07\xA1\x20", 7);
    body += std::string("\x00\xFF\x2F\x00", 4);
    count += 50001;
    return body;
}

enum TSongKind { skSixteenTracks, skFormat0, skSysExHeavy, skTempoMove };

int TrackCountOf(TSongKind kind) {
    return kind == skSixteenTracks ? 16 : kind == skTempoMove ? 2 : 1;
}

std::string MakeSong(TSongKind kind, uint64_t& events, uint64_t& blockBytes) {
    const int tracks = TrackCountOf(kind);
    std::string file = "MThd";
    PutBE32(file, 6);
    file += std::string(1, '\0') + char(tracks > 1) + std::string(1, '\0') + char(tracks) + "\x01\xE0";
    events = 0;
    for (int t = 0; t < tracks; ++t) {
        std::string body;
        if (kind == skSysExHeavy)
            body = SysExTrack(events);
        else if (kind == skTempoMove)
            body = t == 0 ? NoteTrack(t, 500000, events) : TempoTrack(events);
        else
            body = NoteTrack(t, kind == skFormat0 ? 16 * EventsPerTrack : EventsPerTrack, events);
        file += "MTrk";
        PutBE32(file, uint32_t(body.size()));
        file += body;
    }
    // The blocks the song keeps: 10 bytes for each SysEx plus the allocator's share.
    blockBytes = kind == skSysExHeavy ? (events - 2) * 32 : 0;
    return file;
}

struct TSongFile {
    std::string Name;
    uint64_t Events = 0, BlockBytes = 0;
    int Tracks = 0;
};

TSongFile SongFiles[4];

const TSongFile& SongFile(TSongKind kind) {
    TSongFile& f = SongFiles[kind];
    if (f.Name.empty()) {
        f.Name = "/tmp/orvanel-bench-" + std::to_string(getpid()) + "-" + std::to_string(int(kind)) + ".mid";
        std::ofstream(f.Name, std::ios::binary) << MakeSong(kind, f.Events, f.BlockBytes);
        f.Tracks = TrackCountOf(kind);
    }
    return f;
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
// earlier load freed into the allocator cannot hide this one's peak. The peak counts everything
// the load adds, the file's bytes read in included; the SysEx song's kept blocks are reported
// apart, as they are the song's own data.
static void BM_LoadLargeSong(benchmark::State& state) {
    const TSongFile& file = SongFile(TSongKind(state.range(0)));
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
            song.SetFileName(file.Name);
            ResetPeak();
            long before = StatusKiB("VmRSS:");
            auto start = std::chrono::steady_clock::now();
            song.SetActive(true);
            auto stop = std::chrono::steady_clock::now();
            double result[2] = {std::chrono::duration<double>(stop - start).count(),
                                double(StatusKiB("VmHWM:") - before) * 1024};
            if (song.GetTrackCount() != file.Tracks) result[0] = -1;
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
    const double events = double(file.Events);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(file.Events));
    state.counters["events"] = events;
    state.counters["peak_bytes_per_event"] = peakBytes / events;
    if (file.BlockBytes)
        state.counters["peak_bytes_per_event_beside_blocks"] = (peakBytes - double(file.BlockBytes)) / events;
}
BENCHMARK(BM_LoadLargeSong)
    ->ArgName("kind")
    ->Arg(skSixteenTracks)
    ->Arg(skFormat0)
    ->Arg(skSysExHeavy)
    ->Arg(skTempoMove)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const TSongFile& f : SongFiles)
        if (!f.Name.empty()) std::remove(f.Name.c_str());
    return 0;
}
