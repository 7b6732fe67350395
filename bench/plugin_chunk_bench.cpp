// What a host's save and load of the instrument costs: GetChunk and SetChunk of a full chunk with
// ROM files (SetChunk re-opens both emulators of the stand-in library beside this program).
#include "plugin/uPlugin.h"
#include "tests/plugin/FakeRomPlugin.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

void ChunkSaveAndLoad(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "orvanel-plugin-chunk-bench";
    auto plugin = OpenWithFakeRoms(folder);
    if (!plugin) return state.SkipWithError("no stand-in library beside the benchmark");
    void* data = nullptr;
    std::vector<uint8_t> chunk(ChunkSize);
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
