// The sound-card capture from a JACK client (Debian's jack_simple_client), on a dummy server of
// the test's own: the client is listed, its outputs arrive in 50 ms buffers, and a server that ends is an
// event: said once after the last buffer, with a stop that still returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/capture/SoundCapture.h"
#include "tests/JackServer.h"

namespace {

using namespace std::chrono_literals;

// What the capture hands over, as its threads hand it.
struct TReceived {
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<int16_t> Samples;
    std::vector<uint32_t> Lengths;
    int Lost = 0;
    bool BufferAfterLost = false;
    template <typename F> bool WaitFor(F done) {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, 60s, done);
    }
};

class JackCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = Server.Start(48000, 256); !why.empty()) GTEST_SKIP() << why;
        if (!OnPath("jack_simple_client")) GTEST_SKIP() << "jack_simple_client is not installed";
        // Another process: JACK's hand-over of port buffers between clients of one process is
        // hidden from ThreadSanitizer.
        ASSERT_TRUE(Sine.Start({"jack_simple_client", "sine"}, false));
        ASSERT_TRUE(Watch.Open());
        ASSERT_TRUE(Watch.WaitForPort("sine:output1", 20s));
        SetCaptureBackend(nullptr);
    }
    void TearDown() override {
        Watch.Close();
        Sine.Stop();
        Sine.Wait();
    }
    // The sine's entry of the device list, -1 when it is not there.
    int SineIndex(std::vector<TCaptureDriver>& drivers) {
        drivers = CaptureDrivers();
        for (size_t i = 0; i < drivers.size(); ++i)
            if (drivers[i].Name == "JACK Audio Connection Kit: sine") return int(i);
        return -1;
    }
    std::unique_ptr<TSoundCaptureStream> Capture(uint32_t rate) {
        std::vector<TCaptureDriver> drivers;
        const int index = SineIndex(drivers);
        if (index < 0) return nullptr;
        auto stream = std::make_unique<TSoundCaptureStream>(&drivers[size_t(index)].Id);
        stream->OnBufferFilled = [this](const void* buffer, uint32_t length) {
            std::lock_guard lock(Got.Lock);
            if (Got.Lost) Got.BufferAfterLost = true;
            const auto* s = static_cast<const int16_t*>(buffer);
            Got.Samples.insert(Got.Samples.end(), s, s + length / 2);
            Got.Lengths.push_back(length);
            Got.Changed.notify_all();
        };
        stream->OnLost = [this] {
            std::lock_guard lock(Got.Lock);
            ++Got.Lost;
            Got.Changed.notify_all();
        };
        stream->SetCaptureFormat(stream->Formats().IndexOf(rate, 16, 2));
        return stream;
    }
    jacktest::TJackServer Server;
    jacktest::TJackWatch Watch;
    TChild Sine; // Debian's jack_simple_client: a sine of 0.2 of full scale
    TReceived Got;
};

TEST_F(JackCapture, AClientsOutputsArriveInBuffersOf50ms) {
    auto stream = Capture(48000);
    ASSERT_TRUE(stream) << "the sine client is not among the capture devices";
    stream->Start();
    ASSERT_TRUE(Got.WaitFor([&] { return Got.Lengths.size() >= 3; }));
    stream->Stop();
    std::lock_guard lock(Got.Lock);
    for (uint32_t length : Got.Lengths) EXPECT_EQ(length, 48000u / 20 * 4);
    int peak = 0;
    for (size_t i = 0; i < Got.Samples.size(); i += 2) peak = std::max(peak, std::abs(int(Got.Samples[i])));
    EXPECT_NEAR(peak, 6554, 300);
}

TEST_F(JackCapture, ARateOtherThanTheServersFailsToStart) {
    auto stream = Capture(44100);
    ASSERT_TRUE(stream);
    try {
        stream->Start();
        FAIL() << "started at 44100 Hz on a 48000 Hz server";
    } catch (const ESoundCapture& e) {
        EXPECT_EQ(e.Message(), "Invalid sample rate");
    }
    EXPECT_FALSE(stream->Active());
}

TEST_F(JackCapture, AServerThatEndsIsSaidOnceAfterTheLastBufferAndStopReturns) {
    auto stream = Capture(48000);
    ASSERT_TRUE(stream);
    stream->Start();
    ASSERT_TRUE(Got.WaitFor([&] { return !Got.Lengths.empty(); }));
    Watch.Close();
    Server.Stop();
    ASSERT_TRUE(Got.WaitFor([&] { return Got.Lost > 0; })) << "the end of the server was not said";
    const auto asked = std::chrono::steady_clock::now();
    stream->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    std::lock_guard lock(Got.Lock);
    EXPECT_EQ(Got.Lost, 1);
    EXPECT_FALSE(Got.BufferAfterLost);
}

} // namespace
