/*
 * Feeds raw MIDI bytes into a loopback device and checks the callbacks that the input functions
 * make of them. Short messages arrive packed into one integer, while SysEx fills buffers that the
 * test has prepared and queued, each handed back through the callback. The recorder copies every
 * call, and a test takes the list right after feeding, so it counts on delivery being complete by
 * then. A virtual clock makes the time stamps exact. The last test asks the RtMidi backend for a
 * port beyond its list.
 */
#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiIn.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/windows/MMTimer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One callback as it was received. P1 is a packed short message or a header's address, depending
// on Msg.
struct TCall {
    uint32_t Msg;
    uintptr_t P1;
    uintptr_t P2;
    Bytes Data;              // a buffer's recorded bytes
    bool DoneDuringCallback; // the buffer's done flag as the callback saw it
    std::thread::id Thread;
};

struct TRecorder {
    std::mutex Lock;
    std::vector<TCall> Calls;

    // Static because the callback is a plain function; the recorder's address travels as the
    // instance value given to midiInOpen.
    static void Proc(HMIDIIN, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t p2) {
        auto* self = reinterpret_cast<TRecorder*>(instance);
        TCall c{msg, p1, p2, {}, false, std::this_thread::get_id()};
        // Only for these two messages is p1 the address of a header; for MIM_DATA it is the
        // message itself and must not be followed.
        if (msg == MIM_LONGDATA || msg == MIM_LONGERROR) {
            auto* h = reinterpret_cast<MIDIHDR*>(p1);
            // Takes the recorded length, not the buffer's size: the end of a 1300-byte SysEx fills
            // only 276 of 512 bytes. The copy keeps the bytes when the buffer is queued again.
            c.Data.assign(h->lpData, h->lpData + h->dwBytesRecorded);
            c.DoneDuringCallback = h->dwFlags & MHDR_DONE;
        }
        std::lock_guard lock(self->Lock);
        self->Calls.push_back(std::move(c));
    }
    std::vector<TCall> Take() {
        std::lock_guard lock(Lock);
        // Leaves the list empty, so each Take returns only the calls since the one before.
        return std::exchange(Calls, {});
    }
};

// Header points into Block and is queued by address, so a buffer must stay where it is; the
// fixture holds each through a unique_ptr, and its vector can grow without moving them.
struct TBuffer {
    std::vector<uint8_t> Block;
    MIDIHDR Header;
    explicit TBuffer(uint32_t size) : Block(size) {
        Header.lpData = Block.data();
        Header.dwBufferLength = size;
    }
};

struct MidiInLoopback : ::testing::Test {
    std::shared_ptr<TLoopbackMidiIn> Loop =
        std::make_shared<TLoopbackMidiIn>(std::vector<std::string>{"A", "B"});
    TVirtualMMTimerScope Clock;
    TRecorder Rec;
    // Null while nothing is open. A test that closes the device itself sets this to null first, so
    // TearDown does not close it twice.
    HMIDIIN H = nullptr;
    std::vector<std::unique_ptr<TBuffer>> Buffers; // outlive the device, which TearDown resets

    void SetUp() override { SetMidiInBackend(Loop); }
    void TearDown() override {
        if (H) {
            // The reset hands back buffers that are still queued; without it the close would be
            // refused with MIDIERR_STILLPLAYING.
            midiInReset(H);
            midiInClose(H);
        }
        SetMidiInBackend(nullptr);
    }
    // Leaves a MIM_OPEN call in Rec, which tests that count calls take away first.
    void Open(int device = 0) {
        ASSERT_EQ(midiInOpen(&H, device, TRecorder::Proc, reinterpret_cast<uintptr_t>(&Rec)),
                  MMSYSERR_NOERROR);
    }
    // Needs an open device. Each header is prepared before it is added, as an unprepared one is
    // refused.
    void Queue(int n, uint32_t size = 512) {
        for (int i = 0; i < n; ++i) {
            Buffers.push_back(std::make_unique<TBuffer>(size));
            ASSERT_EQ(midiInPrepareHeader(H, &Buffers.back()->Header), MMSYSERR_NOERROR);
            ASSERT_EQ(midiInAddBuffer(H, &Buffers.back()->Header), MMSYSERR_NOERROR);
        }
    }
};

