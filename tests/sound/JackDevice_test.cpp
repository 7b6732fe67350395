// The sound device on a JACK server of the test's own that ends and starts again, or holds still
// while the device opens: the library keeps its stream, opens the device again on the next server
// by itself and renders into it; freeing the library while its server is gone, or going, returns
// at once. A device opened after the list answers without waiting for its server.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/JackServer.h"
#include "tests/sound/SoundLibraries.h"

namespace {

using jacktest::Clock;

// Blocks the stream's DSP has seen.
struct TBlocks {
    std::mutex Lock;
    std::condition_variable More;
    uint64_t Count = 0;
    static void Proc(HDSP, DWORD, void*, DWORD, void* user) {
        auto* b = static_cast<TBlocks*>(user);
        std::lock_guard lock(b->Lock);
        ++b->Count;
        b->More.notify_all();
    }
    bool WaitForMore(uint64_t n, std::chrono::seconds limit) {
        std::unique_lock lock(Lock);
        const uint64_t until = Count + n;
        return More.wait_for(lock, limit, [&] { return Count >= until; });
    }
};

class TJackDevice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LoadSoundLibraries());
        if (std::string why = Server.Start(48000, 256); !why.empty()) GTEST_SKIP() << why;
        BASS_DEVICEINFO info;
        for (DWORD i = 0; BASS_GetDeviceInfo(i, &info); ++i)
            if (std::string(info.name) == "JACK Audio Connection Kit: system") Device = int(i);
        ASSERT_GE(Device, 0) << "the server's playback ports are not listed";
        ASSERT_TRUE(BASS_GetDeviceInfo(1, &info));
        EXPECT_STREQ(info.driver, "JACK Audio Connection Kit") << "\"Default\" is the running server";
        ASSERT_TRUE(BASS_Init(Device, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
        BASS_INFO bi;
        ASSERT_TRUE(BASS_GetInfo(&bi));
        EXPECT_EQ(bi.freq, 48000u) << "the server's rate";
        Stream = BASS_MIDI_StreamCreate(16, BASS_SAMPLE_FLOAT, 0);
        ASSERT_NE(Stream, 0u);
        BASS_ChannelSetDSP(Stream, TBlocks::Proc, &Blocks, 1);
        ASSERT_TRUE(BASS_ChannelPlay(Stream, FALSE));
        ASSERT_TRUE(Watch.Open());
        ASSERT_TRUE(Watch.WaitForPort(Port, std::chrono::seconds(20)));
        ASSERT_TRUE(Blocks.WaitForMore(10, std::chrono::seconds(20))) << "nothing renders";
    }
    void TearDown() override {
        if (Device >= 0) BASS_Free();
    }
    // The watch goes with its server.
    void StopServer() {
        Watch.Close();
        Server.Stop();
    }
    double FreeSeconds() {
        const auto start = Clock::now();
        EXPECT_TRUE(BASS_Free());
        Device = -1;
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    const std::string Port = "Orvanel audio:out_0";
    jacktest::TJackServer Server;
    jacktest::TJackWatch Watch;
    TBlocks Blocks;
    int Device = -1;
    HSTREAM Stream = 0;
};

TEST_F(TJackDevice, TheNextServerOfTheNameIsPlayedIntoAgain) {
    for (int round = 0; round < 2; ++round) {
        StopServer();
        ASSERT_EQ(Server.Start(48000, 256), "");
        ASSERT_TRUE(Watch.Open());
        EXPECT_TRUE(Watch.WaitForPort(Port, std::chrono::seconds(20))) << "round " << round;
        EXPECT_TRUE(Blocks.WaitForMore(10, std::chrono::seconds(20))) << "nothing renders, round " << round;
        // Connected to the server's outputs, as at the start (just after the client is active).
        jack_port_t* ours = jack_port_by_name(Watch.Client(), Port.c_str());
        ASSERT_NE(ours, nullptr);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!jack_port_connected_to(ours, "system:playback_1") && Clock::now() < deadline)
            Watch.WaitCycles(1, std::chrono::seconds(1));
        EXPECT_TRUE(jack_port_connected_to(ours, "system:playback_1")) << "round " << round;
    }
    EXPECT_LT(FreeSeconds(), 3.5);
}

