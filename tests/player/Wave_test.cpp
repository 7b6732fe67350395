#include "core/Wave.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <numeric>

#include <ctime>
#include <sys/stat.h>

#include "platform/windows/Messages.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/ChildProcess.h"
#include "tests/ExpectThrow.h"
#include "tests/FileSizeLimit.h"
#include "tests/TempFolder.h"
#include "tests/player/FaultyWaveFiles.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> Bytes(std::initializer_list<std::string_view> parts) {
    std::vector<uint8_t> out;
    for (std::string_view p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string U32(uint32_t v) {
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
}

// Bytes that differ from block to block, so that a lost or moved block shows.
std::vector<uint8_t> Pattern(size_t count, size_t seed) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t((i * 7 + seed * 13) % 251);
    return bytes;
}

void SetPcmFormat(TCustomWaveStream& wave) {
    wave.SetFormatSize(18);
    MakeWaveFormat(*wave.GetFormat(), 44100, 16, 2);
}

const std::string PcmFormatBytes = std::string("\x01\x00\x02\x00", 4) + U32(44100) + U32(176400) +
                                   std::string("\x04\x00\x10\x00\x00\x00", 6);

// The file as a finished recording of those data bytes must hold it.
std::vector<uint8_t> PcmFile(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> file = Bytes({"RIFF", U32(uint32_t(38 + data.size())), "WAVEfmt ", U32(18),
                                       PcmFormatBytes, "data", U32(uint32_t(data.size()))});
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

} // namespace

TEST(TWaveTest, FormatBlocksOfPcmAndFloat) {
    WAVEFORMATEX f;
    MakeWaveFormat(f, 44100, 16, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f), 18), PcmFormatBytes);
    MakeWaveFormat(f, 48000, 32, 2);
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(f.nBlockAlign, 8);
    EXPECT_EQ(f.nAvgBytesPerSec, 384000u);
}

// Writes of every kind keep their order: buffered ones, a buffer that fills over, blocks that go
// straight through after what was buffered. In a memory stream, on the disk through the writer's
// threads, where the file ends at its last data byte, the room reserved ahead cut off, and in a
// file system in memory, written on the caller's thread.
TEST(TWaveTest, WritesKeepTheirOrderAndTheHeaderHoldsTheLengths) {
    const std::vector<std::vector<size_t>> sequences = {
        {6000, 6000, 6000}, {100, 20000}, {7000, 7000, 7000}, {8191, 8192, 1, 16384, 3}, {}};
    TempFolder folder, inMemory("/dev/shm");
    for (const auto& sizes : sequences) {
        std::vector<uint8_t> data;
        TMemoryStream memory;
        {
            TWaveStream wave(memory, "");
            SetPcmFormat(wave);
            wave.Open(true);
            for (size_t i = 0; i < sizes.size(); ++i) {
                const std::vector<uint8_t> block = Pattern(sizes[i], i);
                EXPECT_EQ(wave.Write(block.data(), int64_t(block.size())), int64_t(block.size()));
                data.insert(data.end(), block.begin(), block.end());
            }
            EXPECT_EQ(wave.Position(), int64_t(data.size()));
            EXPECT_EQ(wave.GetWaveSize(), int64_t(data.size())) << "buffered bytes included";
            wave.Finish();
        }
        const std::vector<uint8_t> expected = PcmFile(data);
        EXPECT_EQ(std::vector<uint8_t>(memory.Memory(), memory.Memory() + memory.Size()), expected)
            << sizes.size() << " writes";

        for (const std::string& path : {folder.File("take.wav"), inMemory.File("take.wav")}) {
            {
                TWaveFileStream wave(path, fmCreate);
                SetPcmFormat(wave);
                wave.Open(true);
                for (size_t i = 0; i < sizes.size(); ++i) {
                    const std::vector<uint8_t> block = Pattern(sizes[i], i);
                    wave.Write(block.data(), int64_t(block.size()));
                }
                wave.File().WriteAhead().WaitIdle();
                if (!sizes.empty() && !wave.File().InMemory()) {
                    // The room is the disk's blocks; the file's size stays at its data.
                    struct stat st {};
                    ASSERT_EQ(stat(path.c_str(), &st), 0);
                    EXPECT_GT(int64_t(st.st_blocks) * 512, 0x80000) << "reserved ahead";
                    EXPECT_LT(st.st_size, 0x10000) << "the reserved room counted as the file's";
                }
            }
            EXPECT_EQ(ReadFile(path), expected) << sizes.size() << " writes, " << path;
        }
    }
}

