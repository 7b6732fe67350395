// The playlist at its limit of 9999 small songs in the player's window: adding them from a
// playlist file and from a folder (without the duration scan), sorting by each column, moving
// 1000 selected items, "Remove Dead Items", the info export, a shuffle round and saving the list
// as an ".mpl" file, with the window shown. The long ones also report `hold_ms`: the longest time
// between two turns of the event loop while they run and until the window has painted after them,
// against `limit_ms`, the longest a window may take to answer.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/MainServices.h"
#include "core/SongSequence.h"
#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiOut.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/QtTestApp.h"
#include "tests/RecordingServices.h"

namespace {

namespace fs = std::filesystem;
constexpr int Songs = 9999;

struct TPlaylistBench {
    TPlaylistBench() {
        EnsureOffscreenApplication();
        Folder = fs::temp_directory_path() / ("orvanel-playlist-bench-" + std::to_string(::getpid()));
        fs::create_directories(Folder / "songs");
        ProgramFolder = Folder.string() + "/";
        Port = std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth A"});
        SetMidiOutBackend(Port);
        UseBassMidi = 0;
        const std::string song("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\4\0\xFF\x2F\0", 26);
        std::string list;
        for (int i = 0; i < Songs; ++i) {
            const std::string path =
                (Folder / "songs" / ("song " + std::to_string(i * 7919 % Songs) + ".mid")).string();
            std::ofstream(path, std::ios::binary).write(song.data(), std::streamsize(song.size()));
            list += path + "\r\n";
        }
        PlaylistFile = (Folder / "all.mpl").string();
        std::ofstream(PlaylistFile, std::ios::binary) << list;
        Form = std::make_unique<TOrvanelfmMain>(Services, std::vector<std::string>{});
        Form->show();
        // The details panel holds the list, so the list paints.
        Form->ui->btnShowDetails->setChecked(true);
        Form->btnShowDetailsClick();
        QCoreApplication::processEvents();
    }
    ~TPlaylistBench() {
        Form.reset();
        SetMidiOutBackend(nullptr);
        std::error_code ec;
        fs::remove_all(Folder, ec);
    }
    // The full list with times and modes as the scan would leave them.
    void Fill() {
        Form->DeleteAll1Click();
        Form->AddFiles(TOrvanelfmMain::TAddSender::Form, {PlaylistFile});
        QTreeWidget& list = *Form->ui->lvPlaylist;
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            list.topLevelItem(i)->setText(
                2, QString("0:%1:%2.00").arg(i % 60, 2, 10, QChar('0')).arg(i % 7 * 8, 2, 10, QChar('0')));
            list.topLevelItem(i)->setText(3, i % 3 ? "GM" : "GS / font.sf2");
        }
        Form->PlaylistPos = 1;
        QCoreApplication::processEvents(); // its paint is not the operation's
    }
    fs::path Folder;
    std::string PlaylistFile;
    std::shared_ptr<TLoopbackMidiOut> Port;
    TRecordingServices Services;
    std::unique_ptr<TOrvanelfmMain> Form;
};

TPlaylistBench& Bench() {
    static TPlaylistBench bench;
    return bench;
}

constexpr double HoldLimitMs = 100;

// Runs the operation from the event loop, as a menu command runs, and answers the longest time
// between two turns of the loop until it is done and the window has painted after it.
template <typename Operation> double LongestHold(Operation operation) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed(), longest = 0;
    int turnsAfter = -1;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (turnsAfter >= 0) ++turnsAfter;
    });
    turn.start();
    QTimer::singleShot(0, [&] {
        operation();
        turnsAfter = 0;
    });
    while (turnsAfter < 3) QCoreApplication::processEvents(QEventLoop::AllEvents);
    return double(longest) / 1e6;
}

void ReportHold(benchmark::State& state, double longest) {
    state.counters["hold_ms"] = longest;
    state.counters["limit_ms"] = HoldLimitMs;
}

