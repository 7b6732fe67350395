// The main window's time and bar/beat/tick readouts and its level meters while a song plays: each
// position refresh (55 ms of song) draws both readouts, each display frame (25 ms) both meters,
// and paints them on the window's thread.
#include <QApplication>
#include <benchmark/benchmark.h>

#include "controls/cmpLedLadder.h"
#include "controls/cmpPosDisplay.h"
#include "controls/cmpTimeDisplay.h"

// One refresh of both readouts, painted; the time reported is per refresh.
static void BM_ReadoutsRefresh(benchmark::State& state) {
    QWidget window;
    window.resize(160, 40);
    QFont bold("Arial");
    bold.setPixelSize(11);
    bold.setBold(true);
    auto* time = new TTimeDisplay(&window);
    time->setGeometry(0, 0, 80, 16);
    time->setFont(bold);
    time->SetAlignment(taRightJustify);
    auto* position = new TPosDisplay(&window);
    position->setGeometry(80, 0, 66, 14);
    position->setFont(bold);
    position->SetSpacing(-1);
    position->SetAlignment(taCenter);
    window.show();
    QApplication::processEvents();
    uint32_t ms = 0;
    for (auto _ : state) {
        ms += 55;
        time->SetTime(ms);
        const int ticks = int(ms * 96 / 500);
        position->SetBarBeatTick(ticks / 384, ticks / 96 % 4, ticks % 96);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ReadoutsRefresh)->Unit(benchmark::kMicrosecond);

// One level of both meters, painted, with levels that light a few LEDs more or fewer each frame.
static void BM_MetersLevel(benchmark::State& state) {
    QWidget window;
    window.resize(60, 110);
    auto* left = new TLedLadder(&window);
    left->setGeometry(0, 0, 21, 102);
    auto* right = new TLedLadder(&window);
    right->setGeometry(25, 0, 21, 102);
    window.show();
    QApplication::processEvents();
    uint32_t seed = 1;
    for (auto _ : state) {
        seed = seed * 1103515245 + 12345;
        left->SetPosition(40 + int(seed >> 16) % 40);
        right->SetPosition(40 + int(seed >> 8) % 40);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_MetersLevel)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
