// The real program as a user meets it: the built player in a program folder of its own, under a
// virtual display of its own (Xvfb), playing into a JACK server of its own (the dummy driver),
// with a private home and XDG folders. The user's clicks and keys come from xdotool; what the
// user sees is read back from the X server (window names, pictures of windows). Every wait is
// for a state, with a limit that a loaded machine never reaches.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <xcb/xcb.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/JackServer.h"
#include "tests/TempFolder.h"
#include "tests/WindowPing.h"
#include "tests/XvfbServer.h"

namespace journey {

using jacktest::Clock;
using namespace std::chrono_literals;

// Pixels of the text colour (pure red on black) in a band of rows of a picture.
inline int RedPixels(const QImage& picture, int top, int bottom) {
    int count = 0;
    for (int y = std::max(0, top); y < std::min(bottom, picture.height()); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            if (qRed(p) > 100 && qGreen(p) < 60 && qBlue(p) < 60) ++count;
        }
    return count;
}

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What a program printed, up to its end or the time limit (the program is ended then).
inline std::string Output(const std::vector<std::string>& args, std::chrono::milliseconds limit = 30s) {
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

// Every thread's stack of a running process, as gdb reads them; empty without gdb.
inline std::string ThreadStacks(pid_t pid) {
    if (!OnPath("gdb")) return {};
    return Output({"gdb", "-p", std::to_string(pid), "-batch", "-ex", "thread apply all bt"}, 120s);
}

// The lines of a text that are not empty.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

inline std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Polls a state until it holds or the limit passes. The check itself is what changes: a window
// that appears, a file written, a process ended.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// Two input ports of the test's own; each cycle's peak over both.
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
    ~TJackListener() { Close(); }
    // After its server went, before it opens again on the next one.
    void Close() {
        if (FClient) jack_client_close(FClient);
        FClient = nullptr;
        FLastPeak = 0;
        FQuietRun = 0;
        FLoudRun = 0;
    }
    // The audio output ports of every client but the server's and ours, connected to ours.
    int ConnectTheOthers() {
        int connected = 0;
        for (const std::string& name : OtherOutputs()) {
            int rc = jack_connect(FClient, name.c_str(), jack_port_name(FIn[connected % 2]));
            if (rc == 0 || rc == EEXIST) ++connected;
        }
        return connected;
    }
    // The audio output ports of the other clients (the player's), by their names.
    std::vector<std::string> OtherOutputs() {
        std::vector<std::string> found;
        const char** names = jack_get_ports(FClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        for (const char** n = names; n && *n; ++n)
            if (std::string(*n).rfind("system:", 0) != 0) found.emplace_back(*n);
        if (names) jack_free(names);
        return found;
    }
    // Waits until one cycle's peak is above the level.
    bool WaitForSound(float level, std::chrono::seconds limit) {
        return Wait(limit, [&] { return FLastPeak > level; });
    }
    // Waits until `cycles` cycles in a row stayed at or below the level.
    bool WaitForSilence(float level, uint64_t cycles, std::chrono::seconds limit) {
        {
            std::lock_guard lock(FLock);
            FQuietLevel = level;
            FQuietRun = 0;
        }
        return Wait(limit, [&] { return FQuietRun >= cycles; });
    }
    // Waits until `cycles` cycles in a row were above the level: a held sound, not a short note.
    bool WaitForSteadySound(float level, uint64_t cycles, std::chrono::seconds limit) {
        {
            std::lock_guard lock(FLock);
            FLoudLevel = level;
            FLoudRun = 0;
        }
        return Wait(limit, [&] { return FLoudRun >= cycles; });
    }
    float LastPeak() {
        std::lock_guard lock(FLock);
        return FLastPeak;
    }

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
        FLoudRun = peak > FLoudLevel ? FLoudRun + 1 : 0;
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
    float FLastPeak = 0, FQuietLevel = 0, FLoudLevel = 0;
    uint64_t FQuietRun = 0, FLoudRun = 0;
};

// The most memory a process has held so far (VmHWM), in bytes; 0 when it cannot be read.
inline uint64_t PeakMemory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// An X server of the test's own, ready once its display answers.
class TVirtualDisplay {
public:
    // An empty text when the display runs, else what went wrong.
    std::string Start(const std::string& screen = "1024x768x24") {
        FXvfb = std::make_unique<TXvfbServer>(std::vector<std::string>{"-screen", "0", screen});
        if (FXvfb->Name.empty()) return "Xvfb did not start, or its display did not answer";
        Name = FXvfb->Name;
        return {};
    }
    std::string Name;

private:
    std::unique_ptr<TXvfbServer> FXvfb;
};

// Where controls of the main window lie in it: the same form laid out on the player's display
// by control_places ("places W H stopX stopY volX volY", "menus menuX menuY listX listY",
// "debugger recX recY": the event debugger's Record button in its window; "record recX recY": the
// main window's Record button; "meters X Y W H": the two level meters; "title X Y W H": the title;
// "settings X Y": the "Device Settings..." button; "displays X Y W H X Y W H": the time display
// and the bar/beat/tick display).
struct TControlPlaces {
    QSize Window;
    QPoint Stop, Volume, MainMenu, Playlist, DebuggerRecord, Record;
    QRect Meters, Title;
    QPoint Settings;
    QRect TimeDisplay, PosDisplay;
};

inline TControlPlaces ControlPlaces(const std::string& program) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // A sanitizer build laying the whole form out beside a loaded test run can take a minute.
    std::string text = Output({program}, 180s);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TControlPlaces places;
    int w = 0, h = 0, sx = 0, sy = 0, vx = 0, vy = 0, mx = 0, my = 0, lx = 0, ly = 0;
    size_t at = text.find("places ");
    if (at != std::string::npos &&
        std::sscanf(text.c_str() + at, "places %d %d %d %d %d %d", &w, &h, &sx, &sy, &vx, &vy) == 6)
        places = {QSize(w, h), QPoint(sx, sy), QPoint(vx, vy), {}, {}, {}, {}, {}, {}, {}, {}, {}};
    at = text.find("menus ");
    if (at != std::string::npos &&
        std::sscanf(text.c_str() + at, "menus %d %d %d %d", &mx, &my, &lx, &ly) == 4) {
        places.MainMenu = QPoint(mx, my);
        places.Playlist = QPoint(lx, ly);
    }
    at = text.find("debugger ");
    if (at != std::string::npos && std::sscanf(text.c_str() + at, "debugger %d %d", &mx, &my) == 2)
        places.DebuggerRecord = QPoint(mx, my);
    at = text.find("record ");
    if (at != std::string::npos && std::sscanf(text.c_str() + at, "record %d %d", &mx, &my) == 2)
        places.Record = QPoint(mx, my);
    at = text.find("settings ");
    if (at != std::string::npos && std::sscanf(text.c_str() + at, "settings %d %d", &mx, &my) == 2)
        places.Settings = QPoint(mx, my);
    at = text.find("meters ");
    if (at != std::string::npos &&
        std::sscanf(text.c_str() + at, "meters %d %d %d %d", &mx, &my, &w, &h) == 4)
        places.Meters = QRect(mx, my, w, h);
    at = text.find("title ");
    if (at != std::string::npos && std::sscanf(text.c_str() + at, "title %d %d %d %d", &mx, &my, &w, &h) == 4)
        places.Title = QRect(mx, my, w, h);
    at = text.find("displays ");
    int px = 0, py = 0, pw = 0, ph = 0;
    if (at != std::string::npos && std::sscanf(text.c_str() + at, "displays %d %d %d %d %d %d %d %d", &mx,
                                               &my, &w, &h, &px, &py, &pw, &ph) == 8) {
        places.TimeDisplay = QRect(mx, my, w, h);
        places.PosDisplay = QRect(px, py, pw, ph);
    }
    return places;
}

// One journey: the world the player runs in, made before it starts and gone after it ends. A
// journey sets its program folder up in Configure, starts the player with Launch and then acts
// as the user does.
class TJourney : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xwininfo", "xdotool", "jack_wait"})
            if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
        if (std::string why = Server.Start(44100, 512); !why.empty()) {
            if (Server.Missing) GTEST_SKIP() << why;
            FAIL() << why;
        }
        if (WindowManager)
            for (const char* tool : {"fluxbox", "xprop"})
                if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(Ear.Open());
        ASSERT_TRUE(Watch.Open());
        ASSERT_EQ(Display.Start(Screen), "");

