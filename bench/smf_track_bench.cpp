// Reading and writing one dense MTrk chunk: about 1,000,000 channel events with running status,
// broken now and then by SysEx and meta events.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

#include "sequence/unitMidiTrackStream.h"

namespace {
// Channel events only: the chunk also holds 500 SysEx and 501 text events, so the rates below use
// the track's own Count.
constexpr int ChannelEvents = 1000000;

// Builds the events first and puts the header in front last, because the MTrk length is known only
// then. The bytes depend on the loop index alone, so each run parses the same data.
std::vector<uint8_t> DenseChunk() {
    std::vector<uint8_t> body;
    body.reserve(ChannelEvents * 4);
    auto put = [&](std::initializer_list<int> bytes) {
        for (int b : bytes) body.push_back(uint8_t(b));
    };
    auto text = [&](const char* s) {
        // The length goes out as a single byte, so s must stay below 128 characters; a longer text
        // would need a multi-byte length.
        put({0x00, 0xFF, 0x01, int(std::strlen(s))});
        for (const char* p = s; *p; ++p) body.push_back(uint8_t(*p));
    };
    text("dense track");
    uint8_t running = 0;
    for (int i = 0; i < ChannelEvents; ++i) {
        if (i % 2000 == 1000) {
            // 0x0A counts the ten bytes after it, the closing F7 included.
            put({0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
            // SysEx and meta events cancel running status. 0 equals no channel status, so the next
            // event writes its status byte again.
            running = 0;
        } else if (i % 2000 == 1999) {
            text("lyric");
            running = 0;
        }
        const int delta = (i % 4 == 0) ? 0 : (i % 7 == 0 ? 200 : 12); // one- and two-byte deltas
        // Seven bits a byte, high part first with the top bit set: 200 becomes 0x81 0x48, while 12
        // stays 0x0C.
        if (delta >= 128) body.push_back(uint8_t(0x80 | (delta >> 7)));
        body.push_back(uint8_t(delta & 0x7F));
        uint8_t status;
        // Notes switch status every 64 events (0x80 for i = 0 to 63 apart from i = 0, 0x90 for 64
        // to 127), which gives long runs without a status byte.
        if (i % 500 == 0)
            status = 0xB0;
        else if (i % 997 == 0)
            status = 0xC0;
        else
            status = (i / 64) % 2 ? 0x90 : 0x80;
        if (status != running) body.push_back(status);
        running = status;
        // Data bytes must stay below 0x80: this one reaches at most 36 + 47 = 83, the next one
        // 126.
        body.push_back(uint8_t(i % 500 == 0 ? 7 : 36 + i % 48));
        if (status != 0xC0) body.push_back(uint8_t(i % 127));
    }
    put({0x00, 0xFF, 0x2F, 0x00});
    const uint32_t n = uint32_t(body.size());
    // Big-endian length of the events alone; n was taken before the eight header bytes went in.
    const uint8_t header[8] = {'M',       'T', 'r', 'k', uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8),
                               uint8_t(n)};
    body.insert(body.begin(), header, header + 8);
    return body;
}

const std::vector<uint8_t>& Chunk() {
    static const std::vector<uint8_t> chunk = DenseChunk();
    return chunk;
}

struct TSource {
    TMemoryStream Stream;
    TSource() { Stream.WriteBuffer(Chunk().data(), int64_t(Chunk().size())); }
};

// Rewinds the stream and starts with fresh patch lists, so repeated reads of one source do the
// same work.
void ReadOnce(TMidiTrackStream& track, TMemoryStream& s, bool scan) {
    TPatchKeyList instruments{0}, kits{0};
    TChannelFirstPatches channels;
    std::memset(channels.data(), 0xFF, sizeof channels);
    s.SetPosition(0);
    track.ReadFromSMF(s, instruments, kits, channels, 0, scan);
}

// Memory a read track holds per event: committed record bytes, blocks, the object itself.
double BytesPerEvent(const TMidiTrackStream& track) {
    // The const_cast is there because Size() is called on a const track. Count must not be zero
    // here.
    double bytes = double(const_cast<TMidiTrackStream&>(track).Size()) + sizeof(TMidiTrackStream);
    for (int i = 0; i < track.Count; ++i)
        if (OwnsBlock(*track.GetEvent(i))) bytes += track.GetEvent(i)->Len;
    return bytes / track.Count;
}

// Resident memory of the process in bytes.
double Resident() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        // The second field of statm is the resident size in pages, hence the page size factor
        // below; a failed read answers 0.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

void Read(benchmark::State& state, bool scan) {
    TSource source;
    {
        // What the system really hands a loaded track, blocks and page rounding included.
        const double before = Resident();
        // The source is already in memory when `before` is taken, so it stays out of the
        // difference. The scope frees this track before the timed loop.
        TMidiTrackStream track(0);
        ReadOnce(track, source.Stream, scan);
        state.counters["resident bytes/event"] = (Resident() - before) / track.Count;
    }
    int count = 0;
    double perEvent = 0;
    for (auto _ : state) {
        // Held by pointer so that it can be freed while the clock is paused; its construction is
        // timed.
        auto track = std::make_unique<TMidiTrackStream>(0);
        ReadOnce(*track, source.Stream, scan);
        state.PauseTiming(); // freeing the song is not part of reading it
        count = track->Count;
        perEvent = BytesPerEvent(*track);
        track.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["events"] = count;
    state.counters["bytes/event"] = perEvent;
    state.counters["file bytes/event"] = double(Chunk().size()) / count;
}

// A fresh track each time, as a load makes it: includes the kernel handing out zeroed pages.
void BM_ReadTrack(benchmark::State& state) {
    Read(state, false);
}
void BM_ReadTrackScanMode(benchmark::State& state) {
    Read(state, true);
}

// The parser alone: the track's pages are touched before the clock runs.
void BM_ReadTrackWarmMemory(benchmark::State& state) {
    TSource source;
    // 7.5 bytes per file byte plus 1 MiB: a chunk of about 3.1 MB gives about 24.6 MB.
    const int64_t bytes = int64_t(Chunk().size()) / 2 * 15 + (1 << 20);
    int count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto track = std::make_unique<TMidiTrackStream>(0, bytes, bytes);
        // Writing to each page makes the kernel map it now, not during the timed read. The buffer
        // must hold at least `bytes`.
        std::memset(track->Memory(), 0, size_t(bytes));
        state.ResumeTiming();
        ReadOnce(*track, source.Stream, false);
        count = track->Count;
        state.PauseTiming();
        track.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["events"] = count;
}

void BM_WriteTrack(benchmark::State& state) {
    TSource source;
    TMidiTrackStream track(0);
    ReadOnce(track, source.Stream, false);
    TMemoryStream out;
    // Sized ahead to twice the chunk, and rewound for each pass, so that growing the stream should
    // not enter the timing.
    out.SetSize(int64_t(Chunk().size()) * 2);
    for (auto _ : state) {
        out.SetPosition(0);
        track.WriteToSMF(out);
        benchmark::DoNotOptimize(out.Memory());
    }
    state.SetItemsProcessed(state.iterations() * track.Count);
    state.counters["events"] = track.Count;
}
} // namespace

BENCHMARK(BM_ReadTrack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTrackScanMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTrackWarmMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTrack)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