TEST_F(TJackDevice, FreeReturnsAtOnceWhileTheServerIsGone) {
    StopServer();
    EXPECT_LT(FreeSeconds(), 3.5);
}

TEST_F(TJackDevice, FreeReturnsAtOnceWhileTheServerGoes) {
    std::thread stop([&] { StopServer(); });
    const double took = FreeSeconds();
    stop.join();
    EXPECT_LT(took, 3.5);
}

// A server that comes back at another rate is played into once the device is chosen again, at
// the new rate.
TEST_F(TJackDevice, AServerAtAnotherRateIsPlayedIntoOnceTheDeviceIsChosenAgain) {
    StopServer();
    ASSERT_EQ(Server.Start(44100, 256), "");
    EXPECT_LT(FreeSeconds(), 3.5);
    ASSERT_TRUE(BASS_Init(1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    Device = 1;
    BASS_INFO bi;
    ASSERT_TRUE(BASS_GetInfo(&bi));
    EXPECT_EQ(bi.freq, 44100u);
    ASSERT_TRUE(Watch.Open());
    EXPECT_TRUE(Watch.WaitForPort(Port, std::chrono::seconds(20)));
}

// The device's port connected to the server's playback: the device connects it once active, on
// its own thread, within a while of the server answering.
void ExpectPlayedIntoTheServer(jacktest::TJackWatch& watch) {
    const std::string port = "Orvanel audio:out_0";
    ASSERT_TRUE(watch.WaitForPort(port, std::chrono::seconds(20)));
    jack_port_t* ours = jack_port_by_name(watch.Client(), port.c_str());
    ASSERT_NE(ours, nullptr);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!jack_port_connected_to(ours, "system:playback_1") && Clock::now() < deadline)
        watch.WaitCycles(1, std::chrono::seconds(1));
    EXPECT_TRUE(jack_port_connected_to(ours, "system:playback_1"));
}

// The player's own start: "Default" opened before any list was shown. It plays into the server,
// connected to its playback ports.
TEST(TJackDeviceStart, TheDefaultDeviceAtFirstPlaysIntoTheServer) {
    ASSERT_TRUE(LoadSoundLibraries());
    jacktest::TJackServer server;
    if (std::string why = server.Start(48000, 256); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(BASS_Init(1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    jacktest::TJackWatch watch;
    ASSERT_TRUE(watch.Open());
    ExpectPlayedIntoTheServer(watch);
    EXPECT_TRUE(BASS_Free());
}

// The device opened (BASS_Init, 44100 Hz asked) on a thread of its own while the server is
// still, so that an open that waits on the server fails here, not by hanging; then the server goes
// on. Empty when the open waited; else whether it worked and the rate it answered with.
struct TOpenWhileStill {
    bool Answered = false;
    BOOL Opened = FALSE;
    DWORD Rate = 0;
};
TOpenWhileStill OpenWhileStill(jacktest::TJackServer& server) {
    server.Pause();
    std::mutex lock;
    std::condition_variable done;
    std::optional<TOpenWhileStill> result;
    std::thread open([&] {
        const BOOL ok = BASS_Init(1, 44100, 0, nullptr, nullptr);
        BASS_INFO bi{};
        BASS_GetInfo(&bi);
        std::lock_guard guard(lock);
        result = TOpenWhileStill{true, ok, bi.freq};
        done.notify_all();
    });
    {
        std::unique_lock wait(lock);
        done.wait_for(wait, std::chrono::seconds(30), [&] { return result.has_value(); });
    }
    const bool answered = result.has_value();
    server.Resume();
    open.join();
    return answered ? *result : TOpenWhileStill{};
}

// A server that is still while the device opens, as one a loaded machine gives no time: the open
// goes on without it at the asked rate, and once the server answers the device plays into it at
// the server's rate.
TEST(TJackDeviceStart, AServerThatDoesNotAnswerIsPlayedIntoOnceItDoes) {
    ASSERT_TRUE(LoadSoundLibraries());
    jacktest::TJackServer server;
    if (std::string why = server.Start(48000, 256); !why.empty()) GTEST_SKIP() << why;
    jacktest::TJackWatch watch;
    ASSERT_TRUE(watch.Open());
    const TOpenWhileStill open = OpenWhileStill(server);
    ASSERT_TRUE(open.Answered) << "the open waited on the still server";
    ASSERT_TRUE(open.Opened) << BASS_ErrorGetCode();
    EXPECT_EQ(open.Rate, 44100u) << "the asked rate while the server is still";
    ExpectPlayedIntoTheServer(watch);
    BASS_INFO bi;
    ASSERT_TRUE(BASS_GetInfo(&bi));
    EXPECT_EQ(bi.freq, 48000u) << "the server's rate once it answered";
    EXPECT_TRUE(BASS_Free());
}

// The player's own start: the list shown first (its client is in), then a server that is still
// while the device opens. The open answers without the server, at the rate the list's client
// knows, and the device plays into the server once it goes on.
TEST(TJackDeviceStart, AServerTheListReachedIsOpenedAtItsRateWithoutWaitingForIt) {
    ASSERT_TRUE(LoadSoundLibraries());
    jacktest::TJackServer server;
    if (std::string why = server.Start(48000, 256); !why.empty()) GTEST_SKIP() << why;
    BASS_DEVICEINFO info;
    ASSERT_TRUE(BASS_GetDeviceInfo(0, &info)); // the list from its start, as the player's warm-up asks
    ASSERT_TRUE(BASS_GetDeviceInfo(1, &info));
    ASSERT_STREQ(info.driver, "JACK Audio Connection Kit");
    jacktest::TJackWatch watch;
    ASSERT_TRUE(watch.Open());
    const TOpenWhileStill open = OpenWhileStill(server);
    ASSERT_TRUE(open.Answered) << "the open waited on the still server";
    ASSERT_TRUE(open.Opened) << BASS_ErrorGetCode();
    EXPECT_EQ(open.Rate, 48000u) << "the server's rate, as its listed client knows it";
    ExpectPlayedIntoTheServer(watch);
    EXPECT_TRUE(BASS_Free());
}

// A ramp of 2^-20 a frame on the left, its negative on the right: exact in float for the length of
// a test, so that a sum or a midpoint of its frames is exact too.
struct TRamp {
    uint64_t Frame = 0;
    static void Render(void* owner, float* out, DWORD frames) {
        auto* r = static_cast<TRamp*>(owner);
        for (DWORD i = 0; i < frames; ++i, ++r->Frame) {
            out[2 * i] = std::ldexp(float(r->Frame), -20);
            out[2 * i + 1] = -out[2 * i];
        }
    }
};

// Apart, for the thread checker: libjack hands the port's buffer over by its own wake-ups.
void CopyHeard(const float* in, size_t n, float* to) {
    std::copy(in, in + n, to);
}

// What a client of the test's own hears on two inputs, from the first cycle both are connected,
// and the server's overruns meanwhile: a cycle that a client did not finish in time (a loaded
// machine, the thread checker) leaves its ports' buffers as they were.
struct TCapture {
    jack_client_t* Client = nullptr;
    jack_port_t* In[2] = {nullptr, nullptr};
    std::vector<float> Frames[2];
    std::atomic<size_t> Count{0};
    std::atomic<int> Overruns{0};

    explicit TCapture(size_t frames) {
        for (auto& f : Frames) f.resize(frames);
    }
    ~TCapture() {
        if (Client) jack_client_close(Client);
    }
    bool Open(const std::string& from) {
        jack_status_t status;
        Client = jack_client_open("test capture", JackNoStartServer, &status);
        if (!Client) return false;
        for (int i = 0; i < 2; ++i)
            In[i] =
                jack_port_register(Client, i ? "in_1" : "in_0", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(Client, &TCapture::Process, this);
        jack_set_xrun_callback(
            Client,
            [](void* arg) {
                ++static_cast<TCapture*>(arg)->Overruns;
                return 0;
            },
            this);
        if (!In[0] || !In[1] || jack_activate(Client) != 0) return false;
        for (int i = 0; i < 2; ++i)
            if (jack_connect(Client, (from + (i ? "out_1" : "out_0")).c_str(), jack_port_name(In[i])) != 0)
                return false;
        return true;
    }
    bool Full() const { return Count.load(std::memory_order_acquire) == Frames[0].size(); }
    static int Process(jack_nframes_t frames, void* arg) {
        auto* c = static_cast<TCapture*>(arg);
        if (!jack_port_connected(c->In[0]) || !jack_port_connected(c->In[1])) return 0;
        const size_t at = c->Count.load(std::memory_order_relaxed);
        const size_t n = std::min<size_t>(frames, c->Frames[0].size() - at);
        for (int i = 0; i < 2; ++i)
            CopyHeard(static_cast<const float*>(jack_port_get_buffer(c->In[i], frames)), n,
                      c->Frames[i].data() + at);
        c->Count.store(at + n, std::memory_order_release);
        return 0;
    }
};

// The device's output is every channel's frames in order, mixed: one at the server's rate frame
// for frame, one at half of it interpolated between its frames, across a second of blocks that
// the 256-frame cycles take apart. The first one's 13 ms blocks meet the cycles' ends again only
// after more frames than its waiting room holds, so that the room is made again on the way. A
// second heard across an overrun is heard again.
TEST(TJackDeviceStart, TheServerHearsEveryChannelsFramesInOrder) {
    ASSERT_TRUE(LoadSoundLibraries());
    jacktest::TJackServer server;
    if (std::string why = server.Start(48000, 256); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(BASS_Init(1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    jacktest::TJackWatch watch;
    ASSERT_TRUE(watch.Open());
    ExpectPlayedIntoTheServer(watch); // active, so that it takes connections
    const TBassCoreChannelProcs procs = {TRamp::Render, nullptr, nullptr, nullptr, 0, nullptr};
    TRamp full, half;
    HSTREAM a = Core()->ChannelCreate(48000, BASS_SAMPLE_FLOAT, BASSCORE_CTYPE_STREAM, &procs, &full);
    HSTREAM b = Core()->ChannelCreate(24000, BASS_SAMPLE_FLOAT, BASSCORE_CTYPE_STREAM, &procs, &half);
    const DWORD period = BASS_GetConfig(BASS_CONFIG_UPDATEPERIOD);
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 13);
    ASSERT_TRUE(BASS_ChannelSetAttribute(a, BASS_ATTRIB_BUFFER, 0.1f)); // blocks of the update period
    ASSERT_TRUE(BASS_ChannelPlay(a, FALSE));
    ASSERT_TRUE(BASS_ChannelPlay(b, FALSE));
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::unique_ptr<TCapture> capture;
    while (Clock::now() < deadline) {
        capture = std::make_unique<TCapture>(48000);
        ASSERT_TRUE(capture->Open("Orvanel audio:"));
        while (!capture->Full() && Clock::now() < deadline) watch.WaitCycles(1, std::chrono::seconds(1));
        watch.WaitCycles(4, std::chrono::seconds(5)); // an overrun is told after its cycle
        if (capture->Full() && capture->Overruns == 0) break;
    }
    ASSERT_TRUE(capture->Full() && capture->Overruns == 0) << "no second without an overrun";
    const std::vector<float>* heard = capture->Frames;
    const float step = std::ldexp(1.5f, -20); // a frame of the one, half a frame of the other
    size_t wrong = 0, first = 0;
    for (size_t i = 1; i < heard[0].size(); ++i) {
        const bool ok = heard[0][i] - heard[0][i - 1] == step && heard[1][i] == -heard[0][i];
        if (!ok && wrong++ == 0) first = i;
    }
    EXPECT_EQ(wrong, 0u) << "first at frame " << first << ": " << heard[0][first - 1] << " then "
                         << heard[0][first];
    capture.reset();
    BASS_StreamFree(a);
    BASS_StreamFree(b);
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, period);
    EXPECT_TRUE(BASS_Free());
}

// The same level on both sides, at every frame.
struct TLevel {
    static void Render(void*, float* out, DWORD frames) { std::fill(out, out + 2 * frames, 0.5f); }
};

// A volume slide is heard frame by frame, across the cycles and blocks that cut it apart: from the
// first frame it changes, each frame is the volume one step further, the slide's last frame the
// target itself, which then holds.
TEST(TJackDeviceStart, AVolumeSlideIsHeardAStepAFrameUntilItsTarget) {
    ASSERT_TRUE(LoadSoundLibraries());
    jacktest::TJackServer server;
    if (std::string why = server.Start(48000, 256); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(BASS_Init(1, 48000, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    jacktest::TJackWatch watch;
    ASSERT_TRUE(watch.Open());
    ExpectPlayedIntoTheServer(watch);
    const TBassCoreChannelProcs procs = {TLevel::Render, nullptr, nullptr, nullptr, 0, nullptr};
    TLevel level;
    HSTREAM h = Core()->ChannelCreate(48000, BASS_SAMPLE_FLOAT, BASSCORE_CTYPE_STREAM, &procs, &level);
    ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
    constexpr DWORD slideFrames = 1008; // 21 ms at 48 kHz: four cycles and two blocks, none whole
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::unique_ptr<TCapture> capture;
    while (Clock::now() < deadline) {
        ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 1.0f));
        capture = std::make_unique<TCapture>(9600);
        ASSERT_TRUE(capture->Open("Orvanel audio:"));
        while (capture->Count < 2400 && Clock::now() < deadline) watch.WaitCycles(1, std::chrono::seconds(1));
        ASSERT_TRUE(BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, 0.25f, 21));
        while (!capture->Full() && Clock::now() < deadline) watch.WaitCycles(1, std::chrono::seconds(1));
        watch.WaitCycles(4, std::chrono::seconds(5)); // an overrun is told after its cycle
        if (capture->Full() && capture->Overruns == 0) break;
    }
    ASSERT_TRUE(capture->Full() && capture->Overruns == 0) << "no capture without an overrun";
    const std::vector<float>* heard = capture->Frames;
    const size_t start =
        std::find_if(heard[0].begin(), heard[0].end(), [](float v) { return v != 0.5f; }) - heard[0].begin();
    ASSERT_LT(start + slideFrames, heard[0].size()) << "the slide was not heard whole";
    const float step = (0.25f - 1.0f) / float(slideFrames);
    float volume = 1.0f;
    size_t wrong = 0, first = 0;
    for (size_t i = start; i < heard[0].size(); ++i) {
        if (i < start + slideFrames) volume = i + 1 == start + slideFrames ? 0.25f : volume + step;
        const float expected = 0.0f + 0.5f * volume;
        if ((heard[0][i] != expected || heard[1][i] != expected) && wrong++ == 0) first = i - start;
    }
    EXPECT_EQ(wrong, 0u) << "first at frame " << first << " of the slide";
    capture.reset();
    BASS_StreamFree(h);
    EXPECT_TRUE(BASS_Free());
}

} // namespace
