// The sound device on a JACK server of the test's own that ends and starts again, or holds still
// while the device opens: the library keeps its stream, opens the device again on the next server
// by itself and renders into it; freeing the library while its server is gone, or going, returns
// at once. A device opened after the list answers without waiting for its server.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

} // namespace
