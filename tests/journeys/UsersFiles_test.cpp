// What a user's own files and a crash do to the real program: a playlist of one endless line or
// of binary lines, a settings file too large to read beside a preset named at start, a huge
// instrument definition file stored as the choice, a recording cut off by kill -9 and one that
// fills its disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/statvfs.h>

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

using journey::SecondsSince;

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
// the file plays as far as it got, all but the last moment. On the disk the writer's thread writes
// it; in a file system in memory, the recording's own. A recording that fills its disk stops, says
// so, and its header holds what the disk took.
class TRecordingJourney : public journey::TJourney {
protected:
    // Plays the song and records it into the file through the save dialog.
    void StartRecording(const std::string& file) {
        ASSERT_TRUE(Launch({Song(Dir), "/play"})) << Log();
        ConnectEar();
        ASSERT_TRUE(Ear.WaitForSound(0.01f, 60s)) << "the song does not sound\n" << Log();
        Click(Places.Record);
        const std::string dialog = WaitForWindow("^Save As$");
        ASSERT_FALSE(dialog.empty()) << "no save dialog\n" << Log();
        Key({"ctrl+a"}, dialog);
        EXPECT_EQ(RunProgram({"xdotool", "type", "--delay", "10", file}), 0);
        KeyHere({"Return"});
        ASSERT_TRUE(WaitUntil([&] { return Windows("^Save As$").empty(); }, 30s)) << "the dialog stayed";
    }
    // What the user would see of a recording that does not grow.
    std::string RecordingState(const std::string& file) {
        const journey::TWave wave = journey::ReadWave(file);
        std::string state = "file " + std::to_string(wave.FileSize) + " bytes, RIFF length " +
                            std::to_string(wave.RiffSize) + ", data length " + std::to_string(wave.DataSize);
        if (!Windows("^Orvanel$").empty()) state += "; a box is up";
        return state + "\n" + Log();
    }
    void RecordAndKill(const std::string& file) {
        StartRecording(file);
        if (HasFatalFailure()) return;
        // A second of sound in the header's own lengths.
        ASSERT_TRUE(WaitUntil([&] { return journey::ReadWave(file).DataSize >= 44100 * 4; }, 120s))
            << "the header's lengths stayed behind the data: " << RecordingState(file);
        // Killed between two updates of the lengths, while the file holds data past them.
        WaitUntil(
            [&] {
                const journey::TWave now = journey::ReadWave(file);
                return now.FileSize > size_t(now.RiffSize) + 8;
            },
            10s);
        Player.Stop(SIGKILL);
        Player.Wait();
        Player.Pid = -1;
        const journey::TWave wave = journey::ReadWave(file);
        EXPECT_GE(wave.DataSize, 44100u * 4);
        EXPECT_EQ(wave.RiffSize, wave.DataSize + 38) << "the RIFF length and the data length disagree";
        ASSERT_LE(size_t(wave.RiffSize) + 8, wave.FileSize)
            << "the lengths claim data the file does not hold";
        // What reached the file beyond the lengths: at most about half a second of sound.
        const double behind = double(wave.FileSize - wave.RiffSize - 8) / (44100 * 4);
        std::printf("the lengths were %.3f s behind the data\n", behind);
        EXPECT_LE(behind, 0.6) << "the lengths stayed behind the data";
        EXPECT_EQ(wave.Samples.size() * 2, wave.DataSize) << "the data length is past the file's end";
        ExpectSound(wave);
    }
    static void ExpectSound(const journey::TWave& wave) {
        int peak = 0;
        for (int16_t s : wave.Samples) peak = std::max(peak, std::abs(int(s)));
        EXPECT_GT(peak, 100) << "no sound in what was kept";
    }
    // A file system of its own at Dir/small, filled by a few seconds of sound: in memory (tmpfs)
    // or on a disk image (ext4 on a loop device). Empty when it is mounted, else why not.
    std::string MountSmallFileSystem(const std::string& kind) {
        const std::string folder = Dir.File("small");
        std::filesystem::create_directories(folder);
        int rc = -1;
        if (kind == "tmpfs") {
            rc = RunProgram({"mount", "-t", "tmpfs", "-o", "size=768k", "orvanel-test", folder});
        } else {
            const std::string image = Dir.File("small.img");
            std::ofstream(image).close();
            std::filesystem::resize_file(image, 2 << 20);
            if (!OnPath("mkfs.ext4") || RunProgram({"mkfs.ext4", "-q", "-F", image}) != 0)
                return "mkfs.ext4 is not installed or could not make a file system";
            rc = RunProgram({"mount", "-o", "loop", image, folder});
        }
        if (rc != 0) return "a " + kind + " file system cannot be mounted here (root may, and a loop device)";
        Mounted = folder;
        return {};
    }
    void TearDown() override {
        journey::TJourney::TearDown();
        if (!Mounted.empty()) RunProgram({"umount", "-l", Mounted});
    }
    void RecordUntilFull(const std::string& kind) {
        if (std::string why = MountSmallFileSystem(kind); !why.empty()) GTEST_SKIP() << why;
        struct statvfs room {};
        ASSERT_EQ(statvfs(Mounted.c_str(), &room), 0);
        const double free = double(room.f_bavail) * double(room.f_frsize);
        const std::string file = Mounted + "/full.wav";
        StartRecording(file);
        if (HasFatalFailure()) return;
        // The recording stops by itself and says so.
        ASSERT_FALSE(WaitForWindow("^Orvanel$", 120s).empty()) << "no message as the disk filled\n" << Log();
        const journey::TWave wave = journey::ReadWave(file);
        std::printf("%zu bytes recorded into %.0f bytes of room\n", wave.FileSize, free);
        EXPECT_EQ(size_t(wave.RiffSize) + 8, wave.FileSize) << "the RIFF length is not the file's";
        EXPECT_EQ(size_t(wave.DataSize) + 46, wave.FileSize) << "the data length is not the data's";
        EXPECT_GE(double(wave.FileSize), 0.9 * free) << "the disk had room for more";
        ExpectSound(wave);
    }
    std::string Mounted;
};

TEST_F(TRecordingJourney, ARecordingKilledPartWayKeepsLengthsThatPlay) {
    RecordAndKill(Dir.File("cut.wav"));
}

TEST_F(TRecordingJourney, ARecordingInMemoryKilledPartWayKeepsLengthsThatPlay) {
    const TempFolder memory("/dev/shm");
    RecordAndKill(memory.File("cut.wav"));
}

TEST_F(TRecordingJourney, ARecordingThatFillsItsDiskKeepsAHeaderThatMatchesItsData) {
    RecordUntilFull("ext4");
}

TEST_F(TRecordingJourney, ARecordingThatFillsItsMemoryKeepsAHeaderThatMatchesItsData) {
    RecordUntilFull("tmpfs");
}

} // namespace
