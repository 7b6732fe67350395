// The event debugger on a song of a million events in one track and fifteen small ones: binding
// and showing, painting far down the list, each filter, Next Event, edits in the middle, a range
// change over the track and saving.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QSpinBox>
#include <filesystem>

#include "controls/cmpMidiGrid.h"
#include "core/MainServices.h"
#include "core/Reg2Ini.h"
#include "dialogs/DebugForm.h"
#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiOut.h"
#include "player/MainForm.h"
#include "tests/RecordingServices.h"
#include "tests/SongBuilder.h"

namespace {

// Events in track 1, one per tick, so an event's index is also its tick.
constexpr int BigTrack = 1'000'000;

// Built once and shared by the benchmarks below; edits and the chosen filter carry over from one
// benchmark to the next.
struct TBench {
    TBench() {
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so both
        // are static and not locals of the constructor.
        static int argc = 1;
        static char name[] = "bench_debugger";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
        Folder = std::filesystem::temp_directory_path() / ("orvanel-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(Folder);
        ProgramFolder = Folder.string() + "/";
        SetMidiOutBackend(std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth A"}));
        UseBassMidi = 0;
        std::vector<std::vector<TEv>> tracks(16);
        tracks[0] = {Tempo(0, 500000)};
        tracks[1].reserve(BigTrack);
        // Every fourth event is controller 7, the others are notes, with velocity 100 at odd ticks
        // and 0 at even ones. For example, i = 1 is key 1 at velocity 100, i = 2 is key 2 at
        // velocity 0, and i = 3 is controller 7 with value 3.
        for (int i = 0; i < BigTrack; ++i)
            tracks[1].push_back(i % 4 == 3 ? CC(uint32_t(i), i % 16, 7, i % 128)
                                           : Note(uint32_t(i), i % 16, i % 128, i % 2 ? 100 : 0));
        for (int t = 2; t < 16; ++t) tracks[size_t(t)] = {Prog(0, t - 1, t), Note(10, t - 1, 60, 90)};
        auto song = MakeSong(480, tracks);
        // The header's three big-endian words: format 1, 16 tracks and 480 ticks a quarter note,
        // stored as 1 and 224 (1 * 256 + 224). The 16 has to match the size of tracks.
        song->Header = {0, 1, 0, 16, 480 >> 8, 480 & 0xFF};
        SongFile = (Folder / "big.mid").string();
        song->SaveToFile(SongFile);
        Main = std::make_unique<TOrvanelfmMain>(Services, std::vector<std::string>{});
        Main->OpenSong(SongFile);
        Debugger = &TDebugForm::Instance(*Main);
        // Answers a request for a number with 7 at once, so a filter that asks for one runs
        // without a user.
        Debugger->AskNumber = [](const std::string&, const std::string&, int, int& value) {
            value = 7;
            return true;
        };
        Debugger->resize(1200, 800);
        Debugger->show();
        Debugger->UpDown1->setValue(1);
    }
    // The form was obtained through Main, so its data is touched before Main is reset. The folder
    // goes last, once the player that opened the song from it is gone.
    ~TBench() {
        Debugger->MidiData1.ClearModified();
        Main.reset();
        SetMidiOutBackend(nullptr);
        std::filesystem::remove_all(Folder);
    }
    // Declared first and so destroyed last: widgets need a living QApplication.
    std::unique_ptr<QApplication> App;
    std::filesystem::path Folder;
    std::string SongFile;
    TRecordingServices Services;
    std::unique_ptr<TOrvanelfmMain> Main;
    TDebugForm* Debugger = nullptr;
};

// The first caller pays for building the song, before its timed loop starts.
TBench& Bench() {
    static TBench bench;
    return bench;
}

void BM_BindAndShow(benchmark::State& state) {
    TDebugForm& d = *Bench().Debugger;
    for (auto _ : state) {
        d.FormShow();
        d.UpDown1->setValue(1);
        d.Edit1Change();
        // repaint() paints before it returns; update() would only queue the paint, and no event
        // loop runs here to deliver it.
        d.MidiGrid1->viewport()->repaint();
    }
}
BENCHMARK(BM_BindAndShow)->Unit(benchmark::kMillisecond);

void BM_PaintAtTheEndAndPageUp(benchmark::State& state) {
    TDebugForm& d = *Bench().Debugger;
    for (auto _ : state) {
        // Each iteration starts again from the last row, so the hundred page-ups cover the same
        // rows every time.
        d.MidiGrid1->SetRow(d.MidiGrid1->RowCount() - 1);
        d.MidiGrid1->viewport()->repaint();
        for (int page = 0; page < 100; ++page) {
            d.MidiGrid1->SetRow(d.MidiGrid1->Row() - d.MidiGrid1->VisibleRowCount());
            d.MidiGrid1->viewport()->repaint();
        }
    }
    state.SetLabel("101 paints an iteration");
}
BENCHMARK(BM_PaintAtTheEndAndPageUp)->Unit(benchmark::kMillisecond);

void BM_ApplyFilter(benchmark::State& state) {
    // These must equal the actions' object names letter for letter, since findChild returns null
    // for an unknown name. DenseRange(0, 11) below covers the twelve entries, both ends included.
    static const char* const items[] = {
        "AllMessages1",       "AllchannelMessages1", "AllNonChannelMessages1", "ProgramBankchanges1",
        "Commoncontrollers1", "Allcontrolloers1",    "NonCommonControllers1",  "SelectedControllers1",
        "AllNoteMessages1",   "PitchBendEvents1",    "AftertouchEvents1",      "LoopPoints1"};
    TDebugForm& d = *Bench().Debugger;
    QAction* item = d.findChild<QAction*>(items[state.range(0)]);
    state.SetLabel(items[state.range(0)]);
    for (auto _ : state) item->trigger();
}
BENCHMARK(BM_ApplyFilter)->DenseRange(0, 11)->Unit(benchmark::kMillisecond);

void BM_NextEventAcrossTheTrack(benchmark::State& state) {
    TDebugForm& d = *Bench().Debugger;
    d.findChild<QAction*>("ProgramBankchanges1")->trigger(); // nothing in the big track passes
    for (auto _ : state) {
        // Back to the top each time; otherwise the next search would start where the last one
        // stopped.
        d.MidiGrid1->SetRow(1);
        d.NextEvent1Click();
    }
    // Restores the full list for the benchmarks that follow.
    d.findChild<QAction*>("AllMessages1")->trigger();
}
BENCHMARK(BM_NextEventAcrossTheTrack)->Unit(benchmark::kMillisecond);

// The insertion and the deletion are paired in each iteration, so the track does not grow as
// iterations add up.
void BM_InsertAndDeleteInTheMiddle(benchmark::State& state) {
    TDebugForm& d = *Bench().Debugger;
    for (auto _ : state) {
        d.MidiGrid1->SetRow(BigTrack / 2);
        d.EdCh->setText("1");
        d.EdEv->setText("176");
        d.EdVal1->setText("10");
        d.EdVal2->setText("64");
        d.Button1Click();
        d.Button3Click();
        d.MidiGrid1->viewport()->repaint();
    }
}
BENCHMARK(BM_InsertAndDeleteInTheMiddle)->Unit(benchmark::kMillisecond);

void BM_RangeChangeOverTheTrack(benchmark::State& state) {
    TDebugForm& d = *Bench().Debugger;
    int value = 0;
    for (auto _ : state) {
        d.findChild<QAction*>("SelectAll1")->trigger();
        QLineEdit* edits[8] = {d.EdCh2, d.EdEv2, d.EdVal12, d.EdVal22,
                               d.EdCh3, d.EdEv3, d.EdVal13, d.EdVal23};
        const char* texts[8] = {"1", "176", "7", "0", "1", "176", "7", "1"};
        for (int i = 0; i < 8; ++i) edits[i]->setText(texts[i]);
        // The two values trade places each pass: 0 and 1 first, then 1 and 0, so a pass does not
        // repeat the request before it.
        edits[3]->setText(QString::number(value));
        edits[7]->setText(QString::number(value ^ 1));
        value ^= 1;
        d.Button4Click();
    }
}
BENCHMARK(BM_RangeChangeOverTheTrack)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
    TBench& b = Bench();
    const bool riff = state.range(0) != 0;
    state.SetLabel(riff ? "RIFF MIDI" : "Standard MIDI File");
    const std::string out = (b.Folder / (riff ? "out.rmi" : "out.mid")).string();
    for (auto _ : state) {
        // Both answers are queued anew before each save, the path and the file type's number, 3
        // for RIFF and 1 for a Standard MIDI File. Every pass writes to the same path in the
        // scratch folder.
        b.Services.SaveAnswers.push_back(out);
        b.Services.FilterAnswers.push_back(riff ? 3 : 1);
        b.Debugger->Save1Click();
    }
}
BENCHMARK(BM_Save)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
