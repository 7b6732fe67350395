// Real-time output: the song played on the no-sound device keeps real-time pace with a DSP seeing
// every block; played through PortAudio on a JACK server of the test's own (dummy driver), it is
// captured by Debian's jack_rec and matches an offline render of the same events.
#include <algorithm>
#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/JackServer.h"
#include "tests/TempFolder.h"
#include "tests/sound/SongRender.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frames the DSP has seen, and the time the first block came.
struct TPacing {
    std::mutex Lock;
    std::condition_variable More;
    uint64_t Frames = 0;
    long Blocks = 0;
    bool EveryBlockTenMs = true;
    Clock::time_point First;
    static void Proc(HDSP, DWORD, void*, DWORD length, void* user) {
        auto* p = static_cast<TPacing*>(user);
        std::lock_guard lock(p->Lock);
        if (p->Blocks++ == 0) p->First = Clock::now();
        DWORD frames = length / 8;
        if (frames < 441 || frames > 442) p->EveryBlockTenMs = false;
        p->Frames += frames;
        p->More.notify_all();
    }
    Clock::time_point WaitForFrames(uint64_t n) {
        std::unique_lock lock(Lock);
        More.wait(lock, [&] { return Frames >= n; });
        return Clock::now();
    }
};

// The stream's own time line, as the library keeps it for the events it is sent: the wall clock
// less the lag of the frames rendered behind it, smoothed over about a second of blocks (a loaded
// machine renders blocks late and in bursts).
struct TRendered {
    std::mutex Lock;
    uint64_t Frames = 0;
    Clock::time_point First;
    double Lag = 0;
    static void Proc(HDSP, DWORD, void*, DWORD length, void* user) {
        auto* r = static_cast<TRendered*>(user);
        std::lock_guard lock(r->Lock);
        const auto now = Clock::now();
        if (r->Frames == 0) r->First = now;
        const double lag = r->WallFrames(now) - double(r->Frames);
        r->Lag = std::fabs(lag - r->Lag) > 22050 ? lag : r->Lag + (lag - r->Lag) * 0.01;
        r->Frames += length / 8;
    }
    double WallFrames(Clock::time_point t) const {
        return std::chrono::duration<double>(t - First).count() * 44100;
    }
    // The frame on the stream's time line now.
    double Now() {
        std::lock_guard lock(Lock);
        return Frames == 0 ? 0 : WallFrames(Clock::now()) - Lag;
    }
};

// Sends the song's messages at their times from now on; answers the frame (at 44100 Hz) at which
// each was really sent, counted from the first, so that a busy machine's late wake-ups are not
// held against the library. Given the stream's time line, the frames are on it: a loaded
// machine renders its blocks late, and the events land where the stream was.
std::vector<size_t> PlayInRealTime(HSTREAM stream, const TSong& song, TRendered* rendered = nullptr) {
    auto start = Clock::now();
    const double first = rendered ? rendered->Now() : 0;
    std::vector<size_t> sent;
    for (const TTimed& e : song) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(e.Ms));
        auto at = Clock::now();
        SendToStream(stream, e.Bytes);
        sent.push_back(rendered ? size_t(std::max(rendered->Now() - first, 0.0))
                                : size_t(std::chrono::duration<double>(at - start).count() * 44100));
    }
    return sent;
}

HSOUNDFONT SongFont() {
    HSOUNDFONT font = BASS_MIDI_FontInit(TimGM6mb.c_str(), BASS_MIDI_FONT_NOFX);
    BASS_MIDI_FONTEX entry{font, -1, -1, -1, 0, 0};
    BASS_MIDI_StreamSetFonts(0, &entry, 1 | BASS_MIDI_FONT_EX);
    return font;
}

TEST(RealTime, NoSoundDeviceKeepsRealTimePaceWithADspSeeingEveryBlock) {
    SKIP_WITHOUT(TimGM6mb);
    ASSERT_TRUE(LoadSoundLibraries());
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    HSOUNDFONT font = SongFont();
    HSTREAM stream = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT, 44100);
    ASSERT_NE(stream, 0u);
    TPacing pacing;
    BASS_ChannelSetDSP(stream, TPacing::Proc, &pacing, 1);
    TSong song = GmTestSong();
    uint64_t songFrames = uint64_t(SongEndMs(song)) * 441 / 10;
    ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
    std::thread sender([&] { PlayInRealTime(stream, song); });
    auto end = pacing.WaitForFrames(songFrames);
    sender.join();
    double seconds = std::chrono::duration<double>(end - pacing.First).count();
    double songSeconds = SongEndMs(song) / 1000.0;
    std::printf("no-sound device: %.3f s of song rendered in %.3f s, %ld blocks\n", songSeconds, seconds,
                pacing.Blocks);
    EXPECT_NEAR(seconds, songSeconds, 0.05 * songSeconds);
    EXPECT_TRUE(pacing.EveryBlockTenMs);
    float cpu = BASS_GetCPU();
    EXPECT_GT(cpu, 0.0f);
    EXPECT_LT(cpu, 100.0f);
    BASS_StreamFree(stream);
    BASS_MIDI_FontFree(font);
    BASS_MIDI_StreamSetFonts(0, nullptr, 0);
    BASS_Free();
}

