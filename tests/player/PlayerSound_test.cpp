// The real program heard as a user hears it: the built player, started on its defaults under a
// virtual display, plays the demo song into a JACK server of the test's own, and a JACK client
// of the test listens to every audio port the player registers. The user's clicks and keys come
// from xdotool at the places the form's own layout gives its controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiOut.h"
#include "platform/winmm/Mixer.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/SmfBytes.h"
#include "tests/journeys/Journey.h"

namespace {

using journey::Clock;

class TPlayerSound : public journey::TJourney {
protected:
    void SetUp() override {
        journey::TJourney::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(Launch({Song()})) << "no window of the player";
        ASSERT_NO_FATAL_FAILURE(ConnectEar());
        std::string geometry = journey::Output({"xdotool", "getwindowgeometry", Window});
        std::string size =
            std::to_string(Places.Window.width()) + "x" + std::to_string(Places.Window.height());
        ASSERT_NE(geometry.find(size), std::string::npos)
            << "the window is laid out otherwise than the form here (" << size << "): " << geometry;
    }
    virtual std::string Song() { return std::string(ORVANEL_SOURCE_DIR) + "/data/demo.mid"; }
    void Key(const std::string& key) { journey::TJourney::Key({key}); }
};

TEST_F(TPlayerSound, TheDemoSongIsHeardAndStopSilencesIt) {
    ASSERT_TRUE(Ear.WaitForSound(jacktest::Audible, std::chrono::seconds(60))) << "the player is silent";
    std::printf("first sound %.1f s after the player started\n",
                std::chrono::duration<double>(Clock::now() - Started).count());
    Click(Places.Stop);
    // The release and the reverb fade; then 50 cycles (0.6 s) in a row are silent.
    EXPECT_TRUE(Ear.WaitForSilence(jacktest::Audible, 50, std::chrono::seconds(30)))
        << "still " << Ear.LastPeak();
}

// An organ note held for two minutes: the sound lasts as long as a loaded machine needs.
class TPlayerSoundHeld : public TPlayerSound {
    std::string Song() override {
        using namespace smf;
        Bytes body = Cat(
            {{0x00, 0xC0, 19, 0x00, 0x90, 60, 100}, VarLen(96 * 240), {0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}});
        return Dir.Write("held.mid", Smf(0, 96, {Track(body)}));
    }
};

TEST_F(TPlayerSoundHeld, TheVolumeBarAtItsBottomIsSilentAndBackAtItsTopIsHeard) {
    ASSERT_TRUE(Ear.WaitForSound(jacktest::Audible, std::chrono::seconds(60))) << "the player is silent";
    Click(Places.Volume); // the bar takes the keys
    Key("End");
    EXPECT_TRUE(Ear.WaitForSilence(0, 50, std::chrono::seconds(30))) << "still " << Ear.LastPeak();
    Key("Home");
    EXPECT_TRUE(Ear.WaitForSound(jacktest::Audible, std::chrono::seconds(30)))
        << "the volume did not come back";
}

// A song in a zip archive, as a user opens it with the player: unpacked, listed and heard.
class TPlayerSoundArchive : public TPlayerSound {
    std::string Song() override {
        using namespace smf;
        Bytes body = Cat(
            {{0x00, 0xC0, 19, 0x00, 0x90, 60, 100}, VarLen(96 * 240), {0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}});
        std::filesystem::create_directories(Dir.Path / "packed/songs");
        Dir.Write("packed/songs/held.mid", Smf(0, 96, {Track(body)}));
        if (!OnPath("zip") ||
            RunProgram({"sh", "-c", "cd \"$0\" && zip -qr ../songs.zip songs", Dir.File("packed")}) != 0)
            return Dir.File("no-zip.mid");
        return Dir.File("songs.zip");
    }
};

TEST_F(TPlayerSoundArchive, ASongInAZipArchiveOnTheCommandLineIsHeard) {
    ASSERT_TRUE(std::filesystem::exists(Dir.File("songs.zip"))) << "Debian's zip made no archive";
    EXPECT_TRUE(Ear.WaitForSound(jacktest::Audible, std::chrono::seconds(60)))
        << "the archive's song is silent";
}

// A VST instrument chosen and loaded at start: the song is heard through it, in its window.
class TPlayerSoundVsti : public TPlayerSound {
    void SetUp() override {
        if (!std::filesystem::exists(Instrument)) GTEST_SKIP() << Instrument << " is not installed";
        TPlayerSound::SetUp();
    }
    void Configure(const std::filesystem::path&) override {
        WriteIni("[Settings]\nVSTInstrument=" + Instrument + "\nVSTiLoadatStartup=1\n");
    }

protected:
    const std::string Instrument = "/usr/lib/vst/Kars-vst.so";
};

TEST_F(TPlayerSoundVsti, TheSongIsHeardThroughTheInstrumentItsWindowShows) {
    ASSERT_TRUE(Ear.WaitForSound(jacktest::Audible, std::chrono::seconds(60))) << "the player is silent";
    // The window carries the instrument's name only once it is loaded; the player has it mapped.
    std::string window = journey::Output({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Kars"});
    EXPECT_FALSE(window.empty()) << "no instrument window";
    std::ifstream maps("/proc/" + std::to_string(Player.Pid) + "/maps");
    std::string text((std::istreambuf_iterator<char>(maps)), {});
    EXPECT_NE(text.find("Kars-vst.so"), std::string::npos);
}

// The level meters as the user sees them, while the instrument is heard through JACK: they move,
// and they come to rest once the song is stopped.
TEST_F(TPlayerSoundVsti, TheLevelMetersFollowTheInstrument) {
    ASSERT_FALSE(Places.Meters.isEmpty());
    ASSERT_TRUE(Ear.WaitForSound(jacktest::Audible, std::chrono::seconds(60))) << "the player is silent";
    const auto meters = [&] { return Picture(Window).copy(Places.Meters); };
    // The sound can reach the server before the meters' timer has drawn it: the level they show is
    // the first picture that differs from the one taken at the first sound.
    const QImage heard = meters();
    ASSERT_FALSE(heard.isNull()) << "no picture of the window";
    QImage first;
    EXPECT_TRUE(journey::WaitUntil([&] { return (first = meters()) != heard; }, std::chrono::seconds(60)))
        << "the meters stand still while the instrument is heard";
    EXPECT_TRUE(journey::WaitUntil([&] { return meters() != first; }, std::chrono::seconds(60)))
        << "the meters show one level while the instrument is heard";
    Click(Places.Stop);
    ASSERT_TRUE(Ear.WaitForSilence(jacktest::Audible, 50, std::chrono::seconds(30)))
        << "still " << Ear.LastPeak();
    // At rest: two pictures in a row alike, and unlike the meters while it played.
    QImage rest = meters();
    ASSERT_TRUE(journey::WaitUntil(
        [&] {
            QImage now = meters();
            const bool still = now == rest;
            rest = now;
            return still;
        },
        std::chrono::seconds(60)));
    EXPECT_NE(rest, first) << "the meters showed no level while the instrument played";
}

} // namespace
