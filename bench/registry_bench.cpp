// Cost of settings writes: every registry write replaces the file in one step (synced to disk),
// so a save of the player's ~200 values costs ~200 of these.
#include <benchmark/benchmark.h>
#include <filesystem>
#include <unistd.h>

#include "platform/windows/Registry.h"
#include "sequence/MemIniFile.h"

namespace fs = std::filesystem;

static void BM_RegistryWriteInteger(benchmark::State& state) {
    fs::path dir = fs::temp_directory_path() / ("orvanel-reg-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    TRegistryStore store((dir / "registry.txt").string());
    TRegistry reg(store);
    reg.OpenKey("SOFTWARE\\quillmont\\Orvanel", true);
    for (int i = 0; i < 200; ++i) reg.WriteInteger("Setting" + std::to_string(i), i);
    int n = 0;
    for (auto _ : state) {
        reg.WriteInteger("Setting" + std::to_string(n % 200), n + 1000);
        ++n;
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_RegistryWriteInteger)->Unit(benchmark::kMillisecond);

// A read looks at the file's identity only, and re-reads it when another instance replaced it.
static void BM_RegistryReadInteger(benchmark::State& state) {
    fs::path dir = fs::temp_directory_path() / ("orvanel-reg-read-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    TRegistryStore store((dir / "registry.txt").string());
    TRegistry reg(store);
    reg.OpenKey("SOFTWARE\\quillmont\\Orvanel", true);
    for (int i = 0; i < 200; ++i) reg.WriteInteger("Setting" + std::to_string(i), i);
    for (auto _ : state) benchmark::DoNotOptimize(reg.ReadInteger("Setting199"));
    fs::remove_all(dir);
}
BENCHMARK(BM_RegistryReadInteger);

// A store of about 2 MB made of deep keys: parsed, and written back to about the same size.
static void BM_RegistryDeepStore(benchmark::State& state) {
    std::string text;
    for (int leaf = 0; text.size() < (2u << 20); ++leaf) {
        text += "\n[";
        for (size_t i = 0; i < MaxRegistryKeyDepth; ++i) {
            if (i) text += '\\';
            text += std::to_string(i == 0 ? leaf : int(i));
        }
        text += "]\ndword \"v\" = 1\n";
    }
    size_t written = 0;
    for (auto _ : state) {
        auto root = TRegistryStore::ParseText(text);
        written = TRegistryStore::FormatText(*root).size();
    }
    state.counters["input MB"] = double(text.size()) / (1 << 20);
    state.counters["written MB"] = double(written) / (1 << 20);
}
BENCHMARK(BM_RegistryDeepStore)->Unit(benchmark::kMillisecond);

static void BM_IniUpdateFile(benchmark::State& state) {
    fs::path dir = fs::temp_directory_path() / ("orvanel-ini-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    TMemIniFile ini((dir / "Orvanel.ini").string());
    for (int i = 0; i < 200; ++i) ini.WriteInteger("Settings", "Setting" + std::to_string(i), i);
    for (auto _ : state) ini.UpdateFile();
    fs::remove_all(dir);
}
BENCHMARK(BM_IniUpdateFile)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
