/*
 * Drives TMidiInput with loopback devices and a virtual clock, so that arrival times and buffer
 * use are exact. Data fed to a loopback device passes through the input object to the step or
 * SysEx callback and, while recording is on, into a track of the fixture's song. Long messages use
 * up a fixed set of buffers per device, which have to be queued again before more can arrive. The
 * tests set RecordStart before they switch recording on, because event times are measured from it.
 */
#include "playback/cmpMidiInput.h"

#include <gtest/gtest.h>

#include <thread>

#include "PlaybackFixture.h"
#include "platform/loopback/Loopback.h"
#include "platform/windows/MMTimer.h"
#include "playback/SysExOutput.h"
#include "tests/ExpectThrow.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The length must be at least 1, and at least 2 for a closed message, or F7 would overwrite F0.
// With closed false the last byte stays 0x22, which gives a message cut short.
Bytes SysExOf(size_t length, bool closed = true) {
    Bytes b(length, 0x22);
    b[0] = 0xF0;
    if (closed) b.back() = 0xF7;
    return b;
}

class MidiInputTest : public ::testing::Test {
protected:
    MidiInputTest() {
        ResetPlaybackGlobals();
        // The back ends are installed before the input object is created, so that it finds the
        // loopback devices and not real ones.
        SetMidiInBackend(Loop);
        SetMidiOutBackend(Out);
        Input = std::make_unique<TMidiInput>();
        Input->OnStepData = [this](const TEventData& e) {
            std::lock_guard lock(Lock);
            Steps.push_back({e.Status, e.Data1, e.Data2});
        };
        // The bytes are copied because the pointer is only lent for the call; the input's buffers
        // are used again after a re-queue. The lock is needed because data may be fed from another
        // thread.
        Input->OnSysexData = [this](const uint8_t* data, uint16_t length) {
            std::lock_guard lock(Lock);
            SysExes.emplace_back(data, data + length);
        };
    }
    ~MidiInputTest() override {
        // The input goes first, while the loopback back ends are still installed and the members
        // its callbacks write to are still alive. Left to member destruction, SysExes, Steps and
        // Lock would be gone before it.
        Input.reset();
        SetMidiInBackend(nullptr);
        SetMidiOutBackend(nullptr);
    }

    // A song of 17 empty tracks (each only its End of Track) at 480 ticks per quarter.
    void StartRecording() {
        // Track 0 takes SysEx and track n + 1 takes channel index n, so sixteen channels need 17
        // tracks.
        Song = MakeSong(480, std::vector<std::vector<TEv>>(17));
        Input->RecordStart = timeGetTime();
        Input->SetRecording(true, Song.get());
    }
    std::vector<TMidiEventData> TrackEvents(int track) {
        auto* t = Song->GetTrack(track);
        return std::vector<TMidiEventData>(t->Events(), t->Events() + t->Count);
    }
    size_t BuffersOf(int device) {
        // The input changes its buffer list under this lock, so the count takes it too. Each
        // header's dwUser holds the index of the device that owns the buffer.
        std::lock_guard lock(MidiInputLock);
        size_t n = 0;
        for (auto& b : Input->Buffers) n += b->Header.dwUser == uintptr_t(device);
        return n;
    }

    std::shared_ptr<TLoopbackMidiIn> Loop =
        std::make_shared<TLoopbackMidiIn>(std::vector<std::string>{"In 0", "In 1", "In 2", "In 3"});
    std::shared_ptr<TLoopbackMidiOut> Out =
        std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Out 0"});
    TVirtualMMTimerScope Clock;
    std::unique_ptr<TMidiData> Song;
    std::unique_ptr<TMidiInput> Input;
    std::mutex Lock;
    std::vector<Bytes> Steps;
    std::vector<Bytes> SysExes;
};

} // namespace