        // The program folder as installed, with no settings: every choice is the player's default.
        const std::filesystem::path bin = ORVANEL_BIN_DIR;
        Program = Dir.File("program");
        std::filesystem::create_directories(Program);
        for (const char* file : {"Orvanel", "libbass.so", "libbassmidi.so", "libbass_vst.so"})
            std::filesystem::copy_file(bin / file, Program / file);
        for (const char* folder : {"home", "config", "data", "run"})
            std::filesystem::create_directories(Dir.File(folder));
        std::filesystem::permissions(Dir.File("run"), std::filesystem::perms::owner_all);
        setenv("DISPLAY", Display.Name.c_str(), 1);
        if (WindowManager) {
            ASSERT_EQ(StartWindowManager(), "");
        }
        Places = ControlPlaces(CONTROL_PLACES);
        ASSERT_FALSE(Places.Window.isEmpty()) << "the form could not be laid out on the display";
        setenv("HOME", Dir.File("home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", Dir.File("config").c_str(), 1);
        setenv("XDG_DATA_HOME", Dir.File("data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", Dir.File("run").c_str(), 1);
        // A sanitizer build of the player still stops at a memory fault, but does not look for
        // leaks as it ends: a plug-in unloaded by then leaves leaks no module can be named for,
        // and the player's own leaks are the unit tests' to find.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS",
               (std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0").c_str(), 1);
        Configure(Program);
    }
    // A player that does not end is killed, so that it never outlives its test.
    void TearDown() override {
        Player.Stop();
        if (Player.Pid > 0 && Player.WaitUpTo(30s) == -2) {
            ADD_FAILURE() << "the player still ran 30 s after SIGTERM";
            Player.Stop(SIGKILL);
            Player.Wait();
        }
    }
    // The program folder before the player starts: settings of a journey's own.
    virtual void Configure(const std::filesystem::path&) {}
    // fluxbox on the display, in a home of its own (it writes its settings there), once it
    // names itself on the root window; an empty text then, else what went wrong.
    std::string StartWindowManager() {
        const std::string home = Dir.File("wm");
        std::filesystem::create_directories(home + "/.fluxbox");
        // No wallpaper: fluxbox would say in a window over ours that it cannot set one.
        std::ofstream(home + "/.fluxbox/overlay") << "background: none\n";
        if (!Wm.Start({"env", "HOME=" + home, "fluxbox"})) return "fluxbox did not start";
        if (!WaitUntil([] {
                return Output({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 10s).find("window id") !=
                       std::string::npos;
            }))
            return "fluxbox did not take the screen";
        return {};
    }

    // A second start with a file hands it to the running player and ends.
    void HandOff(const std::string& file) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        TChild second;
        const bool started = second.Start({(Program / "Orvanel").string(), file});
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ASSERT_TRUE(started);
        const int status = second.WaitUpTo(120s);
        if (status == -2) second.Stop(SIGKILL), second.Wait();
        ASSERT_EQ(status, 0) << "the second start did not hand the file over\n" << Log();
    }
    // An ini file in the program folder, which makes it the player's store.
    void WriteIni(const std::string& text) { std::ofstream(Program / "Orvanel.ini") << text; }
    std::string ReadIni() const {
        std::ifstream in(Program / "Orvanel.ini");
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Starts the player and waits for its main window ("Orvanel ..."). The player runs on the
    // virtual display, not on the test's offscreen platform; its output goes to a log file.
    bool Launch(const std::vector<std::string>& args = {}) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        std::vector<std::string> command = {"sh", "-c",
                                            "exec \"$0\" \"$@\" >\"" + Dir.File("log") + "\" 2>&1",
                                            (Program / "Orvanel").string()};
        command.insert(command.end(), args.begin(), args.end());
        Started = Clock::now();
        const bool started = Player.Start(command);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (!started) return false;
        Window = WaitForWindow("^Orvanel");
        return !Window.empty();
    }
    // The first visible window whose name matches, once there is one; empty after the limit.
    // xdotool's search ends early, finding nothing, when a window it looks at goes meanwhile: it
    // looks again until the limit.
    std::string WaitForWindow(const std::string& name, std::chrono::milliseconds limit = 60s) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms) return {};
            std::string id =
                FirstLine(Output({"xdotool", "search", "--sync", "--onlyvisible", "--name", name}, left));
            if (!id.empty()) return id;
        }
    }
    // Every visible window whose name matches, now.
    static std::vector<std::string> Windows(const std::string& name) {
        return Lines(Output({"xdotool", "search", "--onlyvisible", "--name", name}, 10s));
    }
    static std::string WindowName(const std::string& id) {
        return FirstLine(Output({"xdotool", "getwindowname", id}, 10s));
    }
    // A picture of a window as the X server holds it.
    QImage Picture(const std::string& id) {
        const std::string file = Dir.File("picture.png");
        std::filesystem::remove(file);
        if (RunProgram({"import", "-window", id, file}) != 0) return {};
        return QImage(QString::fromStdString(file));
    }
    // Whether the player still runs; the exit status is kept once it has ended.
    bool Running() {
        if (Player.Pid < 0) return false;
        int status = 0;
        pid_t pid = waitpid(Player.Pid, &status, WNOHANG);
        if (pid == 0) return true;
        ExitStatus = pid == Player.Pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        Player.Pid = -1;
        return false;
    }
    // The player's audio ports appear once its stream starts; a port seen is connected at once.
    void ConnectEar() {
        const auto deadline = Clock::now() + 60s;
        while (Ear.ConnectTheOthers() < 2 && Clock::now() < deadline) {
            ASSERT_TRUE(Running()) << "the player ended";
            Watch.WaitForPort("Orvanel audio:out_0", 1s);
        }
        ASSERT_GE(Ear.ConnectTheOthers(), 2) << "the player registered no audio ports within 60 s\n" << Log();
    }
    bool WaitForExit(std::chrono::milliseconds limit) {
        return WaitUntil([&] { return !Running(); }, limit);
    }
    std::string Log() const {
        std::ifstream in(Dir.File("log"));
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The player's JACK ports (its client is named after PortAudio's host).
    std::vector<std::string> PlayerPorts() { return Ear.OtherOutputs(); }

    void Click(QPoint at, int button = 1, const std::string& window = {}) {
        EXPECT_EQ(
            RunProgram({"xdotool", "mousemove", "--window", window.empty() ? Window : window,
                        std::to_string(at.x()), std::to_string(at.y()), "click", std::to_string(button)}),
            0);
    }
    // Keys typed into a window (the main window when none is named), which takes the focus first.
    void Key(const std::vector<std::string>& keys, const std::string& window = {}) {
        std::vector<std::string> args = {"xdotool", "windowfocus", "--sync", window.empty() ? Window : window,
                                         "key"};
        args.insert(args.end(), keys.begin(), keys.end());
        EXPECT_EQ(RunProgram(args), 0);
    }
    // Keys typed into whatever has the focus (an open menu).
    void KeyHere(const std::vector<std::string>& keys) {
        std::vector<std::string> args = {"xdotool", "key"};
        args.insert(args.end(), keys.begin(), keys.end());
        EXPECT_EQ(RunProgram(args), 0);
    }

    // The display's screen, and whether fluxbox manages it: set by a journey's constructor.
    std::string Screen = "1024x768x24";
    bool WindowManager = false;
    TempFolder Dir;
    jacktest::TJackServer Server;
    jacktest::TJackWatch Watch;
    TJackListener Ear;
    TVirtualDisplay Display;
    TChild Wm; // ends before the display, which ends before the server
    TControlPlaces Places;
    std::filesystem::path Program;
    TChild Player;
    int ExitStatus = -1;
    std::string Window;
    Clock::time_point Started;
};

} // namespace journey
