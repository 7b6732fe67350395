// The sequencer on the real multimedia timer, with the main window on the test thread: what a
// seek or a stop does to a timer step that waits on a busy main window.
#include "PlaybackFixture.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace {

class RealTimePlayback : public PlaybackTest {
protected:
    RealTimePlayback() : PlaybackTest(false) {
        Seq->OnStop = [this](TOrvanel&) {
            std::lock_guard lock(StopLock);
            Stopped = true;
            StopChanged.notify_all();
        };
    }
    ~RealTimePlayback() override { Seq->OnStop = nullptr; }

    // True when the sequencer stopped within ms.
    bool WaitStopped(int ms) {
        std::unique_lock lock(StopLock);
        return StopChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Stopped; });
    }
    // Waits until the song position passed tick; false after the bound.
    bool WaitPosition(int32_t tick) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Seq->Position() <= tick)
            if (std::chrono::steady_clock::now() > deadline || Seq->State == psStopped)
                return false;
            else
                std::this_thread::yield();
        return true;
    }

    std::mutex StopLock;
    std::condition_variable StopChanged;
    bool Stopped = false;
};

std::vector<uint8_t> GSPartProgram() { // part 1: bank 8, program 5
    return {0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x00, 0x08, 0x05, 0x12, 0xF7};
}

// The timer's step waits on the text hand-over while the main window seeks; the seek chases part
// SysEx, whose refresh reaches the window directly and is held there until the timer's wait would
// long have run out. The step must give way and the song play on.
TEST_F(RealTimePlayback, ASeekWhileTheTimerWaitsNeverEndsTheSong) {
    std::vector<TEv> events{Text(5, 1, "hello")};
    for (int i = 0; i < 3; ++i) events.push_back(SysEx(100 + i, GSPartProgram()));
    events.push_back(Note(200, 0, 60, 100));
    events.push_back(NoteOff(60000, 0, 60));
    auto song = MakeSong(500, {{}, events});
    song->PartSysEx = true;
    TStandInMainWindow window(*Seq);
    Load(std::move(song));
    Seq->TextDisplay = true;
    bool held = false;
    window.OnSysExRefresh = [&] {
        if (held) return;
        held = true;
        WaitStopped(300);
    };

    Seq->SetPlay(true);
    ASSERT_TRUE(window.Receiver.WaitMessage(10000)); // the step now waits on this thread
    Seq->SetPosition(1000);
    EXPECT_TRUE(held);
    EXPECT_EQ(Seq->State, psPlaying);
    EXPECT_TRUE(WaitPosition(1020));
    EXPECT_FALSE(Stopped);
    // The hand-over the step gave up was withdrawn, not delivered late.
    EXPECT_EQ(window.Receiver.ProcessMessages(), 0);
    Seq->Stop();
}

// Thirty SysEx at one tick, each followed by a refresh the busy window does not answer: the stop
// ends the step at the wait in progress instead of waiting 100 ms for each.
TEST_F(RealTimePlayback, AStopEndsTheTimersWaitsAtOnce) {
    std::vector<TEv> events;
    for (int i = 0; i < 30; ++i) events.push_back(SysEx(5, {0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    events.push_back(NoteOff(60000, 0, 60));
    TStandInMainWindow window(*Seq);
    Load(MakeSong(500, {{}, events}));

    Seq->SetPlay(true);
    ASSERT_TRUE(window.Receiver.WaitMessage(10000));
    Seq->Stop();
    // Far fewer than thirty: the wait in progress when the stop came was the step's last.
    EXPECT_LT(Sent([](const TMsg& m) { return m[0] == 0xF0; }).size(), 30u);
    window.Receiver.ProcessMessages();
    EXPECT_EQ(window.SysExRefreshes, 0); // withdrawn
    EXPECT_EQ(Seq->State, psStopped);
}

// The loop query gets 750 ms; a stop while it waits ends the step there: neither the loop end nor
// what follows it at that tick goes out.
TEST_F(RealTimePlayback, AStopEndsAWaitingLoopQuery) {
    MaxLoopCount = 2;
    TStandInMainWindow window(*Seq);
    Load(MakeSong(500,
                  {{}, {CC(2, 0, 116, 2), CC(5, 0, 117, 0), Note(5, 0, 60, 100), NoteOff(60000, 0, 60)}}));
    Seq->SetPlay(true);
    ASSERT_TRUE(window.Receiver.WaitMessage(10000));
    Seq->Stop();
    EXPECT_TRUE(Controllers(117).empty());
    EXPECT_TRUE(NoteOns().empty());
    window.Receiver.ProcessMessages();
    EXPECT_EQ(window.LoopQueries, 0); // withdrawn
}

} // namespace

// The main window edits the playing song just before the event the timer plays next, over and
// over: under the clock and with the next index moved, no note is skipped or sent twice.
TEST_F(RealTimePlayback, EditsOfThePlayingSongNeitherSkipNorRepeatEvents) {
    std::vector<TEv> notes;
    for (int i = 0; i < 60; ++i) {
        notes.push_back(Note(uint32_t(10 + i * 10), 0, 40 + i, 100));
        notes.push_back(NoteOff(uint32_t(15 + i * 10), 0, 40 + i));
    }
    Load(MakeSong(500, {{}, notes})); // a tick a millisecond
    TMidiTrackStream& track = *Song->GetTrack(1);
    Seq->SetPlay(true);
    int edits = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Seq->State != psStopped && std::chrono::steady_clock::now() < deadline) {
        Seq->EditTrack(track, [&](int next) {
            const int at = std::max(0, next - 1);
            TEventData cc{};
            cc.Status = 0xB1;
            cc.Data1 = 7;
            track.InsertEventAt(at, cc, 0);
            return at < next ? 1 : 0;
        });
        Seq->EditTrack(track, [&](int next) {
            // The controller inserted last, or one an earlier round left behind when the timer had
            // moved on between the two edits: the track never grows past its room.
            int victim = std::min(std::max(0, next - 1), track.Count - 2);
            while (victim > 0 && track.Events()[victim].Event.Status != 0xB1) --victim;
            if (track.Events()[victim].Event.Status != 0xB1) return 0;
            track.DeleteEvent(victim);
            return victim < next ? -1 : 0;
        });
        ++edits;
    }
    EXPECT_TRUE(WaitStopped(20000));
    std::map<int, int> on, off;
    for (const TMsg& m : NoteOns()) ++on[m[1]];
    for (const TMsg& m : NoteOffs()) ++off[m[1]];
    for (int key = 40; key < 100; ++key) {
        EXPECT_EQ(on[key], 1) << key;
        EXPECT_EQ(off[key], 1) << key;
    }
    EXPECT_GT(edits, 10);
}
