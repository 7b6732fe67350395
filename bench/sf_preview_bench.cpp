// The SoundFont open dialog's preview while moving through a folder of Debian's fonts: the time
// of one description of FluidR3_GM.sf2 (whose samples are never read), and the longest time the
// event loop is held by the preview of one file of the folders.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unistd.h>

#include "dialogs/SFOpenDialog.h"
#include "dialogs/SFinfoForm.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"

namespace {

const std::string FluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
using Clock = std::chrono::steady_clock;

std::string LibFolder() {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? size_t(n) : 0);
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/bin";
}

bool Ready(benchmark::State& state) {
    if (!std::filesystem::exists(FluidR3)) {
        state.SkipWithError("FluidR3_GM.sf2 is not installed (fluid-soundfont-gm)");
        return false;
    }
    if (!LoadBassLibrary(LibFolder() + "/libbass.so") ||
        !LoadBassMidiLibrary(LibFolder() + "/libbassmidi.so")) {
        state.SkipWithError("the sound libraries are not built");
        return false;
    }
    return true;
}

void BM_DescribeFluidR3(benchmark::State& state) {
    if (!Ready(state)) return;
    size_t lines = 0;
    for (auto _ : state) lines = DescribeSoundFont(FluidR3, TSoundFontTextStyle::Preview).size();
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_DescribeFluidR3)->Unit(benchmark::kMillisecond);

// Every font of the two folders in turn, as the cursor moves over them; the longest preview is
// the longest the event loop waits.
void BM_PreviewWalk(benchmark::State& state) {
    if (!Ready(state)) return;
    std::vector<std::string> fonts;
    for (const char* folder : {"/usr/share/sounds/sf2", "/usr/share/sounds/sf3"})
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            fonts.push_back(entry.path().string());
    TSFOpenDialog dialog;
    double longest = 0;
    for (auto _ : state) {
        for (const std::string& font : fonts) {
            const auto start = Clock::now();
            dialog.SelectionChange(QString::fromStdString(font));
            QApplication::processEvents();
            longest =
                std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    state.counters["fonts"] = double(fonts.size());
    state.counters["longest_ms"] = longest;
}
BENCHMARK(BM_PreviewWalk)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
