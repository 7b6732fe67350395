// The recording's DSP step and the sound card's deliveries on threads of their own, against
// starts and stops on the main thread, as the mixing thread meets the Record button.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/RecordingState.h"
#include "tests/TempFolder.h"

TEST(RecordingThreads, BlocksMeetStartsAndStops) {
    TempFolder dir;
    TRecordingState recording;
    MakeWaveFormat(recording.SourceFormat, 44100, 16, 2);
    std::vector<uint8_t> format(sizeof(WAVEFORMATEX));
    std::memcpy(format.data(), &recording.SourceFormat, format.size());
    std::atomic<bool> done{false};
    std::atomic<uint64_t> engineBlocks{0}, captureBlocks{0};
    std::thread engine([&] {
        std::vector<float> block(882, 0.25f);
        while (!done) {
            recording.RecordEngineBlock(block.data(), uint32_t(block.size() * 4), true);
            ++engineBlocks;
        }
    });
    std::thread capture([&] {
        std::vector<int16_t> block(4410, 100);
        while (!done) {
            recording.RecordCaptureBlock(block.data(), uint32_t(block.size() * 2), 16);
            ++captureBlocks;
        }
    });
    for (int round = 0; round < 20; ++round) {
        const std::string file = dir.File("take" + std::to_string(round) + ".wav");
        recording.SongRecordingStarted = round % 2 == 0;
        recording.FileRecordMode = round % 3 == 0;
        ASSERT_EQ(recording.Start(file, format, false), "");
        // Some blocks of each thread while it runs.
        for (uint64_t e = engineBlocks + 5, c = captureBlocks + 5; engineBlocks < e || captureBlocks < c;)
            std::this_thread::yield();
        EXPECT_TRUE(recording.Stop());
        // Whole frames only: no block was torn by the stop.
        EXPECT_EQ((std::filesystem::file_size(file) - 46) % 4, 0u) << round;
    }
    done = true;
    engine.join();
    capture.join();
}
