// Start to first sound in the player's window on the loopback port: from OpenSong of a song of
// 10 million events to its first note at the port, and the advance from one small song to the
// next (no pause between songs) to the next song's first note.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/MainServices.h"
#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiOut.h"
#include "player/MainForm.h"
#include "tests/QtTestApp.h"
#include "tests/RecordingServices.h"

namespace {

namespace fs = std::filesystem;

// Appends v high byte first, as chunk lengths in a MIDI file are stored: 1000 (0x3E8) becomes 00
// 00 03 E8.
void PutBE32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += char(v >> shift);
}

// A format-1 song of tracks × events notes with running status (a note at tick 0 first), 96
// ticks a quarter, 500 ms a quarter.
std::string Song(int tracks, int events) {
    // The explicit lengths here and below keep the zero bytes; without them the string would end
    // at the first one, after "MThd".
    std::string smf("MThd\0\0\0\6\0\1", 10);
    smf += char(tracks >> 8);
    smf += char(tracks & 0xFF);
    smf += std::string("\0\x60", 2);
    for (int t = 0; t < tracks; ++t) {
        std::string body;
        // Only the first track sets the tempo: 0x07A120 is 500000 microseconds a quarter.
        if (t == 0) body += std::string("\x00\xFF\x51\x03\x07\xA1\x20", 7);
        // Tracks past the sixteenth wrap round to channel 0 again.
        const char channel = char(t & 15);
        // The first event's delta and the track's only status byte; the loop then adds just key
        // and velocity for event 0, and delta, key and velocity for the rest.
        body += '\0';
        body += char(0x90 | channel);
        for (int n = 0; n < events; ++n) {
            // Every fourth event comes 24 ticks (125 ms) after the one before, the others at the
            // same tick. Deltas must stay below 128 to fit in one byte.
            if (n > 0) body += char(n % 4 == 0 ? 24 : 0);
            body += char(36 + n % 48);
            body += char(n % 2 ? 0 : 100);
        }
        body += std::string("\x00\xFF\x2F\x00", 4);
        smf += "MTrk";
        // The length excludes the 8-byte chunk header, so the body has to be complete first.
        PutBE32(smf, uint32_t(body.size()));
        smf += body;
    }
    return smf;
}

struct TPlayer {
    TPlayer() {
        EnsureOffscreenApplication();
        Folder = fs::temp_directory_path() / ("orvanel-bench-" + std::to_string(::getpid()));
        fs::create_directories(Folder);
        ProgramFolder = Folder.string() + "/";
        // The port is shared with the backend so that the benchmarks can clear it and read what
        // was sent.
        Port = std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth A"});
        SetMidiOutBackend(Port);
        UseBassMidi = 0;
        Form = std::make_unique<TOrvanelfmMain>(Services, std::vector<std::string>{});
    }
    ~TPlayer() {
        // The window goes first, while the backend and the folder it was built with still exist.
        Form.reset();
        SetMidiOutBackend(nullptr);
        std::error_code ec;
        fs::remove_all(Folder, ec);
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = (Folder / name).string();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is handed out.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }
    // Runs the event loop until the port has heard a note-on.
    bool WaitForNote() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            // Scans from the oldest message each turn, so callers must clear the port first. Any
            // channel counts, as 0x93 & 0xF0 is 0x90, but velocity 0 does not, being a note-off.
            for (const auto& m : Port->Messages(0))
                if (m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] > 0) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return false;
    }
    fs::path Folder;
    std::shared_ptr<TLoopbackMidiOut> Port;
    TRecordingServices Services;
    std::unique_ptr<TOrvanelfmMain> Form;
};

void BM_OpenLargeSongToFirstNote(benchmark::State& state) {
    TPlayer player;
    std::string song = player.Write("large.mid", Song(16, 625000));
    player.Form->AddToPlaylist(song);
    player.Form->PlaylistPos = 1;
    for (auto _ : state) {
        // A note left from the previous iteration would end the wait at once.
        player.Port->Clear();
        auto start = std::chrono::steady_clock::now();
        if (!player.Form->OpenSong(song)) state.SkipWithError("the song did not load");
        player.Form->StartPlayer();
        if (!player.WaitForNote()) state.SkipWithError("no note at the port");
        // Taken before StopPlayer, so stopping is not measured.
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        player.Form->StopPlayer();
    }
}
BENCHMARK(BM_OpenLargeSongToFirstNote)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_AdvanceBetweenSmallSongs(benchmark::State& state) {
    TPlayer player;
    player.Form->AddToPlaylist(player.Write("a.mid", Song(2, 200)));
    player.Form->AddToPlaylist(player.Write("b.mid", Song(2, 200)));
    player.Form->Settings.Pause1Tag = 0;
    // Two songs have to serve however many iterations the library chooses.
    player.Form->Settings.RepeatAll1 = true;
    // The loop never calls StartPlayer, so the advance itself has to start the song.
    player.Form->AutoPlayNow = true;
    player.Form->PlaylistPos = 1;
    player.Form->OpenSong(player.Form->PlaylistFile(0));
    for (auto _ : state) {
        player.Port->Clear();
        auto start = std::chrono::steady_clock::now();
        player.Form->WMAdvanceSong(0, 10); // as a song end asks
        if (!player.WaitForNote()) state.SkipWithError("no note at the port");
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        player.Form->StopPlayer();
    }
}
BENCHMARK(BM_AdvanceBetweenSmallSongs)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
