// The editor's idle refresh: the view model and the controls following it, when nothing changed
// and when every control must be loaded again. Qt's offscreen platform, the stand-in library.
#include "plugin/uEditor.h"
#include "plugin/uPlugin.h"
#include "tests/QtTestApp.h"
#include "tests/plugin/FakeRomPlugin.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

std::unique_ptr<APlugin> OpenPlugin() {
    auto plugin = OpenWithFakeRoms(std::filesystem::temp_directory_path() / "orvanel-plugin-editor-bench");
    return plugin && plugin->RomsLoaded == 2 ? std::move(plugin) : nullptr;
}

void IdleWithNothingChanged(benchmark::State& state) {
    EnsureOffscreenApplication();
    auto plugin = OpenPlugin();
    if (!plugin) return state.SkipWithError("no stand-in library beside the benchmark");
    TPluginEditorWindow window;
    window.Attach(plugin.get());
    window.Idle();
    for (auto _ : state) window.Idle();
}
BENCHMARK(IdleWithNothingChanged)->Unit(benchmark::kMicrosecond);

// Every control is given its value again, as after a chunk.
void IdleWithEveryControlChanged(benchmark::State& state) {
    EnsureOffscreenApplication();
    auto plugin = OpenPlugin();
    if (!plugin) return state.SkipWithError("no stand-in library beside the benchmark");
    TPluginEditorWindow window;
    window.Attach(plugin.get());
    window.Idle();
    int i = 0;
    for (auto _ : state) {
        plugin->ProgramsChanged = true;
        plugin->PeakPartials = ++i % 64; // the partials label's text changes too
        window.Idle();
    }
}
BENCHMARK(IdleWithEveryControlChanged)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
