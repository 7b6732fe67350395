#include "sequence/unitVirtualMemory.h"

#include <gtest/gtest.h>

#include "tests/ExpectThrow.h"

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
    EXPECT_THROW_MESSAGE(s.SetSize(s.Reserved + 1), EVirtualMemory, "Size exceeds memory capacity!");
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
