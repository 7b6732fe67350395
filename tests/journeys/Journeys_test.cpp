// Journeys through the real program, one case each, as a new user takes them: the lyrics window
// fed while a karaoke song plays, a configuration preset's restart, Exit with plug-in windows
// open, and Escape on the popup menus.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/SmfBytes.h"
#include "tests/bass_vst/VstPlugins.h"
#include "tests/journeys/Journey.h"

namespace {

using namespace std::chrono_literals;
using journey::Clock;
using journey::Lines;
using journey::Output;
using journey::WaitUntil;

// The visible windows a process has (its popup menus among them).
std::vector<std::string> WindowsOf(pid_t pid) {
    return Lines(Output({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, 10s));
}

pid_t WindowPid(const std::string& window) {
    return pid_t(std::atoi(Output({"xdotool", "getwindowpid", window}, 10s).c_str()));
}

int WindowHeight(const std::string& window) {
    std::string text = Output({"xdotool", "getwindowgeometry", "--shell", window}, 10s);
    size_t at = text.find("HEIGHT=");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 7);
}

using journey::RedPixels;

class TJourneys : public journey::TJourney {
protected:
    // The player ends on its own within the limit; its JACK ports go with it. It ends within 3 s
    // on a loaded machine, and gives up on its own shut-down at 15 s: one still running at 10 s is
    // caught waiting, and its threads' stacks go with the failure that follows.
    void ExpectEndsWithin(std::chrono::seconds limit) {
        const auto asked = Clock::now();
        std::string stacks;
        if (!WaitForExit(10s) && Running())
            stacks = "\nits threads 10 s after it was asked to end:\n" + journey::ThreadStacks(Player.Pid);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - (Clock::now() - asked));
        ASSERT_TRUE(WaitForExit(left)) << "still running after " << limit.count() << " s\n"
                                       << Log() << stacks;
        std::printf("ended %.1f s after it was asked to\n",
                    std::chrono::duration<double>(Clock::now() - asked).count());
        EXPECT_EQ(ExitStatus, 0) << Log() << stacks;
        EXPECT_TRUE(WaitUntil([&] { return PlayerPorts().empty(); }, 20s)) << "its JACK ports stayed";
    }
    // A popup menu of the player is open: one more visible window than before.
    bool WaitForMenu(size_t before, bool open) {
        return WaitUntil(
            [&] {
                const size_t now = WindowsOf(Player.Pid).size();
                return open ? now > before : now <= before;
            },
            30s);
    }
};

// Karaoke: lyric events every half second and a marker every two seconds, for a minute.
std::string KaraokeSong(const TempFolder& dir) {
    using namespace smf;
    Bytes body = Cat({Tempo(0), {0x00, 0xC0, 0, 0x00, 0x90, 60, 1}});
    for (int beat = 1; beat <= 120; ++beat) {
        body = Cat({body, Meta(96, 0x05, Str(beat % 8 == 0 ? "/Sing " : "la "))});
        if (beat % 4 == 0) body = Cat({body, Meta(0, 0x06, Str("Verse " + std::to_string(beat / 4)))});
    }
    body = Cat({body, {0x00, 0x80, 60, 0}, EndOfTrackEvent});
    return dir.Write("karaoke.kar", Smf(0, 96, {Track(body)}));
}

class TKaraokeJourney : public TJourneys {
    void Configure(const std::filesystem::path&) override {
        // The text window left of the main window, red text on black; the main window clear of it.
        WriteIni("[Settings]\nLeft=420\nTop=100\n[TXTForm]\nTXTFormVisible=1\nTXTFormLeft=0\nTXTFormTop=0\n"
                 "TXTFormWidth=365\nTXTFormHeight=667\nTXTFormFontColor=255\nTXTFormBGColor=0\n");
    }
};

