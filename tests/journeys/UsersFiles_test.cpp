// What a user's own files and a crash do to the real program: a playlist of one endless line or
// of binary lines, a settings file too large to read beside a preset named at start, a huge
// instrument definition file stored as the choice, and a recording cut off by kill -9.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "tests/SmfBytes.h"
#include "tests/journeys/Journey.h"
#include "tests/journeys/WaveFile.h"

namespace {

using namespace std::chrono_literals;
using journey::Clock;
using journey::Output;
using journey::WaitUntil;

int Geometry(const std::string& window, const char* field) {
    const std::string text = Output({"xdotool", "getwindowgeometry", "--shell", window}, 10s);
    const size_t at = text.find(std::string(field) + "=");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + std::strlen(field) + 1);
}

// The visible windows a process has (its popup menus among them).
std::vector<std::string> WindowsOf(pid_t pid) {
    return journey::Lines(Output({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, 10s));
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Half a minute of a note a beat.
std::string Song(const TempFolder& dir) {
    using namespace smf;
    Bytes body = Cat({Tempo(0), {0x00, 0xC0, 0}});
    for (int beat = 0; beat < 120; ++beat)
        body = Cat({body, NoteOn(0, 0, 60 + beat % 12), NoteOn(240, 0, 60 + beat % 12, 0)});
    return dir.Write("song.mid", Smf(0, 480, {Track(Cat({body, EndOfTrackEvent}))}));
}

class TUsersFilesJourney : public journey::TJourney {
protected:
    // The player's message box ("Orvanel"), once one is up.
    std::string WaitForBox(std::chrono::milliseconds limit = 120s) {
        return WaitForWindow("^Orvanel$", limit);
    }
    // One box at most a screenful high, dismissed; then the window takes a click (its menu
    // opens), which it cannot while a second box is up.
    void ExpectOneShortBoxAndTheWindowAnswers(const std::string& what) {
        const std::string box = WaitForBox();
        ASSERT_FALSE(box.empty()) << what << ": no box\n" << Log();
        EXPECT_LE(Geometry(box, "HEIGHT"), 768) << what << ": a box taller than the screen";
        Key({"Return"}, box);
        ASSERT_TRUE(WaitUntil([&] { return Windows("^Orvanel$").empty(); }, 30s))
            << what << ": the box stayed";
        ExpectTheWindowAnswers(what);
        EXPECT_TRUE(Windows("^Orvanel$").empty()) << what << ": a second box";
    }
    // The main menu opens on a click, which it cannot while a box is up, and closes on Escape.
    void ExpectTheWindowAnswers(const std::string& what) {
        const size_t windows = WindowsOf(Player.Pid).size();
        Click(Places.MainMenu);
        ASSERT_TRUE(WaitUntil([&] { return WindowsOf(Player.Pid).size() > windows; }, 60s))
            << what << ": the window took no click (a box?)\n"
            << Log();
        KeyHere({"Escape"});
        ASSERT_TRUE(WaitUntil([&] { return WindowsOf(Player.Pid).size() <= windows; }, 30s)) << what;
        EXPECT_TRUE(Running()) << what << "\n" << Log();
    }
};

TEST_F(TUsersFilesJourney, AHostilePlaylistIsToldInOneShortBoxAndTheWindowAnswers) {
    // One line of 100 MB, a song's path after it: at start.
    const std::string song = Song(Dir);
    const std::string endless = Dir.File("endless.mpl");
    {
        std::ofstream out(endless, std::ios::binary);
        out << '/' << std::string(100 << 20, 'a') << '\n' << song << '\n';
    }
    ASSERT_TRUE(Launch({endless})) << Log();
    std::printf("window %.1f s after the start\n", SecondsSince(Started));
    ExpectOneShortBoxAndTheWindowAnswers("the endless line");

    // A thousand lines of binary bytes of 5 KB each, handed to the running player.
    const std::string binary = Dir.File("binary.mpl");
    {
        std::mt19937 random(55);
        std::ofstream out(binary, std::ios::binary);
        for (int line = 0; line < 1000; ++line) {
            std::string bytes(5000, '\0');
            for (char& b : bytes) b = char(1 + random() % 255);
            for (char& b : bytes)
                if (b == '\n' || b == '\r') b = '/';
            out << bytes << '\n';
        }
    }
    const auto handed = Clock::now();
    HandOff(binary);
    ExpectOneShortBoxAndTheWindowAnswers("the binary lines");
    std::printf("binary lines said and answered %.1f s after the hand-off\n", SecondsSince(handed));
}

// A settings file too large to read, and "/preset 1" at start: the main load says so once, the
// file stays as it was.
class TUnreadableIniPresetJourney : public TUsersFilesJourney {
    void Configure(const std::filesystem::path& program) override {
        WriteIni("[Settings]\nDetailPanel=1\n");
        std::filesystem::resize_file(program / "Orvanel.ini", (16 << 20) + 1);
        std::filesystem::create_directories(program / "Preset");
        std::ofstream(program / "Preset" / "Orvanel001.ini") << "[Settings]\nDetailPanel=0\n";
    }
};

TEST_F(TUnreadableIniPresetJourney, APresetAtStartSaysTheDamagedFileOnceAndKeepsIt) {
    const std::string before = ReadIni();
    ASSERT_TRUE(Launch({"/preset", "1"})) << Log();
    ExpectOneShortBoxAndTheWindowAnswers("a preset beside a settings file too large");
    Player.Stop(SIGTERM);
    ASSERT_TRUE(WaitForExit(60s)) << Log();
    EXPECT_TRUE(ReadIni() == before) << "the settings file was written over";
    std::ifstream saved(Program / "Orvanel.ini.saved");
    const std::string session{std::istreambuf_iterator<char>(saved), {}};
    EXPECT_NE(session.find("DetailPanel=0"), std::string::npos) << "the preset is not the session's\n"
                                                                << session;
}

// A stored instrument definition file of 400,000 definitions: the window comes up and answers
// while the file is read.
class THugeInstrumentFileJourney : public TUsersFilesJourney {
    void Configure(const std::filesystem::path& program) override {
        std::filesystem::create_directories(program / "Instrument");
        std::ofstream out(program / "Instrument" / "huge.ins");
        out << ".Patch Names\n[GM Patches]\n0=Piano\n.Instrument Definitions\n";
        for (int i = 0; i < 400000; ++i) out << "[Definition " << i << "]\nPatch[*]=GM Patches\n";
        WriteIni("[Instrument]\nInstFile=huge.ins\nInstMelodicDef=Definition 0\nInstDrumDef=Definition 1\n");
    }
};

TEST_F(THugeInstrumentFileJourney, TheWindowAnswersWhileAHugeStoredFileIsRead) {
    ASSERT_TRUE(Launch()) << Log();
    std::printf("window %.1f s after the start\n", SecondsSince(Started));
    ExpectTheWindowAnswers("a huge instrument file");
    EXPECT_TRUE(Windows("^Orvanel$").empty()) << "a box";
}

// A recording that the process's death cuts off: the header's lengths kept up with the data, so
// the file plays as far as it got. On the disk the writer's thread writes it; in a file system in
// memory, the recording's own.
class TKilledRecordingJourney : public journey::TJourney {
protected:
    void RecordAndKill(const std::string& file) {
        ASSERT_TRUE(Launch({Song(Dir), "/play"})) << Log();
        ConnectEar();
        ASSERT_TRUE(Ear.WaitForSound(0.01f, 60s)) << "the song does not sound\n" << Log();
        Click(Places.Record);
        const std::string dialog = WaitForWindow("^Save As$");
        ASSERT_FALSE(dialog.empty()) << "no save dialog\n" << Log();
        Key({"ctrl+a"}, dialog);
        EXPECT_EQ(RunProgram({"xdotool", "type", "--delay", "10", file}), 0);
        KeyHere({"Return"});
        // A second of sound in the header's own lengths.
        ASSERT_TRUE(WaitUntil([&] { return journey::ReadWave(file).DataSize >= 44100 * 4; }, 120s))
            << "the header's lengths stayed behind the data\n"
            << Log();
        Player.Stop(SIGKILL);
        Player.Wait();
        Player.Pid = -1;
        const journey::TWave wave = journey::ReadWave(file);
        EXPECT_GE(wave.DataSize, 44100u * 4);
        EXPECT_GE(wave.RiffSize, wave.DataSize + 36) << "the RIFF length stayed behind";
        EXPECT_LE(size_t(wave.RiffSize) + 8, wave.FileSize);
        EXPECT_EQ(wave.Samples.size() * 2, wave.DataSize) << "the data length is past the file's end";
        int peak = 0;
        for (int16_t s : wave.Samples) peak = std::max(peak, std::abs(int(s)));
        EXPECT_GT(peak, 100) << "no sound in what was kept";
    }
};

TEST_F(TKilledRecordingJourney, ARecordingKilledPartWayKeepsLengthsThatPlay) {
    RecordAndKill(Dir.File("cut.wav"));
}

TEST_F(TKilledRecordingJourney, ARecordingInMemoryKilledPartWayKeepsLengthsThatPlay) {
    const TempFolder memory("/dev/shm");
    RecordAndKill(memory.File("cut.wav"));
}

} // namespace