TEST(TWaveTest, WritingStopsBeforeTheLengthsWouldWrap) {
    // A stream that takes writes without keeping them and claims the size it is told.
    struct TSink : TStream {
        int64_t Read(void*, int64_t) override { return 0; }
        int64_t Write(const void*, int64_t count) override {
            Written += count;
            Pos += count;
            return count;
        }
        int64_t Seek(int64_t offset, TSeekOrigin origin) override {
            return Pos = origin == soBeginning ? offset
                         : origin == soCurrent ? Pos + offset
                                               : ClaimedSize + offset;
        }
        int64_t Size() override { return ClaimedSize; }
        int64_t Pos = 0, ClaimedSize = 0, Written = 0;
    } sink;
    TWaveStream wave(sink, "");
    SetPcmFormat(wave);
    wave.Open(true);
    sink.ClaimedSize = 46 + MaxWavePosition;
    const std::vector<uint8_t> block(9000);
    ASSERT_EQ(wave.Seek(MaxWavePosition, soBeginning), MaxWavePosition);
    sink.Written = 0;
    EXPECT_EQ(wave.Write(block.data(), 1), 0);
    ASSERT_EQ(wave.Seek(MaxWavePosition - 9000, soBeginning), MaxWavePosition - 9000);
    EXPECT_EQ(wave.Write(block.data(), 9000), 9000);
    EXPECT_EQ(wave.Position(), MaxWavePosition);
    EXPECT_EQ(wave.Write(block.data(), 9000), 0);
    ASSERT_EQ(wave.Seek(MaxWavePosition - 100, soBeginning), MaxWavePosition - 100);
    EXPECT_EQ(wave.Write(block.data(), 101), 0) << "a block that would pass the limit is refused whole";
    EXPECT_EQ(sink.Written, 9000);
}

TEST(TWaveTest, ErrorsOfUseAndOfCreation) {
    TMemoryStream memory;
    TWaveStream wave(memory, "");
    const uint8_t byte = 0;
    EXPECT_THROW_MESSAGE(wave.WriteWave(&byte, 1), EWaveStreamError, "Stream not opened");
    EXPECT_THROW_MESSAGE(wave.Open(true), EWaveStreamError, "Format is invalid");
    SetPcmFormat(wave);
    wave.Open(true);
    EXPECT_THROW_MESSAGE(wave.Open(true), EWaveStreamError, "Stream is already open");
    EXPECT_THROW_MESSAGE(TWaveFileStream("/nonexistent/folder/take.wav", fmCreate), EFCreateError,
                         "Cannot create file \"/nonexistent/folder/take.wav\". No such file or directory");
}

