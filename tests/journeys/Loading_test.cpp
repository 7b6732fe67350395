// Songs and lists that take long, as a user hands them to the real program: the window answers
// the window manager's ping all the while, an archive claiming gigabytes is refused without
// taking them, what the player unpacked is gone once it ends, and a playlist of a million lines
// fills behind a window that is already up.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/SmfBytes.h"
#include "tests/journeys/Journey.h"

namespace {

using namespace std::chrono_literals;
using journey::Clock;
using journey::WaitUntil;

using journey::SecondsSince;

// A short song of one note.
std::string SmallSong(const TempFolder& dir, const std::string& name) {
    using namespace smf;
    return dir.Write(
        name,
        Smf(0, 480, {Track(Cat({Tempo(0), NoteOn(0, 0, 60), NoteOn(480, 0, 60, 0), EndOfTrackEvent}))}));
}

class TLoadingJourney : public journey::TJourney {
protected:
    // The player's temporary folder, of the test's own.
    void Configure(const std::filesystem::path&) override {
        Temp = Dir.File("tmp");
        std::filesystem::create_directories(Temp);
        const char* before = std::getenv("TMPDIR");
        SavedTmp = before ? before : "";
        setenv("TMPDIR", Temp.c_str(), 1);
    }
    void TearDown() override {
        journey::TJourney::TearDown();
        if (SavedTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", SavedTmp.c_str(), 1);
    }
    // Pings the main window one ping after the other until done holds; the answers counted
    // before it held, and the longest wait for one.
    struct TPings {
        int Answered = 0;
        double LongestWait = 0;
        bool Done = false;
    };
    TPings PingUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
        journey::TWindowPing ping(Display.Name);
        TPings pings;
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (done()) {
                pings.Done = true;
                break;
            }
            const auto asked = Clock::now();
            if (!ping.Answers(Window, 5s)) continue;
            pings.LongestWait = std::max(pings.LongestWait, SecondsSince(asked));
            if (!done()) ++pings.Answered;
        }
        return pings;
    }
    bool Titled(const std::string& title) { return WindowName(Window) == title; }

    std::string Temp, SavedTmp;
};

TEST_F(TLoadingJourney, TheWindowAnswersWhileABigHandedSongLoads) {
    const std::string song = smf::WriteBigSong(Dir.File("big.mid"), 64, 144);
    ASSERT_TRUE(Launch()) << Log();
    ASSERT_TRUE(journey::TWindowPing(Display.Name).Answers(Window, 60s))
        << "an idle window that does not answer";
    const auto handed = Clock::now();
    HandOff(song);
    const TPings pings = PingUntil([&] { return Titled("Orvanel - big.mid"); }, 600s);
    std::printf("loaded %.1f s after the hand-off; %d answers meanwhile, the longest wait %.1f s\n",
                SecondsSince(handed), pings.Answered, pings.LongestWait);
    ASSERT_TRUE(pings.Done) << "the song did not load\n" << Log();
    EXPECT_GE(pings.Answered, 1) << "the window held while the song loaded";
}

TEST_F(TLoadingJourney, AZippedSongOfGigabytesIsRefusedAndWhatWasUnpackedGoesAtTheEnd) {
    // An archive of the command line, unpacked into the temporary folder.
    const std::string inner = SmallSong(Dir, "tune.mid");
    const std::string archive = Dir.File("tunes.zip");
    ASSERT_EQ(
        RunProgram({"python3", "-c",
                    "import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z: z.write(sys.argv[2], "
                    "'tune.mid')",
                    archive, inner}),
        0);
    // Two gigabytes of zeros as entry 0 of a zipped song.
    const std::string zeros = Dir.File("zeros.miz");
    ASSERT_EQ(RunProgram({"python3", "-c",
                          "import sys, zipfile\n"
                          "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                          "  with z.open('zeros.mid', 'w', force_zip64=True) as f:\n"
                          "    block = bytes(1 << 20)\n"
                          "    for i in range(2048): f.write(block)",
                          zeros}),
              0);
    ASSERT_TRUE(Launch({archive})) << Log();
    ASSERT_TRUE(WaitUntil([&] { return Titled("Orvanel - tune.mid"); }, 120s))
        << "the archive's song did not open: " << WindowName(Window) << "\n"
        << Log();
    EXPECT_FALSE(std::filesystem::is_empty(Temp)) << "nothing was unpacked";

    const uint64_t before = journey::PeakMemory(Player.Pid);
    const auto handed = Clock::now();
    HandOff(zeros);
    // A refused song leaves the title to the player's name.
    const TPings pings = PingUntil([&] { return Titled("Orvanel"); }, 300s);
    ASSERT_TRUE(pings.Done) << "no refusal: " << WindowName(Window) << "\n" << Log();
    const uint64_t grown = journey::PeakMemory(Player.Pid) - before;
    std::printf("refused %.1f s after the hand-off, the peak memory %.0f MB higher\n", SecondsSince(handed),
                double(grown) / 1e6);
    EXPECT_LT(grown, uint64_t(256) << 20) << "the archive's claim was taken";
    EXPECT_TRUE(journey::TWindowPing(Display.Name).Answers(Window, 60s));

    Player.Stop(SIGTERM);
    ASSERT_TRUE(WaitForExit(60s)) << Log();
    EXPECT_TRUE(std::filesystem::is_empty(Temp)) << "the unpacked archive stayed behind";
}

TEST_F(TLoadingJourney, AMillionLinePlaylistFillsBehindAWindowThatAnswers) {
    // A million missing files, then one song: the song opens once the whole list is read.
    const std::string song = SmallSong(Dir, "last.mid");
    const std::string list = Dir.File("million.mpl");
    {
        // Built in memory and written at once: a million formatted writes would cost more than the fill.
        std::string text;
        text.reserve(40 * 1000001);
        for (int i = 0; i < 1000000; ++i)
            text.append("/nowhere/at/all/song").append(std::to_string(i)).append(".mid\r\n");
        text.append(song).append("\r\n");
        std::ofstream(list, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    }
    ASSERT_TRUE(Launch({list})) << Log();
    // Flushed at once, so a run cut short by its time limit still says how far it came.
    std::printf("window %.1f s after the start\n", SecondsSince(Started));
    std::fflush(stdout);
    const TPings pings = PingUntil([&] { return Titled("Orvanel - last.mid"); }, 600s);
    std::printf("list filled %.1f s after the start; %d answers meanwhile, the longest wait %.1f s\n",
                SecondsSince(Started), pings.Answered, pings.LongestWait);
    std::fflush(stdout);
    ASSERT_TRUE(pings.Done) << "the list's song did not open\n" << Log();
    EXPECT_GE(pings.Answered, 3) << "the window came up only once the list was read";
}

} // namespace
