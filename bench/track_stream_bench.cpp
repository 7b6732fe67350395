// Appending events to a track: the cost of growing reserved memory granule by granule.
#include <benchmark/benchmark.h>

#include "sequence/unitMidiTrackStream.h"

static void BM_AppendEvents(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TMidiTrackStream track(0, int64_t(count) * 15 + 65536, 0);
        TMidiEventData e{};
        e.Event.Status = 0x90;
        for (int i = 0; i < count; ++i) {
            e.Time = uint32_t(i);
            track.WriteBuffer(&e, 15);
        }
        track.Count = count;
        benchmark::DoNotOptimize(track.Memory());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AppendEvents)->Arg(1000000);

BENCHMARK_MAIN();
