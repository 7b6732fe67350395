// The capture on real threads: MIDI input's thread appends while the main thread measures, stops,
// starts again and frees (ThreadSanitizer watches the lock).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dialogs/SysExCapture.h"
#include "sequence/unitMidiGlobals.h"

TEST(SysExCaptureThreads, InputAppendsWhileTheWindowMeasuresStopsAndStartsAgain) {
    StartSysExCapture();
    constexpr int Messages = 2000;
    std::atomic<bool> done{false};
    std::thread input([&] {
        for (int i = 0; i < Messages; ++i) {
            const uint8_t message[] = {0xF0, 0x7D, uint8_t(i & 0x7F), uint8_t(i >> 7 & 0x7F), 0xF7};
            CaptureMidiInSysEx(message, sizeof message, true);
        }
        done = true;
    });
    size_t last = 0;
    while (!done) {
        const size_t now = SysExCaptureSize();
        EXPECT_GE(now, last) << "a running capture only grows";
        EXPECT_EQ(now % 5, 0u) << "whole messages only";
        last = now;
    }
    input.join();
    EXPECT_EQ(SysExCaptureSize(), size_t(Messages) * 5);
    {
        std::lock_guard lock(RecordingLock);
        const std::vector<uint8_t>& bytes = *SysExCaptureStream;
        for (int i = 0; i < Messages; ++i)
            ASSERT_EQ(bytes[size_t(i) * 5 + 2] | bytes[size_t(i) * 5 + 3] << 7, i) << "in arrival order";
    }

    // Stops, new starts and the window's end while input keeps sending.
    done = false;
    std::thread flood([&] {
        const uint8_t message[] = {0xF0, 0x7D, 0x01, 0xF7};
        while (!done) CaptureMidiInSysEx(message, sizeof message, false);
    });
    for (int round = 0; round < 200; ++round) {
        StartSysExCapture();
        StopSysExCapture();
        EXPECT_EQ(SysExCaptureSize() % 4, 0u);
        if (round % 50 == 0) FreeSysExCapture();
    }
    done = true;
    flood.join();
    FreeSysExCapture();
}
