// Timing accuracy of real-time playback: a dense song of 16 tracks (about 30000 events a second)
// plays on the real multimedia timer into the loopback device; every event's lateness against
// its ideal time, and the CPU the timer thread spends per second of song.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/winmm/MidiOut.h"
#include "playback/cmpOrvanel.h"

namespace {

constexpr int Ppqn = 1920;
constexpr double MsPerTick = 500.0 / Ppqn; // the default tempo
constexpr int Tracks = 16;
constexpr uint32_t SongTicks = 10 * 1000 * Ppqn / 500; // 10 s

void Append(TMidiTrackStream& track, uint32_t time, uint8_t status, uint8_t d1, uint8_t d2) {
    TMidiEventData rec{};
    rec.Time = time;
    rec.Event.Status = status;
    rec.Event.Data1 = d1;
    rec.Event.Data2 = d2;
    track.Seek(int64_t(track.Count) * int64_t(sizeof rec), soBeginning);
    track.Write(&rec, sizeof rec);
    ++track.Count;
}

void AppendEndOfTrack(TMidiTrackStream& track, uint32_t time) {
    TMidiEventData rec{};
    rec.Time = time;
    rec.Event.Status = 0xFF;
    rec.Len = 1;
    uint8_t* block = NewEventBlock(1);
    block[0] = 0x2F;
    rec.Event.SetData(block);
    track.Seek(int64_t(track.Count) * int64_t(sizeof rec), soBeginning);
    track.Write(&rec, sizeof rec);
    ++track.Count;
}

// Track k plays on channel k: a note on or off every 2 ticks. Returns each track's event ticks.
std::vector<std::vector<uint32_t>> BuildDenseSong(TMidiData& song) {
    song.SetPPQN(Ppqn);
    std::vector<std::vector<uint32_t>> ticks(Tracks);
    for (int k = 0; k < Tracks; ++k) {
        auto track = std::make_unique<TMidiTrackStream>(k, int64_t(1) << 26, 0);
        int n = 0;
        for (uint32_t t = 1 + k % 2; t < SongTicks; t += 2, ++n) {
            uint8_t key = uint8_t((k * 7 + n / 2) % 128);
            if (n % 2 == 0)
                Append(*track, t, uint8_t(0x90 | k), key, 100);
            else
                Append(*track, t, uint8_t(0x80 | k), key, 0);
            ticks[k].push_back(t);
        }
        AppendEndOfTrack(*track, SongTicks);
        song.Tracks.push_back(std::move(track));
    }
    return ticks;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void BM_PlaybackTiming(benchmark::State& state) {
    auto loop = std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Loopback"});
    SetMidiOutBackend(loop);
    IgnoreEndofTrack = true;
    UseLoopPoints = false;
    MainWindowHandle = 0;
    LoopStartTick = -1;

    TMidiData song;
    std::vector<std::vector<uint32_t>> ticks = BuildDenseSong(song);
    size_t events = 0;
    for (auto& t : ticks) events += t.size();

    std::vector<double> lateness;
    double cpuPerSongSecond = 0;
    // A first run grows the loopback's record list to its full size; Clear keeps that room, so
    // the measured run does not pay for the recorder's reallocations on the timer thread.
    bool warmUp = true;
    for (auto _ : state) {
        for (int run = warmUp ? 0 : 1; run < 2; ++run) {
            TTrackOutputs outputs;
            outputs.SetDefaultOutputPort(0);
            outputs.SetMidiData(&song);
            outputs.SetActive(true);
            TOrvanel seq;
            seq.SetTrackOutputs(&outputs);
            loop->Clear();

            std::mutex lock;
            std::condition_variable stopped;
            bool done = false;
            int64_t startCounter = 0;
            seq.OnPlay = [&](TOrvanel& s) { startCounter = s.LastCounter; };
            seq.OnStop = [&](TOrvanel&) {
                std::lock_guard l(lock);
                done = true;
                stopped.notify_all();
            };
            double cpu0 = CpuSeconds();
            seq.SetPlay(true);
            {
                std::unique_lock l(lock);
                stopped.wait(l, [&] { return done; });
            }
            double cpu = CpuSeconds() - cpu0;
            seq.OnStop = nullptr;
            cpuPerSongSecond = cpu / (SongTicks * MsPerTick * 0.001);

            // The k-th note message on channel c is the k-th event of track c.
            int64_t frequency = 0;
            QueryPerformanceFrequency(&frequency);
            double nsPerCount = 1e9 / double(frequency);
            std::vector<size_t> next(Tracks, 0);
            lateness.clear();
            for (const TLoopbackRecord& r : loop->Records(0)) {
                if (r.Kind != TLoopbackKind::Short || r.Bytes.size() != 3 || (r.Bytes[0] & 0xE0) != 0x80)
                    continue;
                int c = r.Bytes[0] & 0x0F;
                if (next[c] >= ticks[c].size()) continue; // the notes released at the end
                double ideal = startCounter * nsPerCount + ticks[c][next[c]++] * MsPerTick * 1e6;
                double sent = double(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(r.Time.time_since_epoch()).count());
                lateness.push_back((sent - ideal) * 1e-6);
            }
            outputs.SetActive(false);
        }
        warmUp = false;
    }
    std::sort(lateness.begin(), lateness.end());
    auto at = [&](double q) {
        return lateness.empty() ? 0.0 : lateness[size_t(q * double(lateness.size() - 1))];
    };
    state.counters["events"] = double(lateness.size());
    state.counters["events_per_s"] = double(events) / (SongTicks * MsPerTick * 0.001);
    state.counters["late_median_ms"] = at(0.5);
    state.counters["late_p99_ms"] = at(0.99);
    state.counters["late_max_ms"] = lateness.empty() ? 0.0 : lateness.back();
    state.counters["late_min_ms"] = lateness.empty() ? 0.0 : lateness.front();
    state.counters["cpu_pct_of_core"] = cpuPerSongSecond * 100;
}

BENCHMARK(BM_PlaybackTiming)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
