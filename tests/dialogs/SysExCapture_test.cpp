/*
 * Checks the recording of incoming SysEx messages, which is one global stream with its own start,
 * stop, save and free. Bytes are appended only between a start and a stop, or until the size limit
 * ends the capture. After a stop the bytes stay readable and can be saved, until a new start or a
 * free drops them. Because this state is shared by the whole program, the fixture frees it after
 * each test.
 */
#include "dialogs/SysExCapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "sequence/unitMidiGlobals.h"
#include "tests/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Captured copies the bytes while holding RecordingLock, so the result stays valid after a later
// start or free; without a stream it is empty.
struct SysExCapture : ::testing::Test {
    ~SysExCapture() override { FreeSysExCapture(); }
    Bytes Captured() {
        std::lock_guard lock(RecordingLock);
        return SysExCaptureStream ? *SysExCaptureStream : Bytes{};
    }
};

} // namespace

TEST_F(SysExCapture, KeepsTheMessagesInArrivalOrderOnlyWhileItRuns) {
    const Bytes first = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x00, 0x01, 0xF7};
    const Bytes second = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0x01, 0x02, 0xF7};
    EXPECT_FALSE(CaptureMidiInSysEx(first.data(), first.size(), true)) << "no capture started";
    StartSysExCapture();
    EXPECT_TRUE(CaptureMidiInSysEx(first.data(), first.size(), true));
    EXPECT_TRUE(CaptureMidiInSysEx(second.data(), second.size(), true));
    StopSysExCapture();
    EXPECT_FALSE(CaptureMidiInSysEx(first.data(), first.size(), true));
    // 8 + 11 bytes; the message offered after the stop adds nothing.
    EXPECT_EQ(SysExCaptureSize(), 19u);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(Captured(), both);

    TempFolder dir;
    const std::string file = dir.File("Custom1.syx");
    ASSERT_TRUE(SaveSysExCapture(file));
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), both);

    StartSysExCapture();
    EXPECT_EQ(SysExCaptureSize(), 0u) << "a new start drops the old capture";
    FreeSysExCapture();
    EXPECT_FALSE(SaveSysExCapture(file)) << "nothing to save without a stream";
}

// The five-byte F0 66 message is left out only when the last argument is true. The six-byte one
// begins with the same two bytes and is kept, so those bytes alone do not decide.
TEST_F(SysExCapture, LeavesTheRemoteCommandOutOnlyWhileSysExFromMidiInIsOn) {
    const Bytes remote = {0xF0, 0x66, 0x04, 0x01, 0xF7};
    const Bytes longer = {0xF0, 0x66, 0x7F, 0x00, 0x00, 0xF7};
    StartSysExCapture();
    EXPECT_FALSE(CaptureMidiInSysEx(remote.data(), remote.size(), true));
    EXPECT_TRUE(CaptureMidiInSysEx(longer.data(), longer.size(), true));
    EXPECT_TRUE(CaptureMidiInSysEx(remote.data(), remote.size(), false));
    EXPECT_EQ(SysExCaptureSize(), longer.size() + remote.size());
}

TEST_F(SysExCapture, StopsAtSixteenMegabytesAndSaysSo) {
    StartSysExCapture();
    // Sixteen blocks of 1048576 bytes fill the limit of 16777216 exactly, which is still accepted.
    // The next message, though only three bytes, is refused whole and ends the capture.
    const Bytes mega(size_t(1) << 20, 0x11);
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(CaptureMidiInSysEx(mega.data(), mega.size(), false));
    EXPECT_FALSE(SysExCaptureFull);
    const Bytes more = {0xF0, 0x01, 0xF7};
    EXPECT_FALSE(CaptureMidiInSysEx(more.data(), more.size(), false));
    EXPECT_TRUE(SysExCaptureFull);
    EXPECT_FALSE(SysExCaptureActive);
    EXPECT_EQ(SysExCaptureSize(), MaxSysExCaptureSize) << "the capture keeps what it had";
    StartSysExCapture();
    EXPECT_FALSE(SysExCaptureFull);
}
