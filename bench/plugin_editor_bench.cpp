// The editor's idle refresh: the view model and the controls following it, when nothing changed
// and when every control must be loaded again. Qt's offscreen platform, the stand-in library.
#include "plugin/uEditor.h"
#include "plugin/uPlugin.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

intptr_t Host(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == vst2::audioMasterVersion ? vst2::kVstVersion : 0;
}

void EnsureApplication() {
    static int argc = 1;
    static char name[] = "bench_plugin_editor";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() != nullptr) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    new QApplication(argc, argv);
}

std::unique_ptr<APlugin> OpenPlugin() {
    const auto folder = std::filesystem::temp_directory_path() / "orvanel-plugin-editor-bench";
    std::filesystem::create_directories(folder);
    const std::string control = (folder / "control.rom").string(), pcm = (folder / "pcm.rom").string();
    std::ofstream(control) << "STANDIN-ROM control ctrl_mt32_1_07\n";
    std::ofstream(pcm) << "STANDIN-ROM pcm pcm_mt32\n";
    std::unique_ptr<APlugin> plugin(APlugin::Create(&Host));
    if (plugin->Synth1 == nullptr) return nullptr;
    void* data = nullptr;
    plugin->getChunk(&data, false);
    std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + ChunkSize);
    std::memcpy(chunk.data(), control.c_str(), control.size() + 1);
    std::memcpy(chunk.data() + ChunkPathSize, pcm.c_str(), pcm.size() + 1);
    plugin->setChunk(chunk.data(), int32_t(chunk.size()), false);
    return plugin->RomsLoaded == 2 ? std::move(plugin) : nullptr;
}

void IdleWithNothingChanged(benchmark::State& state) {
    EnsureApplication();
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
    EnsureApplication();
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