// F0, filler bytes and, if closed, a final F7. The length must be at least 1, and at least 2 when
// closed, or F7 would overwrite F0.
Bytes SysEx(size_t length, bool closed = true) {
    Bytes b(length, 0x11);
    b[0] = 0xF0;
    if (closed) b.back() = 0xF7;
    return b;
}

} // namespace

TEST_F(MidiInLoopback, ListsOpensAndReportsOpenAndCloseOnTheCallersThread) {
    ASSERT_EQ(midiInGetNumDevs(), 2u);
    MIDIINCAPS caps;
    ASSERT_EQ(midiInGetDevCaps(1, &caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.szPname, "B");
    EXPECT_EQ(midiInGetDevCaps(2, &caps), MMSYSERR_BADDEVICEID);
    // The failing opens pass 0 as the instance, which Proc would follow as a recorder: they rely
    // on no callback being made.
    EXPECT_EQ(midiInOpen(&H, -1, TRecorder::Proc, 0), MMSYSERR_BADDEVICEID);
    Loop->SetFailOpen(0, true);
    EXPECT_EQ(midiInOpen(&H, 0, TRecorder::Proc, 0), MMSYSERR_ERROR);
    EXPECT_EQ(H, nullptr);
    EXPECT_EQ(Loop->OpenNow(0), 0);

    Open(1);
    EXPECT_EQ(Loop->OpenNow(1), 1);
    HMIDIIN h = std::exchange(H, nullptr);
    EXPECT_EQ(midiInClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(Loop->OpenNow(1), 0);
    // Feeding a closed device returns false; one that is open but not started returns true and
    // drops the bytes, as the next test shows.
    EXPECT_FALSE(Loop->Feed(1, {0x90, 60, 1}));
    auto calls = Rec.Take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Msg, MIM_OPEN);
    EXPECT_EQ(calls[1].Msg, MIM_CLOSE);
    EXPECT_EQ(calls[0].Thread, std::this_thread::get_id());
    EXPECT_EQ(midiInStart(nullptr), MMSYSERR_INVALHANDLE);
}

TEST_F(MidiInLoopback, ShortMessagesArriveOnTheDeliveryThreadStampedFromTheStart) {
    Open();
    Rec.Take();
    EXPECT_TRUE(Loop->Feed(0, {0x90, 60, 100})); // not started yet: dropped
    // Time before the start does not count: the stamps below are 250, not 290.
    Clock.Timer().Advance(40);
    midiInStart(H);
    Clock.Timer().Advance(250);
    struct Case {
        Bytes In;
        uint32_t Packed;
    };
    // The status is the lowest byte and the data bytes follow upwards: 60 is 0x3C and 100 is 0x64,
    // so {0x90, 60, 100} becomes 0x643C90.
    const std::vector<Case> cases = {
        {{0x90, 60, 100}, 0x643C90}, {{0xC3, 5}, 0x05C3}, {{0xFE}, 0xFE}, {{0xF8}, 0xF8},
        {{0xE1, 0, 0x40}, 0x4000E1},
    };
    for (const auto& c : cases) Loop->Feed(0, c.In);
    Loop->Feed(0, {0x3C, 0x40}); // a data byte without status goes nowhere
    Clock.Timer().Advance(10);
    midiInStop(H);
    Loop->Feed(0, {0x80, 60, 0}); // stopped: dropped
    midiInStart(H);               // the time base starts again
    Clock.Timer().Advance(5);
    Loop->Feed(0, {0x80, 61, 0});

    auto calls = Rec.Take();
    ASSERT_EQ(calls.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(calls[i].Msg, MIM_DATA);
        EXPECT_EQ(calls[i].P1, cases[i].Packed) << i;
        EXPECT_EQ(calls[i].P2, 250u);
        EXPECT_NE(calls[i].Thread, std::this_thread::get_id());
    }
    EXPECT_EQ(calls.back().P1, 0x3D80u);
    // Counted from the second start; from the first it would be 250 + 10 + 5 = 265.
    EXPECT_EQ(calls.back().P2, 5u);
}

TEST_F(MidiInLoopback, SysExIsCutIntoTheQueuedBuffersAndLostWhenNoneIsLeft) {
    Open();
    Rec.Take();
    midiInStart(H);
    auto& buffers = Buffers;
    Queue(4);
    // 1300 bytes take three buffers, 512 + 512 + 276, which leaves one for the next SysEx; the
    // last 188 of its 700 bytes are lost.
    Loop->Feed(0, SysEx(1300));
    Loop->Feed(0, SysEx(700)); // one buffer left: its first 512 bytes only
    auto calls = Rec.Take();
    ASSERT_EQ(calls.size(), 4u);
    const size_t sizes[] = {512, 512, 276, 512};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].Msg, MIM_LONGDATA);
        EXPECT_EQ(calls[i].Data.size(), sizes[i]) << i;
        EXPECT_EQ(calls[i].P1, reinterpret_cast<uintptr_t>(&buffers[i]->Header)) << "in the order queued";
        EXPECT_FALSE(calls[i].DoneDuringCallback);
        // The done flag is set by now although the callback did not yet see it.
        EXPECT_EQ(buffers[i]->Header.dwFlags, MHDR_PREPARED | MHDR_DONE);
    }
    EXPECT_EQ(calls[0].Data.front(), 0xF0);
    EXPECT_EQ(calls[2].Data.back(), 0xF7);

    // A SysEx cut short ends in a long error; one that fits exactly fills one buffer.
    for (auto& b : buffers) {
        midiInUnprepareHeader(H, &b->Header);
        b->Header.dwBytesRecorded = 0;
        midiInPrepareHeader(H, &b->Header);
        midiInAddBuffer(H, &b->Header);
    }
    // 600 bytes without F7 give a full buffer of 512 and a long error with the other 88.
    Loop->Feed(0, SysEx(600, false));
    Loop->Feed(0, SysEx(512));
    calls = Rec.Take();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].Msg, MIM_LONGDATA);
    EXPECT_EQ(calls[1].Msg, MIM_LONGERROR);
    EXPECT_EQ(calls[1].Data.size(), 88u);
    EXPECT_EQ(calls[2].Msg, MIM_LONGDATA);
    EXPECT_EQ(calls[2].Data.size(), 512u);
}