TEST_F(TKaraokeJourney, ASongsLyricsAndOtherTextsShowInMidiTextWhileItPlays) {
    ASSERT_TRUE(Launch({KaraokeSong(Dir)})) << Log();
    const std::string text = WaitForWindow("^Midi Text$");
    ASSERT_FALSE(text.empty()) << "no \"Midi Text\" window";
    int lyrics = 0, others = 0;
    const bool seen = WaitUntil(
        [&] {
            const QImage picture = Picture(text);
            if (picture.isNull()) return false;
            // Memo1 fills the upper part, Memo2 the lowest 280 pixels.
            lyrics = RedPixels(picture, 30, picture.height() / 2);
            others = RedPixels(picture, picture.height() - 250, picture.height());
            return lyrics > 20 && others > 20;
        },
        90s);
    EXPECT_TRUE(seen) << "lyrics " << lyrics << ", other texts " << others << " pixels\n" << Log();
    EXPECT_TRUE(Running()) << "the song still plays";
}

class TPresetJourney : public TJourneys {
    void Configure(const std::filesystem::path& program) override {
        WriteIni("[Settings]\nDetailPanel=1\n");
        std::filesystem::create_directories(program / "Preset");
        std::ofstream(program / "Preset" / "Orvanel001.ini") << "[Settings]\nDetailPanel=0\n";
    }

protected:
    void TearDown() override {
        if (Restarted > 0) {
            kill(Restarted, SIGTERM);
            WaitUntil([&] { return kill(Restarted, 0) != 0; }, 30s);
        }
        TJourneys::TearDown();
    }
    pid_t Restarted = -1;
};

TEST_F(TPresetJourney, CtrlAlt1RestartsThePlayerIntoThePresetWithOneWindow) {
    ASSERT_TRUE(Launch()) << Log();
    const int before = WindowHeight(Window);
    Key({"ctrl+alt+1"});
    ASSERT_TRUE(WaitForExit(60s)) << "the old player did not end\n" << Log();
    EXPECT_EQ(ExitStatus, 0) << Log();
    std::string window;
    ASSERT_TRUE(WaitUntil(
        [&] {
            window = WaitForWindow("^Orvanel", 5s);
            return !window.empty() && WindowPid(window) > 0;
        },
        60s))
        << "no new player";
    Restarted = WindowPid(window);
    // One player: every window of the program's is the new process's.
    std::string names;
    std::set<pid_t> players;
    for (const std::string& w : Windows("^Orvanel")) {
        players.insert(WindowPid(w));
        names += " \"" + WindowName(w) + "\"";
    }
    EXPECT_EQ(players, std::set<pid_t>{Restarted}) << names;
    // The preset hides the details: the new window is the shorter one.
    EXPECT_TRUE(WaitUntil([&] { return WindowHeight(window) < before; }, 30s))
        << WindowHeight(window) << " against " << before;
    kill(Restarted, SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return kill(Restarted, 0) != 0; }, 30s));
    Restarted = -1;
    EXPECT_NE(ReadIni().find("DetailPanel=0"), std::string::npos) << ReadIni();
}

class TVstExitJourney : public TJourneys {
    void SetUp() override {
        for (const std::string& plugin : {Kars, MVerb})
            if (!std::filesystem::exists(plugin)) GTEST_SKIP() << plugin << " is not installed";
        TJourneys::SetUp();
    }
    void Configure(const std::filesystem::path&) override {
        WriteIni("[Settings]\nVSTInstrument=" + Kars + "\nVSTiLoadatStartup=1\nVSTPlugin1=" + MVerb + "\n");
    }
};

TEST_F(TVstExitJourney, ExitWithAnInstrumentAndAnEffectWindowOpenEndsTheProgramWithItsSettings) {
    ASSERT_TRUE(Launch()) << Log();
    ASSERT_FALSE(WaitForWindow("^Kars").empty()) << "no instrument window\n" << Log();
    Key({"shift+1"}); // the effect slot's window, its plug-in loaded
    ASSERT_FALSE(WaitForWindow("MVerb").empty()) << "no effect window\n" << Log();
    ASSERT_TRUE(WaitUntil([&] { return !PlayerPorts().empty(); }, 60s)) << "no JACK ports";
    const size_t windows = WindowsOf(Player.Pid).size();
    Click(Places.MainMenu);
    ASSERT_TRUE(WaitForMenu(windows, true));
    KeyHere({"Up", "Return"}); // "Exit", the menu's last item
    ExpectEndsWithin(30s);
    EXPECT_NE(ReadIni().find("EsctoQuit="), std::string::npos) << "the settings were not written";
}

