// MIDI input: the cost of a message through the layer and the component on the loopback back end,
// and the latency on JACK from the cycle that carries a message to the component's callback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <jack/midiport.h>
#include <mutex>
#include <unistd.h>

#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiIn.h"
#include "playback/cmpMidiInput.h"
#include "tests/JackServer.h"

namespace {

// One message at a time: the feed waits until the component's callback has run on the delivery
// thread, so this is the round trip with its thread wake-up.
void BM_LoopbackFeed(benchmark::State& state) {
    auto loop = std::make_shared<TLoopbackMidiIn>(std::vector<std::string>{"In"});
    SetMidiInBackend(loop);
    {
        TMidiInput input;
        uint64_t seen = 0;
        input.OnStepData = [&](const TEventData&) { ++seen; };
        input.SetDeviceOpen(0, true);
        const std::vector<uint8_t> note = {0x90, 60, 100};
        for (auto _ : state) loop->Feed(0, note);
        state.counters["delivered"] = double(seen);
    }
    SetMidiInBackend(nullptr);
}
BENCHMARK(BM_LoopbackFeed);

// A back end that hands its sink to the benchmark, which then plays a burst of messages without
// waiting between them: the layer's and the callback's cost per message, the wake-ups shared.
class TBurstBackend : public TMidiInBackend {
public:
    TMidiInSink* Sink = nullptr;
    std::vector<std::string> DeviceNames() override { return {"Burst"}; }
    std::unique_ptr<TMidiInPort> Open(int, const std::vector<std::string>&, TMidiInSink& sink) override {
        Sink = &sink;
        return std::make_unique<TMidiInPort>();
    }
};

void BM_LoopbackBurstPerMessage(benchmark::State& state) {
    const bool recording = state.range(0) != 0;
    auto backend = std::make_shared<TBurstBackend>();
    SetMidiInBackend(backend);
    constexpr int Burst = 1000;
    {
        TMidiInput input;
        input.OnStepData = [](const TEventData& e) { benchmark::DoNotOptimize(e.Status); };
        input.SetDeviceOpen(0, true);
        TMidiData song;
        song.SetPPQN(480);
        for (int t = 0; t < 17; ++t) song.AddTrack(t);
        if (recording) input.SetRecording(true, &song);
        for (auto _ : state) {
            for (int i = 0; i < Burst; ++i) {
                const uint8_t note[3] = {uint8_t(0x90 | (i & 15)), uint8_t(i & 127), 100};
                backend->Sink->Receive(note, 3);
            }
            backend->Sink->Flush();
        }
        input.SetRecording(false, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * Burst);
    SetMidiInBackend(nullptr);
}
BENCHMARK(BM_LoopbackBurstPerMessage)->Arg(0)->Arg(1)->ArgName("recording");

// A sender of the benchmark's own writes a few numbered notes into every cycle and notes when
// that cycle ran it; the component's callback notes when each arrives. The server runs on its dummy
// driver at 48 kHz with 256 frames a period (5.33 ms).
class TJackSender {
public:
    static constexpr int PerCycle = 8;
    static constexpr int Count = 10000;

    bool Open() {
        jack_status_t status;
        FClient = jack_client_open("orvanel-bench-send", JackNoStartServer, &status);
        if (!FClient) return false;
        FPort = jack_port_register(FClient, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(FClient, Process, this);
        jack_set_xrun_callback(
            FClient,
            [](void* arg) {
                ++static_cast<TJackSender*>(arg)->Xruns;
                return 0;
            },
            this);
        return FPort && jack_activate(FClient) == 0;
    }
    ~TJackSender() {
        if (FClient) jack_client_close(FClient);
    }
    void Go() { FGo = true; }
    jack_nframes_t PeriodUs() {
        return jack_nframes_t(1e6 * jack_get_buffer_size(FClient) / jack_get_sample_rate(FClient));
    }

    std::vector<jack_time_t> SentAt = std::vector<jack_time_t>(Count);
    std::atomic<int> Xruns{0};

private:
    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<TJackSender*>(arg);
        void* buffer = jack_port_get_buffer(self->FPort, frames);
        jack_midi_clear_buffer(buffer);
        if (!self->FGo) return 0;
        // The cycle's own start is only an estimate of the server's clock filter, which wanders
        // on the dummy driver; the moment the cycle runs this client is measured.
        const jack_time_t start = jack_get_time();
        for (int k = 0; k < PerCycle && self->FNext < Count; ++k, ++self->FNext) {
            const int i = self->FNext;
            const uint8_t note[3] = {0x90, uint8_t(i & 127), uint8_t(i >> 7 & 127)};
            self->SentAt[size_t(i)] = start;
            jack_midi_event_write(buffer, jack_nframes_t(k), note, 3);
        }
        return 0;
    }

    jack_client_t* FClient = nullptr;
    jack_port_t* FPort = nullptr;
    std::atomic<bool> FGo{false};
    int FNext = 0;
};

void BM_JackInputLatency(benchmark::State& state) {
    using namespace jacktest;
    TJackServer server;
    if (std::string why = server.Start(); !why.empty()) return state.SkipWithError(why.c_str());

    std::vector<double> latencies;
    jack_nframes_t periodUs = 0;
    int xruns = 0;
    for (auto _ : state) {
        TJackSender sender;
        if (!sender.Open()) return state.SkipWithError("the sending client could not start");
        periodUs = sender.PeriodUs();
        SetMidiInBackend(CreateRtMidiInBackend(rmJack, "Orvanel"));
        int device = -1;
        for (uint32_t i = 0, n = midiInGetNumDevs(); i < n; ++i) {
            MIDIINCAPS caps;
            if (midiInGetDevCaps(int32_t(i), &caps) == MMSYSERR_NOERROR &&
                caps.szPname == "orvanel-bench-send:out")
                device = int32_t(i);
        }
        if (device < 0) return state.SkipWithError("the sender is not in the device list");

        std::vector<jack_time_t> arrived(TJackSender::Count);
        {
            TMidiInput input;
            input.OnStepData = [&](const TEventData& e) {
                jack_time_t now = jack_get_time();
                size_t i = size_t(e.Data1) | size_t(e.Data2) << 7;
                if (i < arrived.size()) arrived[i] = now;
            };
            input.SetDeviceOpen(device, true);
            // The connection carries events from the next graph switch on.
            TJackWatch watch;
            if (!watch.Open() || !watch.WaitCycles(10, std::chrono::seconds(20)))
                return state.SkipWithError("the JACK server runs no cycles");
            sender.Go();
            // Every message is out after Count / PerCycle cycles; a few more for the last ones.
            watch.WaitCycles(TJackSender::Count / TJackSender::PerCycle + 20, std::chrono::seconds(60));
            input.SetDeviceOpen(device, false);
        }
        SetMidiInBackend(nullptr);
        xruns += sender.Xruns;
        for (int i = 0; i < TJackSender::Count; ++i)
            if (arrived[size_t(i)] && sender.SentAt[size_t(i)])
                latencies.push_back(double(arrived[size_t(i)] - sender.SentAt[size_t(i)]) * 0.001);
    }
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[size_t(q * double(latencies.size() - 1))];
    };
    state.counters["messages"] = double(latencies.size());
    state.counters["lost"] = double(TJackSender::Count - int(latencies.size()));
    state.counters["xruns"] = xruns; // a cycle that ran late may lose its messages
    state.counters["period_ms"] = periodUs * 0.001;
    state.counters["latency_median_ms"] = at(0.5);
    state.counters["latency_p99_ms"] = at(0.99);
    state.counters["latency_max_ms"] = latencies.empty() ? 0.0 : latencies.back();
}
BENCHMARK(BM_JackInputLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
