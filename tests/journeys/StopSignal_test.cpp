// A stop signal (a log-off, Ctrl+C in the terminal) while the settings cannot be stored: nobody
// is there to answer a box, so the real player says it on standard error and ends.
#include <gtest/gtest.h>

#include <signal.h>

#include "tests/journeys/Journey.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class TReadOnlyStoreJourney : public journey::TJourney {
protected:
    // The ini file, and the folder it is in, as a store the user may not write (for root, whom
    // no mode stops, immutable).
    void Configure(const fs::path& program) override {
        WriteIni(Stored);
        fs::permissions(program / "Orvanel.ini", fs::perms::owner_read);
        fs::permissions(program, fs::perms::owner_read | fs::perms::owner_exec);
        if (geteuid() == 0)
            Immutable =
                RunProgram({"chattr", "+i", (program / "Orvanel.ini").string(), program.string()}) == 0;
    }
    void TearDown() override {
        journey::TJourney::TearDown();
        if (Immutable) RunProgram({"chattr", "-i", (Program / "Orvanel.ini").string(), Program.string()});
        fs::permissions(Program, fs::perms::owner_all);
        fs::permissions(Program / "Orvanel.ini", fs::perms::owner_all);
    }
    bool Immutable = false;
    const std::string Stored = "[Settings]\nEsctoQuit=0\nLeft=40\nTop=30\n";
};

TEST_F(TReadOnlyStoreJourney, AStopSignalSaysTheFailedSaveOnStandardErrorAndEnds) {
    if (geteuid() == 0 && !Immutable) GTEST_SKIP() << "root writes a read-only file, and chattr failed";
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        ASSERT_TRUE(Launch()) << Log();
        Player.Stop(signal);
        ASSERT_TRUE(WaitForExit(30s)) << "still running 30 s after the signal\n" << Log();
        EXPECT_EQ(ExitStatus, 0) << Log();
        EXPECT_NE(Log().find("Orvanel: Cannot create file"), std::string::npos)
            << "the failure was not said\n"
            << Log();
        EXPECT_EQ(ReadIni(), Stored);
    }
}

} // namespace
