// Converting an XMI song: reading, turning durations into note-offs among many sounding notes,
// rescaling, and writing the Standard MIDI File.
#include <benchmark/benchmark.h>

#include "sequence/ConvEngine.h"
#include "tests/SmfBytes.h"

// count notes, a new one every 3 ticks, each sounding for 8 to 199 ticks (up to ~65 at once).
static smf::Bytes ManyNotes(int count) {
    smf::Bytes events;
    for (int i = 0; i < count; ++i) {
        uint8_t duration = uint8_t(8 + (i * 37) % 120);
        events.insert(events.end(),
                      {uint8_t(0x90 | (i % 16)), uint8_t(36 + i % 60), 100, 0x81, duration, 0x03});
        if (i % 64 == 0) events.insert(events.end(), {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00});
    }
    events.insert(events.end(), {0xFF, 0x2F, 0x00});
    return smf::Xmi({events});
}

static void BM_ConvertXmi(benchmark::State& state) {
    const smf::Bytes file = ManyNotes(int(state.range(0)));
    for (auto _ : state) {
        TConvEngine engine;
        engine.DataType = "xmi";
        engine.ReadXMI(file);
        engine.ConvertXMITiming();
        TMemoryStream smf;
        engine.SaveSMF(smf);
        benchmark::DoNotOptimize(smf.Memory());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ConvertXmi)->Arg(20000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
