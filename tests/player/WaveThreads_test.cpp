// The recording writer on its real threads: an audio thread writes under the recording lock while
// the writer thread and the write-ahead thread work on the same file.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <thread>

#include "core/Wave.h"
#include "tests/TempFolder.h"
#include "tests/player/FaultyWaveFiles.h"

namespace {
const size_t BlockSizes[] = {1764, 3840, 9000, 20000, 100};

std::vector<uint8_t> Block(size_t index) {
    std::vector<uint8_t> bytes(BlockSizes[index % std::size(BlockSizes)]);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t((i + index * 31) % 253);
    return bytes;
}
} // namespace

TEST(TWaveThreadsTest, AnAudioThreadWritesWhileTheFileThreadsRun) {
    TempFolder folder;
    const std::string path = folder.File("threads.wav");
    std::mutex recordingLock;
    std::vector<uint8_t> data;
    {
        TWaveFileStream wave(path, fmCreate);
        wave.SetFormatSize(18);
        MakeWaveFormat(*wave.GetFormat(), 44100, 16, 2);
        wave.Open(true);
        std::atomic<bool> done{false};
        std::thread audio([&] {
            for (size_t i = 0; i < 1500; ++i) {
                const std::vector<uint8_t> block = Block(i);
                std::lock_guard lock(recordingLock);
                EXPECT_EQ(wave.Write(block.data(), int64_t(block.size())), int64_t(block.size()));
            }
            done = true;
        });
        // The main thread looks at the recording meanwhile, as the window does.
        int64_t seen = 0;
        while (!done) {
            {
                std::lock_guard lock(recordingLock);
                EXPECT_GE(wave.GetWaveSize(), seen);
                seen = wave.GetWaveSize();
            }
            std::this_thread::yield();
        }
        audio.join();
        for (size_t i = 0; i < 1500; ++i) {
            const std::vector<uint8_t> block = Block(i);
            data.insert(data.end(), block.begin(), block.end());
        }
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(file.size(), 46 + data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 46));
}

TEST(TWaveThreadsTest, AFullDiskReachesTheAudioThread) {
    TempFolder folder;
    auto files = std::make_shared<TFaultyWaveFiles>();
    files->WriteError = ENOSPC;
    files->FailAfter = 1 << 20;
    TScopedWaveFiles scoped(files);
    TWaveFileStream wave(folder.File("full.wav"), fmCreate);
    wave.SetFormatSize(18);
    MakeWaveFormat(*wave.GetFormat(), 48000, 32, 2);
    wave.Open(true);
    std::mutex recordingLock;
    std::thread audio([&] {
        int64_t accepted = 0;
        for (size_t i = 0;; ++i) {
            const std::vector<uint8_t> block = Block(i);
            std::lock_guard lock(recordingLock);
            if (wave.Write(block.data(), int64_t(block.size())) == 0) break;
            accepted += int64_t(block.size());
            // Once well past the failing write, its status is in before the next block.
            if (accepted > 2 << 20) wave.File().WaitForPendingWrites();
        }
    });
    audio.join();
    EXPECT_EQ(wave.File().LastError(), ENOSPC);
}

// Behind a disk that is slow to take the first write, the blocks that follow queue and still land
// at their places, however many go in one write; a full disk among them keeps the header and
// every byte that fitted, and the header says where they end.
TEST(TWaveThreadsTest, BlocksQueuedBehindASlowDiskKeepTheirPlaces) {
    TempFolder folder;
    for (const int error : {0, ENOSPC}) {
        auto files = std::make_shared<TFaultyWaveFiles>();
        files->WriteError = error;
        files->FailAfter = 300000;
        files->Hold();
        TScopedWaveFiles scoped(files);
        const std::string path = folder.File("slow.wav");
        std::vector<uint8_t> data;
        {
            TWaveFileStream wave(path, fmCreate);
            wave.SetFormatSize(18);
            MakeWaveFormat(*wave.GetFormat(), 44100, 16, 2);
            wave.Open(true);
            for (size_t i = 0; i < 120; ++i) {
                // Now and then a block larger than the writer's buffer.
                const std::vector<uint8_t> block =
                    i % 40 == 39 ? std::vector<uint8_t>(70000, uint8_t(i)) : Block(i);
                EXPECT_EQ(wave.Write(block.data(), int64_t(block.size())), int64_t(block.size()));
                data.insert(data.end(), block.begin(), block.end());
            }
            files->Release();
            EXPECT_EQ(wave.File().WaitForPendingWrites(), error == 0) << error;
        }
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
        ASSERT_GE(file.size(), 46u) << error;
        const uint32_t length = uint32_t(file[42]) | uint32_t(file[43]) << 8 | uint32_t(file[44]) << 16 |
                                uint32_t(file[45]) << 24;
        EXPECT_EQ(file.size(), 46 + size_t(length)) << error;
        if (error == 0)
            EXPECT_EQ(length, data.size());
        else
            EXPECT_EQ(file.size(), 300000u) << "every byte that fitted";
        ASSERT_LE(length, data.size()) << error;
        EXPECT_TRUE(std::equal(file.begin() + 46, file.end(), data.begin())) << error;
    }
}
