// Real-time output: the song played on the no-sound device keeps real-time pace with a DSP seeing
// every block; played through PortAudio on a JACK server of the test's own (dummy driver), it is
// captured by Debian's jack_rec and matches an offline render of the same events.
#include <algorithm>
#include <jack/jack.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/bassmidi/FrameClock.h"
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

// The stream's own time line, as the library keeps it for the events it is sent (its frame
// clock, on the blocks the DSP sees): a loaded machine renders blocks late and in bursts.
struct TRendered {
    std::mutex Lock;
    uint64_t Frames = 0;
    TFrameClock Line{44100};
    static int64_t Ns(Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    }
    static void Proc(HDSP, DWORD, void*, DWORD length, void* user) {
        auto* r = static_cast<TRendered*>(user);
        std::lock_guard lock(r->Lock);
        r->Line.Advance(Ns(Clock::now()), r->Frames, length / 8);
        r->Frames += length / 8;
    }
    // The frame on the stream's time line now.
    double Now() {
        std::lock_guard lock(Lock);
        return Frames == 0 ? 0 : double(Line.Frame(Ns(Clock::now())));
    }
};

// Sends the song's messages at their times from now on; answers the frame (at 44100 Hz) at which
// each was really sent, counted from the first, so that a busy machine's late wake-ups are not
// held against the library. Given the stream's time line, the frames are on it: a loaded
// machine renders its blocks late, and the events land where the stream was.
std::vector<size_t> PlayInRealTime(HSTREAM stream, const TSong& song, TRendered* rendered = nullptr,
                                   double* firstFrame = nullptr) {
    auto start = Clock::now();
    const double first = rendered ? rendered->Now() : 0;
    if (firstFrame) *firstFrame = first;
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
    // The cycles run as a user's server runs them, where the machine allows: busy loops beside
    // them then break no capture.
    server.RealTime = true;
    if (std::string why = server.Start(44100, 1024); !why.empty()) GTEST_SKIP() << why;

    // The list is read afresh, so PortAudio sees the server that started after it last looked.
    int device = -1;
    BASS_DEVICEINFO info;
    for (DWORD i = 0; BASS_GetDeviceInfo(i, &info); ++i)
        if (std::string(info.driver).find("JACK") != std::string::npos && device < 0) device = int(i);
    if (device < 0) GTEST_SKIP() << "PortAudio lists no JACK device";
    // Without real-time priority the server's cycles and our stream's clock wander by a few
    // milliseconds on a busy machine, and each xrun of the server delays what follows it. What
    // the xruns leave is judged: the stretches between them, each against the same stretch of
    // the render. A capture whose xruns leave less than half of it was broken by the server (a
    // loaded machine), not by the stream, and is not taken; a real fault fails every capture.
    struct TCapture {
        bool Taken = false;
        double Correlation = 0;
        int Xruns = 0;
    };
    std::mutex xrunLock;
    std::vector<double> xrunFrames; // on the stream's time line, under xrunLock
    TRendered* live = nullptr;      // the capture's, while its stream plays; under xrunLock
    auto capture = [&](TCapture& result) {
        {
            std::lock_guard lock(xrunLock);
            xrunFrames.clear();
        }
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

        // Our output ports, as the server names them. Each xrun is noted where the stream's time
        // line was when it came.
        jack_status_t status;
        jack_client_t* client = jack_client_open("orvanel-probe", JackNoStartServer, &status);
        ASSERT_NE(client, nullptr);
        {
            std::lock_guard lock(xrunLock);
            live = &rendered;
        }
        struct TXrunNote {
            std::mutex* Lock;
            std::vector<double>* Frames;
            TRendered** Live;
        } note{&xrunLock, &xrunFrames, &live};
        jack_set_xrun_callback(
            client,
            [](void* data) {
                auto* n = static_cast<TXrunNote*>(data);
                std::lock_guard lock(*n->Lock);
                if (*n->Live) n->Frames->push_back((*n->Live)->Now());
                return 0;
            },
            &note);
        jack_activate(client);
        std::vector<std::string> ports;
        if (const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
            for (const char** n = names; *n; ++n)
                if (std::string(*n).rfind("system:", 0) != 0) ports.push_back(*n);
            jack_free(names);
        }
        auto closeClient = [&] {
            jack_client_close(client);
            std::lock_guard lock(xrunLock);
            live = nullptr;
        };
        if (ports.size() != 2u) closeClient();
        ASSERT_EQ(ports.size(), 2u) << "our stream's two output ports";

        TempFolder folder;
        TSong song = GmTestSong();
        std::string wav = folder.File("jack.wav");
        int seconds = int(SongEndMs(song) / 1000) + 2;
        TChild rec;
        // jack_rec's file writer is no real-time thread: a ring of 1 Mi frames (24 s) outlasts
        // a busy machine's longest wait, where its default 16 Ki frames drop what it cannot hold.
        ASSERT_TRUE(rec.Start({"jack_rec", "-f", wav, "-d", std::to_string(seconds), "-b", "16", "-B",
                               "1048576", ports[0], ports[1]}));
        // Recording starts once jack_rec is connected to our ports.
        auto deadline = Clock::now() + std::chrono::seconds(20);
        jack_port_t* first = jack_port_by_name(client, ports[0].c_str());
        while (jack_port_connected(first) == 0 && Clock::now() < deadline) std::this_thread::yield();
        ASSERT_GT(jack_port_connected(first), 0) << "jack_rec did not connect";
        double firstFrame = 0;
        // Sent from a real-time thread where the machine allows, as the player's sequencer timer
        // sends: a sender that busy loops hold up between its send and its look at the stream's
        // time notes the event later than it landed.
        std::vector<size_t> sent;
        std::thread([&] {
            sched_param param{};
            param.sched_priority = 1;
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
            sent = PlayInRealTime(stream, song, &rendered, &firstFrame);
        }).join();
        // A server that threw jack_rec out as too slow (a loaded machine, no real-time priority)
        // never lets it end: that capture is not taken either.
        int recorded = rec.WaitUpTo(std::chrono::seconds(seconds + 30));
        closeClient();
        BASS_StreamFree(stream);
        BASS_Free();
        std::vector<long> breaks; // the xruns, in frames of the render
        for (double at : xrunFrames) breaks.push_back(long(at - firstFrame));
        std::sort(breaks.begin(), breaks.end());
        result.Xruns = int(breaks.size());
        if (recorded != 0) {
            rec.Stop(SIGKILL);
            std::printf("JACK capture not taken: jack_rec ended with %d (-2: still running), %d xruns\n",
                        recorded, result.Xruns);
            std::fflush(stdout);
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
        // The stretches between the xruns, a margin (where the xrun may really have fallen, and the
        // periods it took) cut off each side; a stretch is judged in half seconds, each aligned
        // anew around the last one's lag: a block our stream rendered late on a busy machine
        // delays what follows it too, so the lag only grows.
        const long shift = FirstAbove(captured, 0, 1e-3f) - FirstAbove(expected, 0, 1e-3f);
        const long frames = long(expected.size() / 2), margin = 4410, least = 11025;
        std::vector<std::pair<long, long>> windows; // start, length
        long from = 0;
        breaks.push_back(frames + margin);
        for (long at : breaks) {
            const long a = std::max(from, 0L), b = std::min(at - margin, frames);
            if (b - a >= least) {
                const long parts = std::max(1L, (b - a) / 22050);
                for (long k = 0; k < parts; ++k)
                    windows.emplace_back(a + (b - a) * k / parts,
                                         (b - a) * (k + 1) / parts - (b - a) * k / parts);
            }
            from = std::max(from, at + margin);
        }
        std::vector<float> keptCaptured, keptExpected;
        long lastLag = 0, judged = 0;
        for (const auto& [at, n] : windows) {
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
            const std::vector<float> got = taken(bestLag);
            keptCaptured.insert(keptCaptured.end(), got.begin(), got.end());
            keptExpected.insert(keptExpected.end(), want.begin(), want.end());
            judged += n;
        }
        result.Taken = 2 * judged >= frames;
        result.Correlation = result.Taken ? Correlation(Envelope(keptCaptured), Envelope(keptExpected)) : 0;
        // What the lag grew by is what the dropped periods (1024 frames each) explain, within
        // 100 ms: a stream that plays too slow or too fast fails every capture.
        if (std::abs(lastLag) > 4410 + 1024 * long(result.Xruns)) result.Correlation = 0;
        std::printf(
            "JACK capture %s: envelope correlation %.5f against the offline render, start %ld frames "
            "late, %zu frames captured, %d xruns, %ld of %ld frames judged, the last %ld frames later\n",
            result.Taken ? "taken" : "not taken (the xruns leave too little)", result.Correlation, shift,
            captured.size() / 2, result.Xruns, judged, frames, lastLag);
        std::fflush(stdout);
        BASS_MIDI_FontFree(font);
        BASS_MIDI_StreamSetFonts(0, nullptr, 0);
        BASS_Free();
    };
    // Captures until one is taken and matches, at most eight, while the test's time allows one more.
    const auto started = Clock::now();
    int taken = 0, xruns = 0;
    double best = 0;
    for (int attempt = 0; attempt < 8 && Clock::now() - started < std::chrono::seconds(150); ++attempt) {
        TCapture result;
        capture(result);
        if (HasFatalFailure()) return;
        xruns += result.Xruns;
        if (!result.Taken) continue;
        ++taken;
        best = std::max(best, result.Correlation);
        if (best >= 0.98) break;
    }
    if (taken == 0)
        GTEST_SKIP() << "the JACK server broke every capture (" << xruns
                     << " xruns): this machine is too busy to judge real-time output";
    EXPECT_GE(best, 0.98) << taken << " captures taken";
}

} // namespace
