#include "sequence/unitMidiTrackStream.h"

#include <gtest/gtest.h>

namespace {
TMidiEventData Channel(uint32_t time, uint8_t status, uint8_t d1, uint8_t d2) {
    TMidiEventData e{};
    e.Time = time;
    e.Event.Status = status;
    e.Event.Data1 = d1;
    e.Event.Data2 = d2;
    return e;
}

TMidiEventData WithBlock(uint32_t time, uint8_t status, std::initializer_list<uint8_t> bytes) {
    TMidiEventData e{};
    e.Time = time;
    e.Len = static_cast<uint16_t>(bytes.size());
    e.Event.Status = status;
    uint8_t* block = NewEventBlock(bytes.size());
    std::copy(bytes.begin(), bytes.end(), block);
    e.Event.SetData(block);
    return e;
}

void Append(TMidiTrackStream& track, const TMidiEventData& e) {
    track.SetPosition(int64_t(track.Count) * 15);
    track.WriteBuffer(&e, 15);
    ++track.Count;
}
} // namespace

TEST(VirtualMemoryStream, GranuleArithmetic) {
    TVirtualMemoryStream empty(0, 0);
    EXPECT_EQ(empty.Size(), 0);
    EXPECT_EQ(empty.Memory(), nullptr);
    // First growth of an unreserved stream reserves the size plus 56 to 64 KiB.
    empty.SetSize(100000);
    EXPECT_EQ(empty.Reserved, (100000 + 16 * 4096 - 1) & ~(2 * 4096 - 1));
    EXPECT_GE(empty.Reserved - 100000, 56 * 1024);
    EXPECT_LE(empty.Reserved - 100000, 64 * 1024);
    EXPECT_GE(empty.Size(), 100000);
    empty.Memory()[empty.Size() - 1] = 1; // committed to the end

    TVirtualMemoryStream reserved(1 << 20, 0);
    EXPECT_EQ(reserved.Size(), 0);
    reserved.SetSize(1);
    EXPECT_EQ(reserved.Size(), 8192); // two granules
    reserved.SetSize(8192 + 1);
    EXPECT_EQ(reserved.Size(), 8192 + 8192); // the difference in granules plus one
}

TEST(VirtualMemoryStream, ShrinkKeepsTheBytesBelowTheNewSize) {
    TVirtualMemoryStream s(1 << 20, 0);
    s.SetSize(5 * 4096);
    for (int64_t i = 0; i < s.Size(); ++i) s.Memory()[i] = uint8_t(i);
    s.SetSize(4096 + 100);
    EXPECT_EQ(s.Size(), 4096 + 100);
    for (int64_t i = 0; i < s.Size(); ++i) ASSERT_EQ(s.Memory()[i], uint8_t(i));
    // Bytes of the last kept granule past the size are still committed.
    EXPECT_EQ(s.Memory()[2 * 4096 - 1], uint8_t(2 * 4096 - 1));
    s.SetSize(3 * 4096); // recommitted pages come back zeroed
    EXPECT_EQ(s.Memory()[2 * 4096], 0);
}

TEST(VirtualMemoryStream, GrowthPastTheReservationFailsAndKeepsTheData) {
    TVirtualMemoryStream s(64 * 1024, 0);
    uint8_t bytes[3] = {1, 2, 3};
    s.WriteBuffer(bytes, 3);
    int64_t size = s.Size();
    try {
        s.SetSize(s.Reserved + 1);
        FAIL();
    } catch (const EVirtualMemory& e) {
        EXPECT_STREQ(e.what(), "Size exceeds memory capacity!");
    }
    EXPECT_EQ(s.Size(), size);
    EXPECT_EQ(s.Memory()[2], 3);
    s.SetPosition(s.Reserved - 1);
    EXPECT_THROW(s.WriteBuffer(bytes, 3), EVirtualMemory);
    EXPECT_EQ(s.Memory()[0], 1);
}

TEST(VirtualMemoryStream, RefusedReservationRaises) {
    TVirtualMemoryStream s(0, 0);
    EXPECT_THROW(s.SetSize(int64_t(1) << 62), EVirtualMemory);
    EXPECT_EQ(s.Memory(), nullptr);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_THROW(TVirtualMemoryStream(int64_t(1) << 62, 0), EVirtualMemory);
}

TEST(TrackStream, CreationDefaultsAndIndexedAccess) {
    TMidiTrackStream track(3);
    EXPECT_EQ(track.TrackNo, 3);
    EXPECT_TRUE(track.NoChannelEvent);
    EXPECT_TRUE(track.NoProgram);
    EXPECT_EQ(track.SynthMode, 0);
    EXPECT_EQ(track.GetEvent(0), nullptr);

    Append(track, Channel(0, 0x90, 60, 100));
    Append(track, Channel(10, 0x80, 60, 0));
    EXPECT_EQ(track.GetEvent(-1), nullptr);
    EXPECT_EQ(track.GetEvent(track.Count), nullptr);
    ASSERT_NE(track.GetEvent(1), nullptr);
    EXPECT_EQ(track.GetEvent(1)->Time, 10u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(track.GetEvent(1)) - track.Memory(), 15);
}

TEST(TrackStream, PointersStayValidWhileTheArrayGrows) {
    TMidiTrackStream track(0, 1 << 20, 0);
    Append(track, Channel(0, 0xC0, 5, 0));
    PMidiEventData first = track.GetEvent(0);
    for (int i = 1; i < 20000; ++i) Append(track, Channel(i, 0x90, 60, 1));
    EXPECT_EQ(track.GetEvent(0), first);
    EXPECT_EQ(first->Event.Data1, 5);
}

TEST(TrackStream, DestructorFreesExactlyTheBlocksItOwns) {
    // Under ASan a freed channel message or a missed block fails this test.
    auto track = std::make_unique<TMidiTrackStream>(0);
    Append(*track, WithBlock(0, 0xFF, {0x03, 'P', 'n'}));
    Append(*track, WithBlock(0, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    Append(*track, WithBlock(0, 0xF7, {0x01}));
    Append(*track, WithBlock(0, 0xFF, {0x2F})); // meta without data: Len 1, type only
    EXPECT_EQ(track->GetEvent(3)->Len, 1);
    TMidiEventData note = Channel(0, 0x90, 0xAB, 0xCD);
    note.Len = 9; // a channel message never owns a block, whatever Len says
    Append(*track, note);
    TMidiEventData scanned{};
    scanned.Event.Status = 0xF0; // scan mode: no block
    Append(*track, scanned);
    track.reset();
}
