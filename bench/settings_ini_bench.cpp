// Loading the player's settings from a hostile "Orvanel.ini" of just under 16 MB (the largest
// that is read): its "Settings" section full of junk names, or the file full of junk sections.
// Every key of the load is looked up in it, so the load must not cost keys x lines.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "core/SettingsStore.h"
#include "sequence/MemIniFile.h"
#include "tests/player/StandInSettingsHost.h"

namespace fs = std::filesystem;

namespace {

// junkSections: one section a line, else one "Settings" section of junk names.
std::string HostileIni(bool junkSections) {
    std::string text = "[Settings]\nKey Velocity=100\n";
    for (int i = 0; text.size() < size_t(MaxIniFileSize) - 64; ++i)
        text += junkSections ? "[Junk" + std::to_string(i) + "]\n" : "Junk" + std::to_string(i) + "=x\n";
    return text;
}

void LoadHostileIni(benchmark::State& state, bool junkSections) {
    fs::path dir = fs::temp_directory_path() / ("orvanel-ini-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "Orvanel.ini").string();
    const std::string text = HostileIni(junkSections);
    std::ofstream(file, std::ios::binary) << text;
    TSettingsState settings;
    TStandInSettingsHost host(settings);
    for (auto _ : state) {
        LoadSettingsFromIni(settings, host, file);
        benchmark::DoNotOptimize(settings.KeyVelocity);
    }
    state.counters["file MB"] = double(text.size()) / (1 << 20);
    fs::remove_all(dir);
}

} // namespace

static void BM_SettingsIniJunkNames(benchmark::State& state) {
    LoadHostileIni(state, false);
}
BENCHMARK(BM_SettingsIniJunkNames)->Unit(benchmark::kMillisecond);

static void BM_SettingsIniJunkSections(benchmark::State& state) {
    LoadHostileIni(state, true);
}
BENCHMARK(BM_SettingsIniJunkSections)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
