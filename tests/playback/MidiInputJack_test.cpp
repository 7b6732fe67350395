// The MIDI input against a sender that is not ours: a JACK server on its dummy driver, started
// here, and jack_midiseq playing its note loop into our input port.
// Skipped, with the reason, where JACK cannot start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows/MMTimer.h"
#include "playback/cmpMidiInput.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/JackServer.h"
#include "tests/SongBuilder.h"

using namespace jacktest;

namespace {

// One recording of the sequencer's loop through the input; empty when its notes came in order and
// spaced as sent, else what was wrong.
std::string RecordAndJudge(int device, TJackWatch& watch) {
    // Recording at 480 ticks per quarter and 500 ms a quarter: 0.96 ticks a millisecond.
    auto song = MakeSong(480, std::vector<std::vector<TEv>>(17));
    std::mutex lock;
    std::condition_variable seen;
    int noteOns = 0;
    const int wanted = 9;
    // The dummy driver keeps its 48 kHz only as well as the machine lets it sleep: on a busy one its
    // cycles come late and the loop lasts longer, so the frames are timed against the clock.
    const jack_nframes_t frame0 = jack_frame_time(watch.Client());
    const uint32_t ms0 = timeGetTime();
    double framesPerMs = 0;
    {
        TMidiInput input;
        input.OnStepData = [&](const TEventData& e) {
            if ((e.Status & 0xF0) != 0x90 || e.Data2 == 0) return;
            std::lock_guard l(lock);
            ++noteOns;
            seen.notify_all();
        };
        input.RecordStart = timeGetTime();
        input.SetRecording(true, song.get());
        input.SetDeviceOpen(device, true);
        std::unique_lock l(lock);
        bool enough = seen.wait_for(l, std::chrono::seconds(30), [&] { return noteOns >= wanted; });
        l.unlock();
        framesPerMs = double(jack_frame_time(watch.Client()) - frame0) / double(timeGetTime() - ms0);
        input.SetDeviceOpen(device, false);
        input.SetRecording(false, nullptr);
        if (!enough) return "only " + std::to_string(noteOns) + " notes arrived";
    }

    // The first note may have come in the middle of a loop; from then on the keys alternate,
    // 12000 frames apart (250 ms, 240 ticks, at a true 48 kHz). A JACK period is 5.3 ms, and a busy
    // machine may run a cycle late, so single gaps get a wide margin and their median a narrower
    // one. The dummy driver's pace drifts under load, so the rate measured over the whole run is
    // only good to a few per cent for any one stretch of it.
    if (std::abs(framesPerMs - 48.0) > 24.0)
        return "the server runs far off its rate: " + std::to_string(framesPerMs);
    const double gap = 12000 / framesPerMs * 0.96;
    std::vector<TMidiEventData> ons;
    auto* track = song->GetTrack(1);
    for (int i = 0; i < track->Count; ++i) {
        const auto& e = track->Events()[i];
        if ((e.Event.Status & 0xF0) == 0x90 && e.Event.Data2 > 0) ons.push_back(e);
    }
    if (ons.size() < size_t(wanted)) return "only " + std::to_string(ons.size()) + " notes recorded";
    // A cycle the loaded server skips never runs jack_midiseq, whose note of that cycle is then
    // not sent at all: such a gap spans two, and the same key comes again.
    std::vector<double> gaps;
    int skipped = 0;
    for (size_t i = 1; i < ons.size(); ++i) {
        const double got = double(ons[i].Time - ons[i - 1].Time);
        const bool sameKey = ons[i].Event.Data1 == ons[i - 1].Event.Data1;
        const int spans = sameKey ? 2 : 1;
        skipped += spans - 1;
        if (ons[i].Time <= ons[i - 1].Time)
            return "note " + std::to_string(i) + " came before the one before it";
        // A stalled cycle or two under load.
        if (std::abs(got - spans * gap) > gap * 0.5)
            return "gap " + std::to_string(i) + ": " + std::to_string(got) + " ticks, not " +
                   std::to_string(spans * gap);
        if (!sameKey) gaps.push_back(got);
    }
    if (skipped > 1) return "the peer's notes went missing";
    if (gaps.empty()) return "no gap between two keys";
    std::sort(gaps.begin(), gaps.end());
    if (std::abs(gaps[gaps.size() / 2] - gap) > gap * 0.1)
        return "median gap " + std::to_string(gaps[gaps.size() / 2]) + " ticks, not " + std::to_string(gap) +
               " at " + std::to_string(framesPerMs) + " frames a millisecond";
    return "";
}

} // namespace

TEST(MidiInputOnJack, NotesFromJackMidiseqArriveSpacedAsItWasTold) {
    if (!OnPath("jack_midiseq")) GTEST_SKIP() << "JACK is not installed (jackd2: jack_midiseq)";
    // Declared first, so that it is ended last: after every client of the server.
    TJackServer server;
    server.RealTime = true;
    if (std::string why = server.Start(); !why.empty()) GTEST_SKIP() << why;

    TChild seq;
    TJackWatch watch;
    ASSERT_TRUE(StartMidiseqLoop(seq, watch));

    SetMidiInBackend(CreateRtMidiInBackend(rmJack, "Orvanel"));
    int device = -1;
    std::string listed;
    const uint32_t count = midiInGetNumDevs();
    for (uint32_t i = 0; i < count; ++i) {
        MIDIINCAPS caps;
        if (midiInGetDevCaps(int32_t(i), &caps) != MMSYSERR_NOERROR) continue;
        if (caps.szPname == "orvanel-seq:out") device = int32_t(i);
        listed += " \"" + caps.szPname + "\"";
    }
    ASSERT_GE(device, 0) << "the sequencer's output is not in the device list:" << listed;

    // A loaded machine may disturb one recording past every margin (cycles that never ran, the
    // dummy driver's pace drifting): up to three recordings are made, and one must pass whole.
    std::string why;
    for (int attempt = 0; attempt < 3; ++attempt) {
        why = RecordAndJudge(device, watch);
        if (why.empty()) break;
        std::printf("recording %d: %s\n", attempt + 1, why.c_str());
    }
    EXPECT_EQ(why, "");
    SetMidiInBackend(nullptr);
}
