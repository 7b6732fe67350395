// Timing accuracy of real-time playback: a dense song of 16 tracks (about 30000 events a second)
// plays on the real multimedia timer into the loopback device; every event's lateness against
// its ideal time, and the CPU the timer thread spends per second of song.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/loopback/Loopback.h"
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

// Forwards to the real timer and times every callback, to tell the engine's own run time from the
// machine's wake-up delays.
class TTimedTimerService : public TMMTimerService {
public:
    uint32_t SetEvent(uint32_t delayMs, LPTIMECALLBACK callback, uintptr_t user, uint32_t flags) override {
        Callback = callback;
        User = user;
        Durations.assign(100000, 0.0);
        Count = 0;
        return SystemMMTimerService().SetEvent(delayMs, Trampoline, reinterpret_cast<uintptr_t>(this), flags);
    }
    MMRESULT KillEvent(uint32_t id) override { return SystemMMTimerService().KillEvent(id); }

    // ms; the timer thread fills them in order and publishes how many through Count (the tick that
    // ends the song may still be writing when the benchmark reads).
    std::vector<double> Durations;
    std::atomic<size_t> Count{0};

private:
    static void Trampoline(uint32_t id, uint32_t msg, uintptr_t self, uintptr_t a, uintptr_t b) {
        auto* t = reinterpret_cast<TTimedTimerService*>(self);
        auto start = std::chrono::steady_clock::now();
        t->Callback(id, msg, t->User, a, b);
        size_t i = t->Count.load(std::memory_order_relaxed);
        if (i < t->Durations.size()) {
            t->Durations[i] =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            t->Count.store(i + 1, std::memory_order_release);
        }
    }
    LPTIMECALLBACK Callback = nullptr;
    uintptr_t User = 0;
};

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
    TTimedTimerService timed; // on the measured run only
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
            SetMMTimerService(run == 1 ? &timed : nullptr);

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
    SetMMTimerService(nullptr);
    std::sort(lateness.begin(), lateness.end());
    std::vector<double> runs(timed.Durations.begin(),
                             timed.Durations.begin() + long(timed.Count.load(std::memory_order_acquire)));
    std::sort(runs.begin(), runs.end());
    state.counters["tick_run_p99_ms"] = runs.empty() ? 0.0 : runs[size_t(0.99 * double(runs.size() - 1))];
    state.counters["tick_run_max_ms"] = runs.empty() ? 0.0 : runs.back();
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