void BM_AddFromPlaylistFile(benchmark::State& state) {
    TPlaylistBench& b = Bench();
    double hold = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.Form->DeleteAll1Click();
        state.ResumeTiming();
        hold = std::max(
            hold, LongestHold([&] { b.Form->AddFiles(TOrvanelfmMain::TAddSender::Form, {b.PlaylistFile}); }));
    }
    ReportHold(state, hold);
    if (b.Form->PlaylistCount() != Songs) state.SkipWithError("not every song went in");
}
BENCHMARK(BM_AddFromPlaylistFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AddFromFolder(benchmark::State& state) {
    TPlaylistBench& b = Bench();
    double hold = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.Form->DeleteAll1Click();
        state.ResumeTiming();
        hold =
            std::max(hold, LongestHold([&] {
                         b.Form->AddFiles(TOrvanelfmMain::TAddSender::Form, {(b.Folder / "songs").string()});
                     }));
    }
    ReportHold(state, hold);
    if (b.Form->PlaylistCount() != Songs) state.SkipWithError("not every song went in");
}
BENCHMARK(BM_AddFromFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SortByColumn(benchmark::State& state) {
    TPlaylistBench& b = Bench();
    b.Fill();
    for (auto _ : state) b.Form->lvPlaylistColumnClick(int(state.range(0)));
}
BENCHMARK(BM_SortByColumn)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_Move1000SelectedItems(benchmark::State& state) {
    TPlaylistBench& b = Bench();
    b.Fill();
    QTreeWidget& list = *b.Form->ui->lvPlaylist;
    for (auto _ : state) {
        state.PauseTiming();
        list.clearSelection();
        for (int i = 0; i < 1000; ++i) list.topLevelItem(3000 + i * 5)->setSelected(true);
        state.ResumeTiming();
        b.Form->MoveSelectedItems(3000, 100);
    }
}
BENCHMARK(BM_Move1000SelectedItems)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RemoveDeadItems(benchmark::State& state) {
    TPlaylistBench& b = Bench();
    double hold = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.Fill();
        for (int i = 5; i < Songs; i += 10) b.Form->ui->lvPlaylist->topLevelItem(i)->setText(2, "???");
        QCoreApplication::processEvents();
        state.ResumeTiming();
        hold = std::max(hold, LongestHold([&] { b.Form->RemoveDeadEntries1Click(); }));
    }
    ReportHold(state, hold);
    if (b.Form->PlaylistCount() != Songs - (Songs + 4) / 10) state.SkipWithError("not every dead item went");
}
BENCHMARK(BM_RemoveDeadItems)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportPlaylistInfo(benchmark::State& state) {
    TPlaylistBench& b = Bench();
    b.Fill();
    const std::string csv = (b.Folder / "info.csv").string();
    double hold = 0;
    for (auto _ : state) {
        b.Services.SaveAnswers = {csv};
        hold = std::max(hold, LongestHold([&] { b.Form->ExportPlaylistInfo1Click(); }));
    }
    ReportHold(state, hold);
    if (fs::file_size(csv) < Songs * 40) state.SkipWithError("the export is short");
}
BENCHMARK(BM_ExportPlaylistInfo)->Unit(benchmark::kMillisecond)->Iterations(5);

// Shuffle switched on over the full list and one whole round of its choices, as the next-song
// command makes them, each chosen item marked as opening it marks it (the songs are not opened);
// `step_ms` is the longest choice, near the round's end where most draws hit a played item.
void BM_ShuffleRound(benchmark::State& state) {
    TPlaylistBench& b = Bench();
    b.Fill();
    TOrvanelfmMain& f = *b.Form;
    const int count = f.PlaylistCount();
    const auto exists = [](int) { return true; };
    const auto random = [&](int n) { return f.ShuffleRandom(n); };
    qint64 longest = 0;
    int steps = 0;
    for (auto _ : state) {
        f.Shuffle1Click();
        steps = 0;
        for (int item = -1; item != count - 1; ++steps) { // the last item closes the round
            QElapsedTimer clock;
            clock.start();
            TPlaylistOrder order{f.PlaylistPos, f.FirstMissingIndex, f.ShuffleMarks, f.History};
            item = NextSongStep(order, count, TNextSender::Shuffle, true, true, exists, random).Item;
            MarkPlayed(f.ShuffleMarks, f.PlaylistPos);
            longest = std::max(longest, clock.nsecsElapsed());
        }
        f.Shuffle1Click();
    }
    state.counters["step_ms"] = double(longest) / 1e6;
    state.counters["limit_ms"] = HoldLimitMs;
    state.counters["steps"] = steps;
    if (steps < count - 1) state.SkipWithError("the round ended early"); // one choice for each candidate
}
BENCHMARK(BM_ShuffleRound)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SavePlaylistFile(benchmark::State& state) {
    TPlaylistBench& b = Bench();
    b.Fill();
    const std::string mpl = (b.Folder / "saved.mpl").string();
    double hold = 0;
    for (auto _ : state) {
        b.Services.SaveAnswers = {mpl};
        hold = std::max(hold, LongestHold([&] { b.Form->SavePlaylist1Click(); }));
    }
    ReportHold(state, hold);
    if (fs::file_size(mpl) < Songs * 20) state.SkipWithError("the saved list is short");
}
BENCHMARK(BM_SavePlaylistFile)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
