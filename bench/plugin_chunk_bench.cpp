// What a host's save and load of the instrument costs: GetChunk and SetChunk of a full chunk with
// ROM files (SetChunk re-opens both emulators of the stand-in library beside this program).
#include "plugin/uPlugin.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

intptr_t Host(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == vst2::audioMasterVersion ? vst2::kVstVersion : 0;
}

void ChunkSaveAndLoad(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "orvanel-plugin-chunk-bench";
    std::filesystem::create_directories(folder);
    const std::string control = (folder / "control.rom").string(), pcm = (folder / "pcm.rom").string();
    std::ofstream(control) << "STANDIN-ROM control ctrl_mt32_1_07\n";
    std::ofstream(pcm) << "STANDIN-ROM pcm pcm_mt32\n";
    std::unique_ptr<APlugin> plugin(APlugin::Create(&Host));
    if (plugin->Synth1 == nullptr) return state.SkipWithError("no stand-in library beside the benchmark");
    void* data = nullptr;
    std::vector<uint8_t> chunk(ChunkSize);
    plugin->getChunk(&data, false);
    std::memcpy(chunk.data(), data, ChunkSize);
    std::memcpy(chunk.data(), control.c_str(), control.size());
    std::memcpy(chunk.data() + ChunkPathSize, pcm.c_str(), pcm.size());
    plugin->setChunk(chunk.data(), int32_t(chunk.size()), false);
    for (auto _ : state) {
        plugin->getChunk(&data, false);
        std::memcpy(chunk.data(), data, ChunkSize);
        benchmark::DoNotOptimize(plugin->setChunk(chunk.data(), int32_t(chunk.size()), false));
    }
    if (plugin->RomsLoaded != 2) state.SkipWithError("the ROM files were not taken");
    plugin.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(ChunkSaveAndLoad)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
