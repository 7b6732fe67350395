// A close during a song's companion SysEx send and a big song's load, on the built player as a
// user meets them: the program under a virtual display of its own, with a JACK server (dummy
// driver) of its own. Prints, for a close (Escape) and a stop signal, each CLOSE_ROUNDS times
// (default 5) during a 4 MB send, the seconds from the close to the process's end and whether its
// settings were written; then, for a 144 MB song of 64 tracks handed to an idle player, the load's
// time and the longest stretch the window left the window manager's ping unanswered.
//
// CLOSE_AND_LOAD_PROGRAM: the player's program folder (default: this build's bin folder).
// CLOSE_AND_LOAD_STACKS: set, the window's thread's stack is printed for each ping it leaves
// unanswered for a second.
#include <signal.h>
#include <stdio.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/JackServer.h"
#include "tests/SmfBytes.h"
#include "tests/WindowPing.h"
#include "tests/XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double SecondsSince(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The first line a command prints.
std::string FirstLine(const std::string& command) {
    std::string text;
    if (FILE* out = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, out)) text += buffer;
        pclose(out);
    }
    return text.substr(0, text.find('\n'));
}

std::string WindowNamed(const std::string& pattern) {
    return FirstLine("xdotool search --onlyvisible --name '" + pattern + "'");
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done())
        if (Clock::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(20ms);
    return true;
}