TEST_F(MidiInLoopback, ResetHandsBackEveryQueuedBufferBeforeItReturns) {
    Open();
    midiInStart(H);
    auto& buffers = Buffers;
    Queue(3);
    Rec.Take();
    TBuffer loose(16);
    EXPECT_EQ(midiInAddBuffer(H, &loose.Header), MIDIERR_UNPREPARED);
    EXPECT_EQ(midiInAddBuffer(H, &buffers[0]->Header), MIDIERR_STILLPLAYING);
    EXPECT_EQ(midiInUnprepareHeader(H, &buffers[0]->Header), MIDIERR_STILLPLAYING);
    // Refused while buffers are queued, and the handle stays usable for the calls below.
    EXPECT_EQ(midiInClose(H), MIDIERR_STILLPLAYING);

    midiInStop(H); // empty buffers stay queued
    EXPECT_EQ(buffers[0]->Header.dwFlags, MHDR_PREPARED | MHDR_INQUEUE);
    midiInStart(H);
    ASSERT_EQ(midiInReset(H), MMSYSERR_NOERROR);
    auto calls = Rec.Take();
    ASSERT_EQ(calls.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].Msg, MIM_LONGDATA);
        // Nothing was recorded into these buffers, so they come back with a length of 0.
        EXPECT_TRUE(calls[i].Data.empty());
        EXPECT_EQ(buffers[i]->Header.dwFlags, MHDR_PREPARED | MHDR_DONE);
        EXPECT_EQ(midiInUnprepareHeader(H, &buffers[i]->Header), MMSYSERR_NOERROR);
    }
    Loop->Feed(0, {0x90, 1, 1}); // reset stops the input
    EXPECT_TRUE(Rec.Take().empty());
    EXPECT_EQ(midiInClose(std::exchange(H, nullptr)), MMSYSERR_NOERROR);
}

TEST(MidiInRtMidi, AMachineWithoutPortsListsNoneAndOpensNothing) {
    // With no sequencer device and no JACK server (CI) this lists nothing; elsewhere it lists
    // whatever is there. Either way it must neither crash nor block.
    struct : TMidiInSink {
        void Receive(const uint8_t*, size_t) override {}
        void Flush() override {}
    } sink;
    auto backend = CreateRtMidiInBackend(rmAll, "Orvanel test");
    auto names = backend->DeviceNames();
    // The list's size is one past its last index, so this open must fail however many ports the
    // machine has.
    EXPECT_EQ(backend->Open(static_cast<int>(names.size()), names, sink), nullptr);
}
