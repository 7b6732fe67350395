// The file list box over big folders: 20,000 and 100,000 empty files listed and shown, the cost a
// user waits for when a window opens on such a folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "controls/FileCtrl.h"
#include "tests/QtTestApp.h"

namespace {

namespace fs = std::filesystem;

QApplication& App() {
    EnsureOffscreenApplication();
    return *qApp;
}

// A scratch folder of count empty files named like a SysEx library, removed at the end.
struct TBigFolder {
    fs::path Path;
    explicit TBigFolder(int count) {
        Path = fs::temp_directory_path() /
               ("orvanel-file-list-" + std::to_string(::getpid()) + "-" + std::to_string(count));
        fs::remove_all(Path);
        fs::create_directories(Path);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "patch%06d.syx", (i * 7919) % count); // not in order
            int fd = ::open((Path / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
    ~TBigFolder() {
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
};

void BM_ListBigFolder(benchmark::State& state) {
    App();
    int count = int(state.range(0));
    TBigFolder folder(count);
    int listed = 0;
    for (auto _ : state) {
        TFileListBox box;
        box.resize(200, 400);
        box.SetMask("*.syx;*.*"); // two patterns: every name is found twice and listed once
        box.SetListedFolder(folder.Path.string());
        benchmark::DoNotOptimize(box.grab());
        listed = box.count();
    }
    state.counters["files_listed"] = listed;
}
BENCHMARK(BM_ListBigFolder)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
