// Drawing cost of the on-screen piano: the channel strip and MIDI input press dozens of keys per
// second, so every key down and key up must stay far below a frame on the GUI thread.
#include <QApplication>
#include <benchmark/benchmark.h>

#include "controls/cmpKeyboard.h"

// Key down and key up of each of the 92 shown keys; the time reported is per key.
static void BM_KeyboardKeyDownUp(benchmark::State& state) {
    TKeys keys;
    keys.VelocityShading = state.range(0) != 0;
    keys.show();
    int velocity = 1;
    for (auto _ : state) {
        for (int note = 12; note < 12 + 92; ++note) keys.NoteOn(note, velocity, false);
        for (int note = 12; note < 12 + 92; ++note) keys.NoteOff(note, 0, false);
        velocity = velocity % 127 + 1;
        benchmark::DoNotOptimize(keys.Picture().constBits());
    }
    state.SetItemsProcessed(state.iterations() * 92);
    state.counters["us_per_key"] = benchmark::Counter(
        double(state.iterations()) * 92, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
}
BENCHMARK(BM_KeyboardKeyDownUp)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A redraw with held keys: an octave change while a dense passage sounds.
static void BM_KeyboardRedrawWithHeldKeys(benchmark::State& state) {
    TKeys keys;
    for (int note = 24; note < 96; note += 3) keys.NoteOn(note, 100, false);
    for (auto _ : state) keys.Redraw();
}
BENCHMARK(BM_KeyboardRedrawWithHeldKeys)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // No display is needed to draw into the keyboard's image.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
