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
#include "tests/JackServer.h"
#include "tests/QtTestApp.h"
#include "tests/SmfBytes.h"
#include "tests/TempFolder.h"

namespace {

using jacktest::Clock;

// What a program printed, up to its end or the time limit.
std::string Output(const std::vector<std::string>& args,
                   std::chrono::seconds limit = std::chrono::seconds(30)) {
    TChild child;
    if (!child.Start(args, true)) return {};
    std::string text;
    auto deadline = Clock::now() + limit;
    char buffer[256];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{child.Out, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
        ssize_t n = read(child.Out, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    return text;
}

// Two input ports of the test's own; each cycle's peak over both, and a count of the cycles.
class TJackListener {
public:
    bool Open() {
        jack_status_t status;
        FClient = jack_client_open("Orvanel ear", JackNoStartServer, &status);
        if (!FClient) return false;
        for (int i = 0; i < 2; ++i)
            FIn[i] = jack_port_register(FClient, i ? "right" : "left", JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsInput, 0);
        jack_set_process_callback(
            FClient,
            [](jack_nframes_t frames, void* self) {
                static_cast<TJackListener*>(self)->Process(frames);
                return 0;
            },
            this);
        return FIn[0] && FIn[1] && jack_activate(FClient) == 0;
    }
    ~TJackListener() {
        if (FClient) jack_client_close(FClient);
    }
    // The audio output ports of every client but the server's and ours, connected to ours.
    int ConnectTheOthers() {
        int connected = 0;
        const char** names = jack_get_ports(FClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        for (const char** n = names; n && *n; ++n) {
            std::string name = *n;
            if (name.rfind("system:", 0) == 0) continue;
            int rc = jack_connect(FClient, name.c_str(), jack_port_name(FIn[connected % 2]));
            if (rc == 0 || rc == EEXIST) ++connected;
        }
        if (names) jack_free(names);
        return connected;
    }
    // Waits until one cycle's peak is above the level.
    bool WaitForSound(float level, std::chrono::seconds limit) {
        return Wait(limit, [&] { return FLastPeak > level; });
    }
    // Waits until `cycles` cycles in a row stayed at or below the level.
    bool WaitForSilence(float level, uint64_t cycles, std::chrono::seconds limit) {
        FQuietLevel = level;
        FQuietRun = 0;
        return Wait(limit, [&] { return FQuietRun >= cycles; });
    }
    float LastPeak() const { return FLastPeak; }

private:
    void Process(jack_nframes_t frames) {
        float peak = 0;
        for (jack_port_t* port : FIn) {
            auto* in = static_cast<const float*>(jack_port_get_buffer(port, frames));
            for (jack_nframes_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(in[i]));
        }
        std::lock_guard lock(FLock);
        FLastPeak = peak;
        FQuietRun = peak <= FQuietLevel ? FQuietRun + 1 : 0;
        FChanged.notify_all();
    }
    template <typename F> bool Wait(std::chrono::seconds limit, F done) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, limit, done);
    }

    jack_client_t* FClient = nullptr;
    jack_port_t* FIn[2] = {nullptr, nullptr};
    std::mutex FLock;
    std::condition_variable FChanged;
    float FLastPeak = 0, FQuietLevel = 0;
    uint64_t FQuietRun = 0;
};

// Where a control of the main window lies in it: the same form laid out on the player's display
// by control_places, which prints "places W H stopX stopY volX volY".
struct TControlPlaces {
    QSize Window;
    QPoint Stop, Volume;
};

TControlPlaces ControlPlaces() {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::string text = Output({CONTROL_PLACES});
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TControlPlaces places;
    int w = 0, h = 0, sx = 0, sy = 0, vx = 0, vy = 0;
    size_t at = text.find("places ");
    if (at != std::string::npos &&
        std::sscanf(text.c_str() + at, "places %d %d %d %d %d %d", &w, &h, &sx, &sy, &vx, &vy) == 6)
        places = {QSize(w, h), QPoint(sx, sy), QPoint(vx, vy)};
    return places;
}

class TPlayerSound : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "jack_wait"})
            if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
        if (std::string why = Server.Start(44100, 512); !why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(Ear.Open());
        ASSERT_TRUE(Watch.Open());

        // A display of the test's own; Xvfb says its number on the descriptor it is given.
        // Servers of parallel tests start one at a time, as tests/player/xvfb.sh starts them.
        int lock = ::open("/tmp/orvanel-xvfb-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock >= 0) ::flock(lock, LOCK_EX);
        const bool started =
            Xvfb.Start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}, true);
        pollfd p{Xvfb.Out, POLLIN, 0};
        char number[16] = {};
        const bool up = started && poll(&p, 1, 20000) > 0 && read(Xvfb.Out, number, sizeof number - 1) > 0;
        if (lock >= 0) ::close(lock);
        ASSERT_TRUE(up) << "Xvfb did not start";
        Display = ":" + std::string(number).substr(0, std::string(number).find('\n'));

        // The program folder as installed, with no settings: every choice is the player's default.
        const std::filesystem::path bin = ORVANEL_BIN_DIR, program = Dir.File("program");
        std::filesystem::create_directories(program);
        for (const char* file : {"Orvanel", "libbass.so", "libbassmidi.so", "libbass_vst.so"})
            std::filesystem::copy_file(bin / file, program / file);
        Configure(program);
        for (const char* folder : {"home", "config", "run"})
            std::filesystem::create_directories(Dir.File(folder));
        std::filesystem::permissions(Dir.File("run"), std::filesystem::perms::owner_all);
        setenv("DISPLAY", Display.c_str(), 1);
        Places = ControlPlaces();
        ASSERT_FALSE(Places.Window.isEmpty()) << "the form could not be laid out on the display";
        setenv("HOME", Dir.File("home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", Dir.File("config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", Dir.File("run").c_str(), 1);
        // The player runs on the virtual display, not on the test's offscreen platform.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        Started = Clock::now();
        ASSERT_TRUE(Player.Start({(program / "Orvanel").string(), Song()}));
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

        // The player's ports appear once its stream starts; a port seen is connected at once.
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Ear.ConnectTheOthers() < 2 && Clock::now() < deadline) {
            ASSERT_TRUE(kill(Player.Pid, 0) == 0) << "the player ended";
            Watch.WaitForPort("PortAudio:out_0", std::chrono::seconds(1));
        }
        ASSERT_GE(Ear.ConnectTheOthers(), 2) << "the player registered no audio ports within 60 s";
        Window = Output({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Orvanel"});
        Window = Window.substr(0, Window.find('\n'));
        ASSERT_FALSE(Window.empty()) << "no window of the player";
        std::string geometry = Output({"xdotool", "getwindowgeometry", Window});
        std::string size =
            std::to_string(Places.Window.width()) + "x" + std::to_string(Places.Window.height());
        ASSERT_NE(geometry.find(size), std::string::npos)
            << "the window is laid out otherwise than the form here (" << size << "): " << geometry;
    }
    virtual std::string Song() { return std::string(ORVANEL_SOURCE_DIR) + "/data/demo.mid"; }
    // The program folder before the player starts: settings of a test's own.
    virtual void Configure(const std::filesystem::path&) {}
    void TearDown() override {
        Player.Stop();
        Player.Wait();
    }
    void Click(QPoint at) {
        EXPECT_EQ(RunProgram({"xdotool", "mousemove", "--window", Window, std::to_string(at.x()),
                              std::to_string(at.y()), "click", "1"}),
                  0);
    }
    void Key(const std::string& key) {
        EXPECT_EQ(RunProgram({"xdotool", "windowfocus", "--sync", Window, "key", key}), 0);
    }

    TempFolder Dir;
    jacktest::TJackServer Server;
    jacktest::TJackWatch Watch;
    TJackListener Ear;
    TControlPlaces Places;
    TChild Xvfb, Player;
    std::string Display, Window;
    Clock::time_point Started;
};

// The demo's first note comes at once; a loaded machine's start takes seconds more.
constexpr float Audible = 1e-4f;

TEST_F(TPlayerSound, TheDemoSongIsHeardAndStopSilencesIt) {
    ASSERT_TRUE(Ear.WaitForSound(Audible, std::chrono::seconds(60))) << "the player is silent";
    std::printf("first sound %.1f s after the player started\n",
                std::chrono::duration<double>(Clock::now() - Started).count());
    Click(Places.Stop);
    // The release and the reverb fade; then 50 cycles (0.6 s) in a row are silent.
    EXPECT_TRUE(Ear.WaitForSilence(Audible, 50, std::chrono::seconds(30))) << "still " << Ear.LastPeak();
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
    ASSERT_TRUE(Ear.WaitForSound(Audible, std::chrono::seconds(60))) << "the player is silent";
    Click(Places.Volume); // the bar takes the keys
    Key("End");
    EXPECT_TRUE(Ear.WaitForSilence(0, 50, std::chrono::seconds(30))) << "still " << Ear.LastPeak();
    Key("Home");
    EXPECT_TRUE(Ear.WaitForSound(Audible, std::chrono::seconds(30))) << "the volume did not come back";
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
    EXPECT_TRUE(Ear.WaitForSound(Audible, std::chrono::seconds(60))) << "the archive's song is silent";
}

// A VST instrument chosen and loaded at start: the song is heard through it, in its window.
class TPlayerSoundVsti : public TPlayerSound {
    void SetUp() override {
        if (!std::filesystem::exists(Instrument)) GTEST_SKIP() << Instrument << " is not installed";
        TPlayerSound::SetUp();
    }
    void Configure(const std::filesystem::path& program) override {
        std::ofstream(program / "Orvanel.ini")
            << "[Settings]\nVSTInstrument=" << Instrument << "\nVSTiLoadatStartup=1\n";
    }

protected:
    const std::string Instrument = "/usr/lib/vst/Kars-vst.so";
};

TEST_F(TPlayerSoundVsti, TheSongIsHeardThroughTheInstrumentItsWindowShows) {
    ASSERT_TRUE(Ear.WaitForSound(Audible, std::chrono::seconds(60))) << "the player is silent";
    // The window carries the instrument's name only once it is loaded; the player has it mapped.
    std::string window = Output({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Kars"});
    EXPECT_FALSE(window.empty()) << "no instrument window";
    std::ifstream maps("/proc/" + std::to_string(Player.Pid) + "/maps");
    std::string text((std::istreambuf_iterator<char>(maps)), {});
    EXPECT_NE(text.find("Kars-vst.so"), std::string::npos);
}

} // namespace
