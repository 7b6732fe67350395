// The JACK server the player plays into ends and starts again, as a user's session restarts it:
// the real player keeps running and is heard again once the server is back; told to end while
// the server goes away, it ends in a few seconds with its settings written.
#include <gtest/gtest.h>

#include "tests/SmfBytes.h"
#include "tests/journeys/Journey.h"

namespace {

using journey::Clock;

// The held note (a peak near 0.08) rather than the keyboard's: its 45 ms notes, half a second
// apart, stay above this level for a few cycles only.
constexpr float Held = 1e-2f;
constexpr uint64_t HeldCycles = 50; // 0.6 s of 512-frame cycles at 44100 Hz

// One organ note held for four minutes, on a key the keyboard below never plays (60 and 64), whose
// note-off would end it.
std::string HeldNoteSong(TempFolder& dir) {
    using namespace smf;
    Bytes body =
        Cat({{0x00, 0xC0, 19, 0x00, 0x90, 67, 100}, VarLen(96 * 240), {0x80, 67, 0, 0x00, 0xFF, 0x2F, 0x00}});
    return dir.Write("held.mid", Smf(0, 96, {Track(body)}));
}

class TPlayerJackRestart : public journey::TJourney {
protected:
    void SetUp() override {
        journey::TJourney::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(Launch({HeldNoteSong(Dir)})) << "no window of the player";
        ASSERT_NO_FATAL_FAILURE(ConnectEar());
    }
    // The exit status is the point here. Without a session bus libdbus keeps a buffer to the end,
    // which the sanitizer builds' leak check would turn into status 1.
    void Configure(const std::filesystem::path&) override {
        setenv("LSAN_OPTIONS", ("suppressions=" + Dir.Write("lsan.supp", "leak:libdbus-1.so\n")).c_str(), 1);
    }
    void TearDown() override {
        journey::TJourney::TearDown();
        unsetenv("LSAN_OPTIONS");
    }
    // The test's own clients go with the server; they come back with the next one.
    void StopServer() {
        Ear.Close();
        Watch.Close();
        Server.Stop();
    }
    std::filesystem::path SettingsFile() { return Dir.Path / "config/orvanel/registry.txt"; }
    // The held note on the player's ports within the limit. The ear takes the ports again as it
    // waits: a client whose activation failed is made again, with new ports.
    bool HeardSteadily(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        do {
            Ear.ConnectTheOthers();
            if (Ear.WaitForSteadySound(Held, HeldCycles, std::chrono::seconds(2))) return true;
        } while (Clock::now() < deadline);
        return false;
    }
    // What a silence looked like: the ear's last cycle and where the player's threads were.
    std::string Silence() {
        return "the ear's last peak " + std::to_string(Ear.LastPeak()) + ", the player's ports " +
               std::to_string(PlayerPorts().size()) + "\n" + Log() + journey::ThreadStacks(Player.Pid);
    }
};

TEST_F(TPlayerJackRestart, ThePlayerOutlivesItsServerAndIsHeardOnTheNextOne) {
    ASSERT_TRUE(Ear.WaitForSound(jacktest::Audible, std::chrono::seconds(60))) << "the player is silent";
    for (int round = 0; round < 2; ++round) {
        StopServer();
        ASSERT_TRUE(Running()) << "the player ended with its server (round " << round << ")";
        ASSERT_EQ(Server.Start(44100, 512), "");
        ASSERT_TRUE(Ear.Open());
        ASSERT_TRUE(Watch.Open());
        ASSERT_NO_FATAL_FAILURE(ConnectEar());
        EXPECT_TRUE(Ear.WaitForSound(jacktest::Audible, std::chrono::seconds(60)))
            << "silent after round " << round << "\n"
            << Log();
    }
    // The terminal holds the player's one line for each loss, none of the JACK library's own.
    const std::string log = Log();
    size_t losses = 0;
    for (size_t at = 0; (at = log.find("has stopped; the sound comes back", at)) != std::string::npos; ++at)
        ++losses;
    EXPECT_EQ(losses, 2u) << log;
    EXPECT_EQ(log.find("JACK error"), std::string::npos) << log;
    // And it still ends as it should.
    Player.Stop(SIGTERM);
    EXPECT_EQ(Player.WaitUpTo(std::chrono::seconds(30)), 0);
}

TEST_F(TPlayerJackRestart, SigtermWithTheServerGoingAMomentLaterEndsWithTheSettingsWritten) {
    ASSERT_TRUE(Ear.WaitForSound(jacktest::Audible, std::chrono::seconds(60))) << "the player is silent";
    std::filesystem::remove(SettingsFile());
    const auto asked = Clock::now();
    Player.Stop(SIGTERM);
    StopServer();
    const int status = Player.WaitUpTo(std::chrono::seconds(30));
    const double took = std::chrono::duration<double>(Clock::now() - asked).count();
    std::printf("the player ended %.1f s after SIGTERM\n", took);
    ASSERT_NE(status, -2) << "the player still runs 30 s after SIGTERM";
    EXPECT_EQ(status, 0) << "the player did not end normally";
    EXPECT_TRUE(std::filesystem::exists(SettingsFile())) << "the settings were not written";
}

// The server gone first, while the song plays: SIGTERM still ends the player at once.
TEST_F(TPlayerJackRestart, SigtermWithoutItsServerEndsWithTheSettingsWritten) {
    ASSERT_TRUE(Ear.WaitForSound(jacktest::Audible, std::chrono::seconds(60))) << "the player is silent";
    StopServer();
    ASSERT_TRUE(Running()) << "the player ended with its server";
    std::filesystem::remove(SettingsFile());
    Player.Stop(SIGTERM);
    EXPECT_EQ(Player.WaitUpTo(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(std::filesystem::exists(SettingsFile())) << "the settings were not written";
}

// A keyboard on the player's MIDI input on the same server: Debian's jack_midiseq, the only JACK
// MIDI output when the player starts, so the input's first device.
class TPlayerJackRestartWithInput : public TPlayerJackRestart {
protected:
    void Configure(const std::filesystem::path& program) override {
        TPlayerJackRestart::Configure(program);
        if (!OnPath("jack_midiseq")) GTEST_SKIP() << "jack_midiseq is not installed";
        ASSERT_TRUE(jacktest::StartMidiseqLoop(Seq, SeqWatch)) << "jack_midiseq did not start";
        WriteIni("[Settings]\nInput active=1\nInput Port=0\n");
    }
    TChild Seq;
    jacktest::TJackWatch SeqWatch;
};

// The client library frees the input's client of the lost server when the player opens its sound
// on the next one; the player closes that input as it ends, and still ends well.
TEST_F(TPlayerJackRestartWithInput, AKeyboardOnALostServerStillLetsThePlayerEndWithItsSettings) {
    ASSERT_TRUE(Watch.WaitForPort("Orvanel:Input", std::chrono::seconds(60))) << "the input was not opened";
    // The keyboard is heard first; the song's note must sound before the server goes, since a note
    // sent to a device gone for half a second is dropped.
    ASSERT_TRUE(Ear.WaitForSteadySound(Held, HeldCycles, std::chrono::seconds(60))) << "the song is silent";
    SeqWatch.Close();
    StopServer();
    ASSERT_TRUE(Running()) << "the player ended with its server";
    ASSERT_EQ(Server.Start(44100, 512), "");
    ASSERT_TRUE(Ear.Open());
    ASSERT_TRUE(Watch.Open());
    ASSERT_NO_FATAL_FAILURE(ConnectEar());
    EXPECT_TRUE(HeardSteadily(std::chrono::seconds(60)))
        << "the song is silent on the next server, " << Silence();
    Player.Stop(SIGTERM);
    EXPECT_EQ(Player.WaitUpTo(std::chrono::seconds(30)), 0) << Log();
    EXPECT_NE(ReadIni().find("EsctoQuit="), std::string::npos) << "the settings were not written";
}

} // namespace
