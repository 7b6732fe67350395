// The desktop's media controls on the player as Debian's playerctl drives them, on a session bus
// of the test's own: Pause pauses a playing song and Play plays a paused one, each doing nothing
// otherwise, and the position, rates and volume answer. Buses that do not answer hold neither the
// window, nor the song, nor the end.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/SmfBytes.h"
#include "tests/journeys/Journey.h"

namespace {

using namespace std::chrono_literals;
using journey::WaitUntil;

// A piano note every half second for a minute: heard again wherever the song goes on.
std::string Notes(const TempFolder& dir) {
    return dir.Write("notes.mid", smf::HalfSecondNotes());
}

class TMediaControlsJourney : public journey::TJourney {
protected:
    void SetUp() override {
        for (const char* tool : {"dbus-daemon", "playerctl"})
            if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
        // The bus's address is its first line; it ends with the test.
        ASSERT_TRUE(Bus.Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, true));
        std::string address;
        char c;
        while (address.find('\n') == std::string::npos && ::read(Bus.Out, &c, 1) == 1) address += c;
        ASSERT_FALSE(address.empty()) << "dbus-daemon gave no address";
        setenv("DBUS_SESSION_BUS_ADDRESS", journey::FirstLine(address).c_str(), 1);
        TJourney::SetUp();
    }
    void TearDown() override {
        if (Bus.Pid > 0) ::kill(Bus.Pid, SIGCONT);
        TJourney::TearDown();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    std::string Playerctl(const std::vector<std::string>& args) {
        std::vector<std::string> command = {"playerctl", "--player=orvanel"};
        command.insert(command.end(), args.begin(), args.end());
        return journey::FirstLine(journey::Output(command, 30s));
    }
    bool WaitForStatus(const std::string& status) {
        return WaitUntil([&] { return Playerctl({"status"}) == status; }, 60s);
    }
    TChild Bus;
};

TEST_F(TMediaControlsJourney, PlayerctlPausesAndPlaysTheSongAndReadsItsPosition) {
    ASSERT_TRUE(Launch({Notes(Dir)})) << Log();
    ConnectEar();
    ASSERT_TRUE(WaitForStatus("Playing")) << Playerctl({"status"}) << "\n" << Log();
    ASSERT_TRUE(Ear.WaitForSound(jacktest::Audible, 60s)) << "the song is not heard";

    // The song's time, in seconds, moving on while it plays.
    double first = 0, later = 0;
    ASSERT_TRUE(WaitUntil([&] { return (first = std::atof(Playerctl({"position"}).c_str())) > 0; }, 60s))
        << "position: " << Playerctl({"position"});
    ASSERT_TRUE(WaitUntil([&] { return (later = std::atof(Playerctl({"position"}).c_str())) > first; }, 60s));
    const std::string volume = Playerctl({"volume"});
    EXPECT_TRUE(!volume.empty() && std::atof(volume.c_str()) > 0 && std::atof(volume.c_str()) <= 1) << volume;

    // The command is carried out on the window's thread after the call returns.
    Playerctl({"pause"});
    EXPECT_TRUE(WaitForStatus("Paused")) << Playerctl({"status"});
    EXPECT_TRUE(Ear.WaitForSilence(jacktest::Audible, 50, 60s)) << "the song is still heard";
    Playerctl({"pause"}); // paused already: nothing changes
    EXPECT_EQ(Playerctl({"status"}), "Paused");
    const double paused = std::atof(Playerctl({"position"}).c_str());
    EXPECT_GE(paused, later);

    Playerctl({"play"});
    EXPECT_TRUE(WaitForStatus("Playing")) << Playerctl({"status"});
    EXPECT_TRUE(Ear.WaitForSound(jacktest::Audible, 60s)) << "the song was not heard again";
    Playerctl({"play"}); // playing already: nothing changes
    EXPECT_EQ(Playerctl({"status"}), "Playing");
    EXPECT_TRUE(WaitUntil([&] { return std::atof(Playerctl({"position"}).c_str()) > paused; }, 60s))
        << "the song did not go on from where it paused";
    EXPECT_TRUE(Running());
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// A daemon that lets no client in (stopped here), on the session bus and the system bus alike,
// would leave libdbus waiting up to 25 s on each connection.
TEST_F(TMediaControlsJourney, BusesThatDoNotAnswerHoldNeitherTheWindowNorTheSong) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", getenv("DBUS_SESSION_BUS_ADDRESS"), 1);
    ASSERT_EQ(::kill(Bus.Pid, SIGSTOP), 0);
    ASSERT_TRUE(Launch({Notes(Dir)})) << "no window while the buses did not answer\n" << Log();
    ConnectEar();
    EXPECT_TRUE(Ear.WaitForSound(jacktest::Audible, 60s)) << "the song is not heard\n" << Log();
    const std::string session = "the D-Bus session bus does not answer; the media keys come when it does";
    const std::string system = "the D-Bus system bus does not answer";
    EXPECT_TRUE(WaitUntil(
        [&] { return Log().find(session) != std::string::npos && Log().find(system) != std::string::npos; },
        60s))
        << Log();
    ASSERT_EQ(::kill(Bus.Pid, SIGCONT), 0);
    EXPECT_TRUE(WaitForStatus("Playing")) << "the media keys did not come once the bus answered\n" << Log();
    Playerctl({"pause"});
    EXPECT_TRUE(WaitForStatus("Paused")) << Playerctl({"status"});
    EXPECT_EQ(Count(Log(), session), 1u) << Log();
    EXPECT_EQ(Count(Log(), system), 1u) << Log();
    EXPECT_TRUE(Running());
}

// The connections still waited for do not hold the end either.
TEST_F(TMediaControlsJourney, APlayerClosedWhileTheBusesDoNotAnswerEnds) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", getenv("DBUS_SESSION_BUS_ADDRESS"), 1);
    ASSERT_EQ(::kill(Bus.Pid, SIGSTOP), 0);
    ASSERT_TRUE(Launch({Notes(Dir)})) << Log();
    ConnectEar();
    ASSERT_TRUE(Ear.WaitForSound(jacktest::Audible, 60s)) << Log();
    Key({"Escape"}); // "Esc to Quit"
    EXPECT_TRUE(WaitForExit(60s)) << "still running 60 s after the close\n" << Log();
    EXPECT_EQ(ExitStatus, 0) << Log();
}

} // namespace