// A keyboard on the player's MIDI input: Debian's jack_midiseq, two notes a loop, its port the
// only JACK MIDI output there is when the player starts, so the input's first device.
class TDebuggerSigtermJourney : public TJourneys {
    void SetUp() override {
        TJourneys::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!OnPath("jack_midiseq")) GTEST_SKIP() << "jack_midiseq is not installed";
        ASSERT_TRUE(jacktest::StartMidiseqLoop(Seq, SeqWatch)) << "jack_midiseq did not start";
    }
    void Configure(const std::filesystem::path&) override {
        WriteIni("[Settings]\nInput active=1\nInput Port=0\n");
    }

protected:
    TChild Seq;
    jacktest::TJackWatch SeqWatch;
};

TEST_F(TDebuggerSigtermJourney, SigtermWithUnsavedRecordedDataStoresTheSettingsAndKeepsTheData) {
    ASSERT_TRUE(Launch()) << Log();
    // A key typed while a loaded machine still brings the window up can miss its focus; the
    // shortcut only shows the debugger, so it may be typed again.
    std::string debugger;
    for (int tries = 0; tries < 6 && debugger.empty(); ++tries) {
        Key({"ctrl+d"});
        debugger = WaitForWindow("^Event Debugger", 10s);
    }
    ASSERT_FALSE(debugger.empty()) << "no event debugger\n" << Log();
    Click(Places.DebuggerRecord, 1, debugger);
    ASSERT_FALSE(WaitForWindow("^Event Debugger - Recorded data$").empty()) << "the recording did not start";
    // A whole loop of the keyboard's notes passes while it records (the server's own clock).
    ASSERT_TRUE(SeqWatch.WaitCycles(200, std::chrono::seconds(60)));
    Player.Stop(SIGTERM);
    ExpectEndsWithin(30s);
    EXPECT_NE(ReadIni().find("EsctoQuit="), std::string::npos) << "the settings were not stored";
    const std::filesystem::path kept = Dir.Path / "data/orvanel";
    std::string recording;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(kept, ec))
        if (e.path().extension() == ".mid") {
            std::ifstream in(e.path(), std::ios::binary);
            recording.assign(std::istreambuf_iterator<char>(in), {});
        }
    ASSERT_FALSE(recording.empty()) << "no recording kept in " << kept;
    EXPECT_NE(recording.find(std::string("\x90\x3C", 2)), std::string::npos)
        << "the keyboard's note is not in it";
}

TEST_F(TJourneys, EscapeOnAPopupMenuClosesOnlyTheMenu) {
    ASSERT_TRUE(Launch()) << Log();
    const size_t windows = WindowsOf(Player.Pid).size();
    struct TCase {
        const char* What;
        QPoint At;
        int Button;
        std::vector<std::string> Keys; // after the menu opened, to reach a submenu
        int Escapes;
    } cases[] = {
        {"the playlist's menu", Places.Playlist, 3, {}, 1},
        {"the main menu", Places.MainMenu, 1, {}, 1},
        // Past the seven transport entries to "Instruments" and into it: one Escape a level.
        {"a submenu",
         Places.MainMenu,
         1,
         {"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Right"},
         2},
    };
    for (const TCase& c : cases) {
        Click(c.At, c.Button);
        ASSERT_TRUE(WaitForMenu(windows, true)) << c.What;
        if (!c.Keys.empty()) {
            const size_t open = WindowsOf(Player.Pid).size();
            KeyHere(c.Keys);
            ASSERT_TRUE(WaitForMenu(open, true)) << c.What << ": no submenu";
        }
        for (int i = 0; i < c.Escapes; ++i) KeyHere({"Escape"});
        EXPECT_TRUE(WaitForMenu(windows, false)) << c.What << " stayed open";
    }
    // A menu opens once more: the player took every key above and goes on.
    Click(Places.MainMenu);
    ASSERT_TRUE(WaitForMenu(windows, true)) << "the player did not go on";
    KeyHere({"Escape"});
    ASSERT_TRUE(WaitForMenu(windows, false));
    EXPECT_TRUE(Running());
    EXPECT_FALSE(WaitForWindow("^Orvanel", 5s).empty());
    // The window's own Escape quits.
    Key({"Escape"});
    ExpectEndsWithin(30s);
}

} // namespace