TEST_F(MidiInputTest, RefusesDeviceIndexesOutsideTheTablesAndReportsAFailedOpen) {
    // 32 is the first index past the tables. Asking whether such a device is open answers false,
    // while opening or closing it throws.
    for (int n : {-1, 32, 1000, INT32_MIN}) {
        EXPECT_THROW(Input->SetDeviceOpen(n, true), EMidiInput) << n;
        EXPECT_THROW(Input->SetDeviceOpen(n, false), EMidiInput) << n;
        EXPECT_FALSE(Input->DeviceOpen(n));
    }
    Loop->SetFailOpen(2, true);
    EXPECT_THROW_MESSAGE(Input->SetDeviceOpen(2, true), EMidiInput, "Unable to open MIDI input device");
    EXPECT_FALSE(Input->DeviceOpen(2));
    EXPECT_TRUE(Input->Buffers.empty());
    // Index 7 lies within the tables, but the loopback has only four devices, so it is the open
    // itself that fails.
    EXPECT_THROW(Input->SetDeviceOpen(7, true), EMidiInput); // no such device here
}

TEST_F(MidiInputTest, OpensADeviceOnceAndClosingFreesExactlyItsBuffers) {
    Input->SetDeviceOpen(3, true);
    // Opening an open device again must do nothing; a second real open would also add another 128
    // buffers.
    Input->SetDeviceOpen(3, true);
    Input->SetDeviceOpen(1, true);
    EXPECT_EQ(Loop->OpenCount(3), 1);
    EXPECT_EQ(BuffersOf(3), 128u);
    EXPECT_EQ(BuffersOf(1), 128u);

    Input->SetDeviceOpen(3, false);
    EXPECT_FALSE(Input->DeviceOpen(3));
    EXPECT_EQ(Loop->OpenNow(3), 0);
    EXPECT_EQ(Input->Buffers.size(), 128u);
    EXPECT_EQ(BuffersOf(1), 128u);
    EXPECT_TRUE(Loop->Feed(1, {0x90, 60, 1})); // the other device still plays
    EXPECT_EQ(Steps.size(), 1u);
}

TEST_F(MidiInputTest, SysExArrivesInChunksAndOnlyWhileBuffersRemain) {
    Input->SetDeviceOpen(0, true);
    // 1300 bytes fill two buffers of 512 and leave 276, and only that last chunk ends in F7.
    Loop->Feed(0, SysExOf(1300));
    ASSERT_EQ(SysExes.size(), 3u);
    EXPECT_EQ(SysExes[0].size(), 512u);
    EXPECT_EQ(SysExes[1].size(), 512u);
    EXPECT_EQ(SysExes[2].size(), 276u);
    EXPECT_EQ(SysExes[2].back(), 0xF7);

    // 3 buffers are in use; without a re-queue 125 more chunks fit, then nothing.
    for (int i = 0; i < 130; ++i) Loop->Feed(0, SysExOf(10));
    EXPECT_EQ(SysExes.size(), 128u);
    Input->RequeueBuffers();
    Loop->Feed(0, SysExOf(10));
    EXPECT_EQ(SysExes.size(), 129u);
    // The re-queue puts the same 128 buffers back to work and adds none.
    EXPECT_EQ(BuffersOf(0), 128u);
}