TEST(TWaveTest, WriteAheadOffsets) {
    const struct {
        uint32_t Target;
        std::optional<uint32_t> Offset;
    } cases[] = {
        {0x10000, 0x90000},       {0x10FFF, 0x90000},         {0x11000, 0x91000},        {0, 0x80000},
        {0xFFEFFFFF, 0xFFF7F000}, {0xFFF00000, std::nullopt}, {0xFFFFFFFF, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(WriteAheadOffset(c.Target), c.Offset) << std::hex << c.Target;
}

// The write-ahead thread reserves room with fallocate as the data grows, every fourth write; a full
// disk there tells the main window; a file system without fallocate is written all the same.
TEST(TWaveTest, WriteAheadReservesAndLeavesAFullDiskToTheData) {
    TempFolder folder;
    TMessageReceiver window([](const TMessage&) { return LRESULT(0); });
    MainWindowHandle = window.Handle();
    const std::vector<uint8_t> block(0x10000, 1);
    const struct {
        int Error;
        bool Posted;
    } cases[] = {{0, false}, {ENOSPC, false}, {EOPNOTSUPP, false}};
    for (const auto& c : cases) {
        auto files = std::make_shared<TFaultyWaveFiles>();
        files->AllocateError = c.Error;
        TScopedWaveFiles scoped(files);
        {
            TAsyncFileStream file(folder.File("ahead.raw"), fmCreate);
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(file.Write(block.data(), int64_t(block.size())), int64_t(block.size()));
                file.WriteAhead().WaitIdle();
            }
            EXPECT_EQ(file.WriteAhead().LastError(), c.Error == ENOSPC ? ENOSPC : 0);
            EXPECT_TRUE(file.WaitForPendingWrites()) << "the data itself was written";
        }
        using R = TFaultyWaveFiles::TRange;
        // Targets 0x10000 (first write) and 0x50000 (fifth); only the first when the call fails.
        const std::vector<R> asked =
            c.Error ? std::vector<R>{{0, 0x90001}} : std::vector<R>{{0, 0x90001}, {0x90001, 0x40000}};
        EXPECT_EQ(files->AllocationsMade(), asked) << c.Error;
        EXPECT_EQ(std::filesystem::file_size(folder.File("ahead.raw")), 5u * 0x10000) << c.Error;
        EXPECT_EQ(window.RemovePosted(WM_RECORD_WRITE_ERROR), c.Posted ? 1 : 0) << c.Error;
    }
    MainWindowHandle = 0;
}

// Behind a write the disk is slow to take, the header and the first data wait together and go in
// one write: the header's lengths still come up to date with that data.
TEST(TWaveTest, AHeaderWrittenWithItsDataStillKeepsUp) {
    TempFolder folder;
    auto files = std::make_shared<TFaultyWaveFiles>();
    TScopedWaveFiles scoped(files);
    files->Hold();
    TAsyncFileStream file(folder.File("behind.raw"), fmCreate);
    const uint8_t before[10] = {};
    ASSERT_EQ(file.Write(before, sizeof before), int64_t(sizeof before));
    files->WaitForHeldWrite();
    std::vector<uint8_t> data;
    {
        TWaveStream wave(file, "");
        wave.LengthsEvery = std::chrono::milliseconds(0);
        SetPcmFormat(wave);
        wave.Open(true);
        for (size_t i = 0; i < 4; ++i) {
            const std::vector<uint8_t> block = Pattern(20000, i);
            ASSERT_EQ(wave.Write(block.data(), int64_t(block.size())), int64_t(block.size()));
            data.insert(data.end(), block.begin(), block.end());
        }
        files->Release();
        ASSERT_TRUE(file.WaitForPendingWrites());
        // As a crash now leaves it: before Finish.
        const std::vector<uint8_t> written = ReadFile(folder.File("behind.raw"));
        std::vector<uint8_t> expected(sizeof before);
        const std::vector<uint8_t> finished = PcmFile(data);
        expected.insert(expected.end(), finished.begin(), finished.end());
        ASSERT_GE(written.size(), expected.size());
        EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + std::ptrdiff_t(expected.size())),
                  expected);
    }
}

