// The event grid over one track of ten million events: the first screen, a jump to the last row,
// and the memory the grid adds on top of the song.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QScrollBar>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "controls/cmpMidiGrid.h"
#include "tests/QtTestApp.h"

namespace {

constexpr int EventCount = 10'000'000;

double ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// A format-0 song: every event on track 0, with a tempo change every 1000 events, so that the
// grid's positions walk a long tempo track.
TMidiData& Song() {
    static TMidiData* song = [] {
        auto* s = new TMidiData;
        s->New();
        s->SetPPQN(480);
        auto track = std::make_unique<TMidiTrackStream>(0, int64_t(EventCount + 16) * 15, 0);
        for (int i = 0; i < EventCount; ++i) {
            TMidiEventData e{};
            e.Time = uint32_t(i) * 2;
            if (i % 1000 == 0) {
                static uint8_t tempo[4] = {0x51, 0x07, 0xA1, 0x20};
                e.Event.Status = 0xFF;
                e.Len = 4;
                e.Event.SetData(tempo); // shared, never freed: the song lives to the end
            } else {
                e.Event.Status = uint8_t(0x90 | (i % 16));
                e.Event.Data1 = uint8_t(i % 128);
                e.Event.Data2 = uint8_t(i % 2 ? 100 : 0);
            }
            track->Write(&e, sizeof e);
        }
        track->Count = EventCount;
        s->Tracks.push_back(std::move(track));
        return s;
    }();
    return *song;
}

QApplication& App() {
    EnsureOffscreenApplication();
    return *qApp;
}

void BM_GridFirstScreenAndLastRow(benchmark::State& state) {
    App();
    TMidiData& song = Song();
    {
        // Qt's own first-use costs (fonts, style, paint engine) are not the grid's.
        TMidiData small;
        TMidiGrid warm;
        warm.resize(800, 600);
        warm.SetMidiData(&small);
        benchmark::DoNotOptimize(warm.grab());
    }
    double firstMs = 0, lastMs = 0, added = 0;
    for (auto _ : state) {
        double before = ResidentBytes();
        auto start = std::chrono::steady_clock::now();
        auto* grid = new TMidiGrid;
        grid->resize(800, 600);
        grid->SetMidiData(&song);
        benchmark::DoNotOptimize(grid->grab());
        auto shown = std::chrono::steady_clock::now();
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        benchmark::DoNotOptimize(grid->grab());
        auto last = std::chrono::steady_clock::now();
        added = ResidentBytes() - before;
        firstMs = std::chrono::duration<double, std::milli>(shown - start).count();
        lastMs = std::chrono::duration<double, std::milli>(last - shown).count();
        delete grid;
    }
    state.counters["first_screen_ms"] = firstMs;
    state.counters["last_row_ms"] = lastMs;
    state.counters["grid_bytes_per_event"] = added / EventCount;
}
BENCHMARK(BM_GridFirstScreenAndLastRow)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