// Forwarding takes whole messages only: each chunk of a long SysEx is refused on its own, so the
// forwarder of input SysEx joins them first.
TEST_F(MidiInputTest, ALongSysExReachesTheOutputOnlyWithItsChunksJoined) {
    TMidiOutputPort port;
    port.SetPortId(0);
    port.SetActive(true);
    Input->SetDeviceOpen(0, true);
    Bytes sysex = SysExOf(1500);
    // Taking i % 128 keeps the data below 0x80; a status byte inside would make even the joined
    // message malformed.
    for (size_t i = 1; i + 1 < sysex.size(); ++i) sysex[i] = uint8_t(i % 128); // order shows
    Loop->Feed(0, sysex);
    ASSERT_EQ(SysExes.size(), 3u);
    EXPECT_EQ(SysExes[2].size(), 476u);
    Bytes joined;
    for (const Bytes& chunk : SysExes) {
        // No chunk is whole by itself: the first has F0 but no F7, the middle one has neither, and
        // the last has F7 but no F0.
        EXPECT_FALSE(OutputExternalSysex(port, chunk.data(), chunk.size())) << chunk.size();
        joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    EXPECT_TRUE(Out->Messages(0).empty());
    EXPECT_TRUE(OutputExternalSysex(port, joined.data(), joined.size()));
    EXPECT_EQ(Out->Messages(0), std::vector<Bytes>{sysex});
    port.SetActive(false);
}

TEST_F(MidiInputTest, RecordsNotesAtTheirArrivalTickInTheTrackOfTheirChannel) {
    Input->SetDeviceOpen(0, true);
    Input->RecordSysEx = false;
    StartRecording();
    // With no tempo event a quarter lasts 500 ms, so 1000 ms are two quarters, or 960 ticks.
    Clock.Timer().Advance(1000);
    Loop->Feed(0, {0x92, 60, 100});
    Loop->Feed(0, {0x92, 64, 90}); // same tick: after the first
    Loop->Feed(0, {0xFE});         // Active Sensing
    Loop->Feed(0, SysExOf(20));    // RecordSysEx is off
    Loop->Feed(0, {0x9F, 1, 1});   // channel 16: the last track

    // The two notes on channel index 2 and the one on index 15; the callbacks below still see the
    // Active Sensing and the SysEx.
    EXPECT_EQ(Input->RecordedCount, 3);
    auto track = TrackEvents(3);
    ASSERT_EQ(track.size(), 3u);
    EXPECT_EQ(track[0].Time, 960u);
    EXPECT_EQ(track[0].Event.Data1, 60);
    EXPECT_EQ(track[1].Time, 960u);
    EXPECT_EQ(track[1].Event.Data1, 64);
    EXPECT_EQ(track[2].Event.Status, 0xFF); // End of Track, moved along
    EXPECT_EQ(TrackEvents(16).size(), 2u);
    EXPECT_EQ(TrackEvents(0).size(), 1u) << "neither Active Sensing nor SysEx is recorded";
    ASSERT_EQ(Steps.size(), 4u);
    EXPECT_EQ(Steps[2], (Bytes{0xFE, 0, 0}));
    EXPECT_EQ(SysExes.size(), 1u);

    Input->SetRecording(false, nullptr);
    // Once recording is off the note still reaches the step callback, but track 3 keeps its three
    // events.
    Loop->Feed(0, {0x92, 61, 1});
    EXPECT_EQ(TrackEvents(3).size(), 3u);
    EXPECT_EQ(Steps.size(), 5u);
}

TEST_F(MidiInputTest, RecordsOnlySysExWithBytesAndNeverALongError) {
    Input->SetDeviceOpen(0, true);
    Input->RecordSysEx = true;
    StartRecording();
    Clock.Timer().Advance(500);
    Loop->Feed(0, SysExOf(6));
    Loop->Feed(0, SysExOf(40, false)); // cut short
    ASSERT_EQ(SysExes.size(), 2u);
    // Both messages reached the callback, but only the closed one was recorded. They used 2 of the
    // 128 buffers, which leaves 126 to come back empty.
    EXPECT_EQ(Input->RecordedCount, 1);
    // Closing hands back the other 126 buffers empty: nothing recorded or counted.
    Input->SetDeviceOpen(0, false);
    EXPECT_EQ(Input->RecordedCount, 1);
    EXPECT_EQ(SysExes.size(), 2u);
    auto track = TrackEvents(0);
    ASSERT_EQ(track.size(), 2u);
    EXPECT_EQ(track[0].Event.Status, 0xF0);
    EXPECT_EQ(track[0].Time, 480u);
    // The six bytes are stored as status F0 plus five more, so the length leaves the F0 out.
    EXPECT_EQ(track[0].Len, 5u);
}

TEST_F(MidiInputTest, RecordingClockStartsAtZeroAndRunsOnAcrossARestart) {
    Input->SetDeviceOpen(0, true);
    Clock.Timer().Advance(10);
    Loop->Feed(0, {0x90, 1, 1});             // before recording: not recorded
    // The clock stands at 10, so recording starts at 60 and the next note comes 50 ms too early;
    // unclamped, its unsigned tick would wrap.
    Input->RecordStart = timeGetTime() + 50; // set ahead of the device's clock
    Song = MakeSong(480, std::vector<std::vector<TEv>>(17));
    Input->SetRecording(true, Song.get());
    Loop->Feed(0, {0x90, 2, 1});
    Clock.Timer().Advance(1050);
    // Device timestamps count from the device's start, so a restart sets them back. The last note
    // arrives at 10 + 1050 + 500 = 1560, which is 1500 ms after 60, or 1440 ticks.
    Input->RestartDevices();
    Clock.Timer().Advance(500);
    Loop->Feed(0, {0x90, 3, 1});

    auto track = TrackEvents(1);
    ASSERT_EQ(track.size(), 3u);
    EXPECT_EQ(track[0].Event.Data1, 2);
    EXPECT_EQ(track[0].Time, 0u) << "clamped, not before the start";
    EXPECT_EQ(track[1].Event.Data1, 3);
    EXPECT_EQ(track[1].Time, 1440u); // 1500 ms after the recording started
    EXPECT_EQ(BuffersOf(0), 128u);
}

TEST_F(MidiInputTest, EchoPortOpensKeepsAndFrees) {
    EXPECT_EQ(Input->EchoPort(), -2);
    Input->SetEchoPort(0);
    ASSERT_NE(Input->EchoOutput, nullptr);
    TMidiOutputPort* echo = Input->EchoOutput.get();
    EXPECT_EQ(Out->OpenNow(0), 1);
    Input->SetEchoPort(0);
    EXPECT_EQ(Input->EchoOutput.get(), echo);
    EXPECT_EQ(Out->OpenCount(0), 1);

    // A new channel override releases what the echo port holds.
    Input->EchoOutput->NoteOn(4, 60, 100);
    // Clears the note-on, so that only the release shows. It must go to channel index 4, where the
    // note was started, and not to the new override 2.
    Out->Clear();
    Input->SetChannelOverride(2);
    EXPECT_EQ(Input->ChannelOverride(), 2);
    EXPECT_EQ(Out->Messages(0), (std::vector<Bytes>{{0x84, 60, 0}}));

    Input->SetEchoPort(-2);
    EXPECT_EQ(Input->EchoOutput, nullptr);
    EXPECT_EQ(Out->OpenNow(0), 0);
    // There is only one output device. After the failed open the echo port must read as none (-2),
    // not as 5.
    EXPECT_THROW(Input->SetEchoPort(5), EMidiOutputPort);
    EXPECT_EQ(Input->EchoPort(), -2);
}

TEST_F(MidiInputTest, DriverThreadRacesRequeueCloseAndRecordingSafely) {
    // The feeder plays into two devices, a tidy thread re-queues, and this thread closes, reopens,
    // restarts and records, all at once; the sanitizers watch.
    Input->SetDeviceOpen(0, true);
    Input->SetDeviceOpen(1, true);
    Input->RecordSysEx = true;
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (int i = 0; !stop; ++i) {
            Loop->Feed(i & 1, {uint8_t(0x90 | (i & 15)), uint8_t(i & 127), 1});
            // Lengths run from 600 to 1099, so a message takes two or three buffers and often
            // meets a close or re-queue halfway.
            Loop->Feed(i & 1, SysExOf(600 + size_t(i % 500)));
        }
    });
    std::thread tidy([&] {
        while (!stop) Input->RequeueBuffers();
    });
    for (int round = 0; round < 200; ++round) {
        // Even rounds close device 0 and odd rounds open it again, so the last round, 199, leaves
        // it open for the close after the loop.
        Input->SetDeviceOpen(0, round % 2 != 0);
        if (round % 5 == 0) Input->RestartDevices();
        // The old song is freed here. The round before has always switched recording off, so the
        // feeder is not writing into it.
        if (round % 3 == 0) Song = MakeSong(480, std::vector<std::vector<TEv>>(17));
        Input->SetRecording(round % 3 == 0, Song.get());
    }
    stop = true;
    // Both threads must have ended before the buffer counts are final and SysExes can be read
    // without its lock.
    feeder.join();
    tidy.join();
    Input->SetRecording(false, nullptr);
    Input->SetDeviceOpen(0, false);
    // A re-queue after the close must not bring back buffers for device 0.
    Input->RequeueBuffers();
    EXPECT_EQ(BuffersOf(0), 0u);
    EXPECT_EQ(BuffersOf(1), 128u);
    EXPECT_GT(SysExes.size(), 0u);
}