class TWorld {
public:
    explicit TWorld(const fs::path& bin)
        : Root(fs::temp_directory_path() / ("close-and-load-" + std::to_string(getpid()))) {
        fs::remove_all(Root);
        Program = Root / "program";
        fs::create_directories(Program);
        for (const char* file : {"Orvanel", "libbass.so", "libbassmidi.so", "libbass_vst.so"})
            fs::copy_file(bin / file, Program / file);
        for (const char* folder : {"home", "config", "data", "run"}) fs::create_directories(Root / folder);
        fs::permissions(Root / "run", fs::perms::owner_all);
        setenv("HOME", (Root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (Root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (Root / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (Root / "run").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    ~TWorld() { fs::remove_all(Root); }
    void WriteIni(const std::string& text) const { std::ofstream(Program / "Orvanel.ini") << text; }
    std::string ReadIni() const {
        std::ifstream in(Program / "Orvanel.ini");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool Start(TChild& player, const std::vector<std::string>& args) const {
        std::vector<std::string> command = {"sh", "-c",
                                            "exec \"$0\" \"$@\" >>\"" + (Root / "log").string() + "\" 2>&1",
                                            (Program / "Orvanel").string()};
        command.insert(command.end(), args.begin(), args.end());
        return player.Start(command);
    }
    fs::path Root, Program;
};

// 4 MB of SysEx beside the song: more than 40 s of sending at the start-up play's pace.
void WriteSendingSong(const TWorld& world) {
    using namespace smf;
    Bytes body = Cat({Tempo(0), {0x00, 0xC0, 0}});
    for (int beat = 0; beat < 60; ++beat) body = Cat({body, NoteOn(0, 0, 60), NoteOn(480, 0, 60, 0)});
    const Bytes song = Smf(0, 480, {Track(Cat({body, EndOfTrackEvent}))});
    std::ofstream(world.Root / "a.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(song.data()), std::streamsize(song.size()));
    std::ofstream out(world.Root / "a.syx", std::ios::binary);
    std::string message(4096, '\x11');
    message.front() = '\xF0';
    message.back() = '\xF7';
    for (int i = 0; i < 1024; ++i) out << message;
}

void CloseDuringTheSend(const TWorld& world, const std::string& how, int round) {
    world.WriteIni("[Settings]\nKey Velocity=99\n");
    TChild player;
    if (!world.Start(player, {(world.Root / "a.mid").string()}))
        return std::printf("the player did not start\n"), void();
    std::string window;
    if (!WaitUntil([&] { return !(window = WindowNamed("^Orvanel - a\\.mid$")).empty(); }, 120s))
        return std::printf("%s %d: the song did not load\n", how.c_str(), round), void();
    Clock::time_point asked;
    if (how == "Escape") {
        std::system(("xdotool windowfocus --sync " + window + " >/dev/null 2>&1").c_str());
        asked = Clock::now();
        std::system(("xdotool key Escape >/dev/null 2>&1"));
    } else {
        asked = Clock::now();
        player.Stop(SIGTERM);
    }
    const int status = player.WaitUpTo(60s);
    const double took = SecondsSince(asked);
    if (status == -2) player.Stop(SIGKILL), player.Wait();
    std::printf("%-7s round %d: ended %.2f s after the close, exit status %d, settings %s\n", how.c_str(),
                round, took, status,
                world.ReadIni().find("a.mid") != std::string::npos ? "written" : "NOT written");
}

void LoadABigSong(const TWorld& world, const std::string& display) {
    const std::string song = smf::WriteBigSong((world.Root / "big.mid").string(), 64, 144);
    std::printf("the song: %.0f MB, 64 tracks\n", double(fs::file_size(song)) / (1 << 20));
    world.WriteIni("[Settings]\n");
    TChild player;
    if (!world.Start(player, {})) return std::printf("the player did not start\n"), void();
    std::string window;
    journey::TWindowPing ping(display);
    if (!WaitUntil([&] { return !(window = WindowNamed("^Orvanel")).empty(); }, 120s) ||
        !ping.Answers(window, 60s))
        return std::printf("no idle window that answers\n"), void();
    TChild second;
    const auto handed = Clock::now();
    world.Start(second, {song});
    auto lastAnswer = handed;
    double longest = 0;
    int answers = 0;
    std::string times;
    auto loaded = [&] { return FirstLine("xdotool getwindowname " + window) == "Orvanel - big.mid"; };
    const bool stacks = std::getenv("CLOSE_AND_LOAD_STACKS") != nullptr;
    while (!loaded() && SecondsSince(handed) < 600) {
        if (!ping.Answers(window, stacks ? 1s : 5s)) {
            // Where the window's thread is while it does not answer.
            if (stacks)
                std::system(("gdb -p " + std::to_string(player.Pid) +
                             " -batch -ex 'bt 40' 2>/dev/null | grep '^#' | cut -c1-150")
                                .c_str());
            continue;
        }
        longest = std::max(longest, SecondsSince(lastAnswer));
        lastAnswer = Clock::now();
        ++answers;
        char at[16];
        std::snprintf(at, sizeof at, " %.2f", SecondsSince(handed));
        times += at;
    }
    longest = std::max(longest, SecondsSince(lastAnswer));
    std::printf("loaded %.1f s after the hand-off (%s); %d pings answered meanwhile, the longest stretch "
                "without an answer %.2f s\n",
                SecondsSince(handed), loaded() ? "the title names it" : "NOT LOADED", answers, longest);
    std::printf("answers at (s after the hand-off):%s\n", times.c_str());
    second.WaitUpTo(60s);
}

} // namespace

int main() {
    const char* folder = std::getenv("CLOSE_AND_LOAD_PROGRAM");
    const fs::path bin = folder ? folder : ORVANEL_BIN_DIR;
    const char* rounds = std::getenv("CLOSE_ROUNDS");
    const int closeRounds = rounds ? std::atoi(rounds) : 5;
    jacktest::TJackServer server;
    if (std::string why = server.Start(44100, 512); !why.empty()) return std::printf("%s\n", why.c_str()), 1;
    TXvfbServer display;
    if (display.Name.empty()) return std::printf("Xvfb did not start\n"), 1;
    setenv("DISPLAY", display.Name.c_str(), 1);
    TWorld world(bin);
    WriteSendingSong(world);
    for (const char* how : {"Escape", "SIGTERM"})
        for (int round = 1; round <= closeRounds; ++round) CloseDuringTheSend(world, how, round);
    LoadABigSong(world, display.Name);
    return 0;
}