TEST(RealTime, JackOutputMatchesTheOfflineRender) {
    SKIP_WITHOUT(TimGM6mb);
    if (!OnPath("jack_rec")) GTEST_SKIP() << "JACK is not installed (jackd2: jack_rec)";
    ASSERT_TRUE(LoadSoundLibraries());
    jacktest::TJackServer server;
    if (std::string why = server.Start(44100, 1024); !why.empty()) GTEST_SKIP() << why;

    // The list is read afresh, so PortAudio sees the server that started after it last looked.
    int device = -1;
    BASS_DEVICEINFO info;
    for (DWORD i = 0; BASS_GetDeviceInfo(i, &info); ++i)
        if (std::string(info.driver).find("JACK") != std::string::npos && device < 0) device = int(i);
    if (device < 0) GTEST_SKIP() << "PortAudio lists no JACK device";
    // Without real-time priority the server's cycles and our stream's clock wander by a few
    // milliseconds on a busy machine, which the envelope notices now and then (xruns or not); a
    // real fault fails every capture, so the best of five counts (three were once all disturbed at
    // a load of 20 on eight cores).
    double corr = 0, best = 0;
    std::atomic<int> xruns{0};
    auto capture = [&] {
        ASSERT_TRUE(BASS_Init(device, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
        BASS_INFO bi;
        BASS_GetInfo(&bi);
        EXPECT_EQ(bi.freq, 44100u);
        HSOUNDFONT font = SongFont();
        HSTREAM stream = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT, 44100);
        ASSERT_NE(stream, 0u);
        BASS_ChannelFlags(stream, BASS_MIDI_ASYNC, BASS_MIDI_ASYNC); // events keep their timing
        TRendered rendered;
        BASS_ChannelSetDSP(stream, TRendered::Proc, &rendered, 1);
        ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));

        // Our output ports, as the server names them.
        jack_status_t status;
        jack_client_t* client = jack_client_open("orvanel-probe", JackNoStartServer, &status);
        ASSERT_NE(client, nullptr);
        jack_set_xrun_callback(
            client,
            [](void* count) {
                ++*static_cast<std::atomic<int>*>(count);
                return 0;
            },
            &xruns);
        jack_activate(client);
        std::vector<std::string> ports;
        if (const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
            for (const char** n = names; *n; ++n)
                if (std::string(*n).rfind("system:", 0) != 0) ports.push_back(*n);
            jack_free(names);
        }
        ASSERT_EQ(ports.size(), 2u) << "our stream's two output ports";

        TempFolder folder;
        TSong song = GmTestSong();
        std::string wav = folder.File("jack.wav");
        int seconds = int(SongEndMs(song) / 1000) + 2;
        TChild rec;
        ASSERT_TRUE(rec.Start(
            {"jack_rec", "-f", wav, "-d", std::to_string(seconds), "-b", "16", ports[0], ports[1]}));
        // Recording starts once jack_rec is connected to our ports.
        auto deadline = Clock::now() + std::chrono::seconds(20);
        jack_port_t* first = jack_port_by_name(client, ports[0].c_str());
        while (jack_port_connected(first) == 0 && Clock::now() < deadline) std::this_thread::yield();
        ASSERT_GT(jack_port_connected(first), 0) << "jack_rec did not connect";
        std::vector<size_t> sent = PlayInRealTime(stream, song, &rendered);
        // A server that threw jack_rec out as too slow (a loaded machine, no real-time priority)
        // never lets it end: that capture counts as disturbed.
        int recorded = rec.WaitUpTo(std::chrono::seconds(seconds + 30));
        jack_client_close(client);
        BASS_StreamFree(stream);
        BASS_Free();
        if (recorded != 0) {
            rec.Stop(SIGKILL);
            std::printf("JACK capture: jack_rec ended with %d (-2: still running), %d xruns\n", recorded,
                        xruns.load());
            std::fflush(stdout);
            corr = 0;
            BASS_MIDI_FontFree(font);
            BASS_MIDI_StreamSetFonts(0, nullptr, 0);
            return;
        }

        std::vector<float> captured = ReadWav16(wav);
        ASSERT_FALSE(captured.empty());
        ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
        HSTREAM offline = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, 44100);
        std::vector<float> expected = RenderThroughLibraries(offline, song, 1000, 44100, sent);
        BASS_StreamFree(offline);
        // Aligned at the first sound of each; then each half second is aligned again, searched
        // around the last half second's lag: a period the server dropped, or a block our stream
        // rendered late, on a busy machine (no real-time priority here) delays what follows it, so
        // the lag only grows, and costs only its own half second.
        const long shift = FirstAbove(captured, 0, 1e-3f) - FirstAbove(expected, 0, 1e-3f);
        const long second = 22050, frames = long(expected.size() / 2);
        std::vector<std::pair<double, long>> windows; // each half second's correlation, its start
        std::vector<float> aligned(expected.size(), 0.0f);
        long lastLag = 0;
        for (long at = 0; at < frames; at += second) {
            long n = std::min(second, frames - at);
            std::vector<float> want(expected.begin() + 2 * at, expected.begin() + 2 * (at + n));
            auto taken = [&](long lag) {
                std::vector<float> got(2 * size_t(n), 0.0f);
                for (long i = 0; i < n; ++i) {
                    long j = at + i + shift + lag;
                    if (j >= 0 && 2 * j + 1 < long(captured.size()))
                        got[2 * i] = captured[2 * j], got[2 * i + 1] = captured[2 * j + 1];
                }
                return got;
            };
            double best = -2;
            long bestLag = lastLag;
            for (long lag = lastLag - 1323; lag <= lastLag + 4410; lag += 21) {
                double c = Correlation(Envelope(taken(lag), 441), Envelope(want, 441));
                if (c > best) best = c, bestLag = lag;
            }
            lastLag = bestLag;
            std::vector<float> got = taken(bestLag);
            std::copy(got.begin(), got.end(), aligned.begin() + 2 * at);
            windows.emplace_back(best, at);
        }
        // Each xrun the server counted may spoil the half second it fell in: that many of the
        // worst half seconds (a quarter of the song at most) are left out of the comparison.
        std::sort(windows.begin(), windows.end());
        const size_t spoilt = std::min(size_t(xruns.load()), windows.size() / 4);
        std::vector<float> keptCaptured, keptExpected;
        std::sort(windows.begin() + long(spoilt), windows.end(),
                  [](const auto& a, const auto& b) { return a.second < b.second; });
        for (auto w = windows.begin() + long(spoilt); w != windows.end(); ++w) {
            long n = std::min(second, frames - w->second);
            keptCaptured.insert(keptCaptured.end(), aligned.begin() + 2 * w->second,
                                aligned.begin() + 2 * (w->second + n));
            keptExpected.insert(keptExpected.end(), expected.begin() + 2 * w->second,
                                expected.begin() + 2 * (w->second + n));
        }
        corr = Correlation(Envelope(keptCaptured), Envelope(keptExpected));
        // What the lag grew by is what the dropped periods (1024 frames each) explain, within
        // 100 ms: a stream that plays too slow or too fast fails every capture.
        if (std::abs(lastLag) > 4410 + 1024 * long(xruns.load())) corr = 0;
        std::printf(
            "JACK capture: envelope correlation %.5f against the offline render, start %ld frames late, "
            "%zu frames captured, %d xruns, %zu of %zu half seconds left out, the last %ld frames later\n",
            corr, shift, captured.size() / 2, xruns.load(), spoilt, windows.size(), lastLag);
        std::fflush(stdout);
        BASS_MIDI_FontFree(font);
        BASS_MIDI_StreamSetFonts(0, nullptr, 0);
        BASS_Free();
    };
    // Tried while the test's time allows one more capture.
    const auto started = Clock::now();
    for (int attempt = 0; attempt < 5 && Clock::now() - started < std::chrono::seconds(150); ++attempt) {
        xruns = 0;
        capture();
        best = std::max(best, corr);
        if (HasFatalFailure() || corr >= 0.98) break;
    }
    EXPECT_GE(best, 0.98) << xruns << " xruns in the last capture";
}

} // namespace