// A disk with less room than is reserved ahead: the recording goes on until the disk is really
// full, and the file then holds every byte that fitted, the failing block's first part included,
// with their lengths. On a disk the writer's thread meets the end, in memory the caller.
TEST(TWaveTest, ANearlyFullDiskIsWrittenUntilItIsFull) {
    for (const char* place : {"", "/dev/shm"}) {
        const TempFolder folder(*place ? std::filesystem::path(place)
                                       : std::filesystem::temp_directory_path());
        const std::string path = folder.File("nearly.wav");
        const std::vector<uint8_t> block = Pattern(4000, 3);
        std::vector<uint8_t> data;
        {
            TScopedFileSizeLimit room(300 * 1024); // less than the 512 KiB reserved ahead
            TWaveFileStream wave(path, fmCreate);
            SetPcmFormat(wave);
            wave.Open(true);
            while (wave.Write(block.data(), int64_t(block.size())) != 0) {
                data.insert(data.end(), block.begin(), block.end());
                if (data.size() > 280 * 1024) wave.File().WaitForPendingWrites();
                ASSERT_LT(data.size(), 400u * 1024) << place;
            }
            EXPECT_EQ(wave.File().LastError(), EFBIG) << place << ": the data's own write met the end";
        }
        const std::vector<uint8_t> file = ReadFile(path);
        ASSERT_EQ(file.size(), 300u * 1024) << place;
        const uint32_t length = uint32_t(file[42]) | uint32_t(file[43]) << 8 | uint32_t(file[44]) << 16 |
                                uint32_t(file[45]) << 24;
        EXPECT_EQ(46 + size_t(length), file.size()) << place;
        ASSERT_LE(length, data.size()) << place;
        EXPECT_TRUE(std::equal(file.begin() + 46, file.end(), data.begin())) << place;
    }
}

// A recording cut short (the player killed) leaves what reached the disk as a file that plays: the
// writer thread keeps the header's lengths up with the data.
TEST(TWaveTest, TheHeaderKeepsUpWithTheDataSoACutFilePlays) {
    TempFolder folder;
    const std::string path = folder.File("cut.wav");
    TWaveFileStream wave(path, fmCreate);
    wave.LengthsEvery = std::chrono::milliseconds(0);
    SetPcmFormat(wave);
    wave.Open(true);
    std::vector<uint8_t> data;
    for (size_t i = 0; i < 12; ++i) {
        const std::vector<uint8_t> block = Pattern(20000, i);
        ASSERT_EQ(wave.Write(block.data(), int64_t(block.size())), int64_t(block.size()));
        data.insert(data.end(), block.begin(), block.end());
    }
    ASSERT_TRUE(wave.File().WaitForPendingWrites());
    // The file as a crash now leaves it: the room reserved ahead is not part of it.
    EXPECT_EQ(ReadFile(path), PcmFile(data));
    const std::string script = "import sys, wave\n"
                               "w = wave.open(sys.argv[1])\n"
                               "print(w.getnframes(), len(w.readframes(w.getnframes())))\n";
    TChild reader;
    ASSERT_TRUE(reader.Start({"/usr/bin/python3", "-c", script, path}, true));
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(reader.Out, buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
    EXPECT_EQ(reader.Wait(), 0);
    EXPECT_EQ(out, std::to_string(data.size() / 4) + " " + std::to_string(data.size()) + "\n");
}

// A failed write is never reported as success: once the writer has seen it, every Write answers 0,
// buffered blocks as well as direct ones, on a disk (the writer's thread) and in memory (the
// caller's). Short writes are written on until complete.
TEST(TWaveTest, FailuresOfTheDiskArePassedUp) {
    TempFolder folder;
    const struct {
        const char* What;
        int Error;
        size_t Block;
    } cases[] = {{"disk full, buffered blocks", ENOSPC, 4000},
                 {"disk full, direct blocks", ENOSPC, 20000},
                 {"I/O error, buffered blocks", EIO, 4000},
                 {"I/O error, direct blocks", EIO, 20000}};
    for (const bool memory : {false, true})
        for (const auto& c : cases) {
            const std::string what = std::string(c.What) + (memory ? ", in memory" : ", on a disk");
            auto files = std::make_shared<TFaultyWaveFiles>();
            files->WriteError = c.Error;
            files->FailAfter = 100000;
            files->Memory = memory;
            TScopedWaveFiles scoped(files);
            TWaveFileStream wave(folder.File("full.wav"), fmCreate);
            SetPcmFormat(wave);
            wave.Open(true);
            const std::vector<uint8_t> block = Pattern(c.Block, 1);
            int64_t accepted = 0;
            while (wave.Write(block.data(), int64_t(block.size())) != 0) {
                accepted += int64_t(block.size());
                // Past the failing write, its status is known before the next block.
                if (accepted > 200000) wave.File().WaitForPendingWrites();
                ASSERT_LT(accepted, 400000) << what;
            }
            EXPECT_TRUE(wave.Failed()) << what;
            EXPECT_EQ(wave.File().LastError(), c.Error) << what;
            EXPECT_EQ(wave.Write(block.data(), 10), 0) << what << ": the failure stays";
        }

    auto files = std::make_shared<TFaultyWaveFiles>();
    files->ShortWrite = 1000;
    TScopedWaveFiles scoped(files);
    const std::vector<uint8_t> data = Pattern(50000, 2);
    {
        TWaveFileStream wave(folder.File("short.wav"), fmCreate);
        SetPcmFormat(wave);
        wave.Open(true);
        EXPECT_EQ(wave.Write(data.data(), int64_t(data.size())), int64_t(data.size()));
    }
    EXPECT_EQ(ReadFile(folder.File("short.wav")), PcmFile(data));
    EXPECT_GT(files->Writes.load(), 50);
}

// The raw MP3 stream's tag, as python3-mutagen (what players' libraries use) reads it.
TEST(TWaveTest, TheId3TagAsMutagenReadsIt) {
    if (RunProgram({"/usr/bin/python3", "-c", "import mutagen"}) != 0)
        GTEST_SKIP() << "python3-mutagen is not installed (scripts/install-deps)";
    TempFolder folder;
    const struct {
        const char* Name;
        const char* Caption;
        const char* Title;   // as read: title, then artist
        const char* Comment; // as read
    } cases[] = {
        {"Für Elise.mp3", "Orvanel", "Für Elise", "Recorded by Orvanel"},
        {"Песня.mp3", "Orvanel – Ω", "", "Recorded by Orvanel ? ?"},
        {"A title longer than thirty bytes in all.mp3", "Orvanel 0.1 (64 bit) with more",
         "A title longer than thirty byt", "Recorded by Orvanel 0.1 (64 b"},
    };
    for (const auto& c : cases) {
        const std::string path = folder.File(c.Name);
        {
            TWaveFileStream wave(path, fmCreate);
            wave.Caption = c.Caption;
            wave.SetFormatSize(30);
            wave.GetFormat()->wFormatTag = WAVE_FORMAT_MPEGLAYER3;
            wave.RawMode = true;
            wave.Open(true);
            const std::vector<uint8_t> frames(4000, 0x55);
            wave.Write(frames.data(), int64_t(frames.size()));
        }
        const std::vector<uint8_t> file = ReadFile(path);
        ASSERT_EQ(file.size(), 4000u + 128u) << c.Name;
        // The tag found at the end of the file, as mutagen reads it for a player.
        const char* script = R"(import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
get = lambda k: str(t[k]) if k in t else ''
comment = t.getall('COMM')
print('|'.join([get('TIT2'), get('TPE1'), get('TALB'), get('TDRC'), str(comment[0]) if comment else '',
                get('TCON'), '.'.join(map(str, t.version))]))
)";
        TChild reader;
        ASSERT_TRUE(reader.Start({"/usr/bin/python3", "-c", script, path}, true));
        std::string out;
        char chunk[256];
        for (ssize_t n; (n = ::read(reader.Out, chunk, sizeof chunk)) > 0;) out.append(chunk, size_t(n));
        EXPECT_EQ(reader.Wait(), 0);
        const std::string year = std::to_string(1900 + [] {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            return local.tm_year;
        }());
        EXPECT_EQ(out, std::string(c.Title) + "|" + c.Title + "||" + year + "|" + c.Comment + "|Other|1.1\n")
            << c.Name;
    }
}
