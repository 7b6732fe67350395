// The recording as the sound's threads feed it, on the real codecs and file writer: what reaches
// the file, when nothing does, the notices of a failing disk and of a delivery too large, the
// starts that cannot run, and the codec's last frames at the stop.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

#include "core/RecordingRules.h"
#include "core/RecordingState.h"
#include "platform/windows/Messages.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/TempFolder.h"
#include "tests/player/FaultyWaveFiles.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The data chunk of a WAV file and the format tag of its "fmt " chunk.
struct TWav {
    uint16_t Tag = 0;
    std::string Data;
};
TWav ReadWav(const std::string& path) {
    const std::string bytes = ReadAll(path);
    TWav wav;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        const std::string id = bytes.substr(at, 4);
        if (id == "fmt ") std::memcpy(&wav.Tag, bytes.data() + at + 8, 2);
        if (id == "data") wav.Data = bytes.substr(at + 8, size);
        at += 8 + size;
    }
    return wav;
}

std::vector<uint8_t> FormatBlock(const WAVEFORMATEX& format) {
    std::vector<uint8_t> block(sizeof format);
    std::memcpy(block.data(), &format, sizeof format);
    return block;
}

// Stands in for the main window: counts the recorder's notices by wParam.
struct TNotices {
    TNotices() : Saved(MainWindowHandle.load()) { MainWindowHandle = Receiver.Handle(); }
    ~TNotices() { MainWindowHandle = Saved; }
    int Count(WPARAM kind) {
        Receiver.ProcessMessages();
        int n = 0;
        for (WPARAM w : Seen) n += w == kind;
        return n;
    }
    std::vector<WPARAM> Seen;
    TMessageReceiver Receiver{[this](const TMessage& m) -> LRESULT {
        if (m.Msg == WM_RECORD_WRITE_ERROR) Seen.push_back(m.WParam);
        return 0;
    }};
    HWND Saved;
};

class TRecordingStateTest : public ::testing::Test {
protected:
    TRecordingStateTest() { MakeWaveFormat(State.SourceFormat, 44100, 16, 2); }
    ~TRecordingStateTest() override { State.Stop(); }
    std::vector<uint8_t> Pcm16() { return FormatBlock(State.SourceFormat); }
    TempFolder Dir;
    TRecordingState State;
};

std::vector<int16_t> Ramp(size_t samples, int16_t start) {
    std::vector<int16_t> v(samples);
    for (size_t i = 0; i < samples; ++i) v[i] = int16_t(start + int16_t(i));
    return v;
}

} // namespace

TEST_F(TRecordingStateTest, EngineBlocksReachTheFileInOrder) {
    const std::string file = Dir.File("take.wav");
    ASSERT_EQ(State.Start(file, Pcm16(), false), "");
    EXPECT_TRUE(State.Running());
    const auto a = Ramp(882, 0), b = Ramp(882, 1000);
    State.RecordEngineBlock(a.data(), uint32_t(a.size() * 2), false);
    // Float output into a 16-bit file: scaled, rounded and clamped.
    const float floats[4] = {1.5f, -1.2f, -1.0f, 0.5f};
    State.RecordEngineBlock(floats, sizeof floats, true);
    State.RecordEngineBlock(b.data(), uint32_t(b.size() * 2), false);
    EXPECT_TRUE(State.Stop());
    EXPECT_FALSE(State.Running());
    const TWav wav = ReadWav(file);
    EXPECT_EQ(wav.Tag, WAVE_FORMAT_PCM);
    std::string expected(reinterpret_cast<const char*>(a.data()), a.size() * 2);
    const int16_t converted[4] = {32767, -32768, -32767, 16384};
    expected.append(reinterpret_cast<const char*>(converted), sizeof converted);
    expected.append(reinterpret_cast<const char*>(b.data()), b.size() * 2);
    EXPECT_EQ(wav.Data, expected);
}

TEST_F(TRecordingStateTest, AFileModeWritesOnlyOnceTheSongStarted) {
    const std::string file = Dir.File("song.wav");
    State.FileRecordMode = true;
    State.SongRecordingStarted = false;
    ASSERT_EQ(State.Start(file, Pcm16(), false), "");
    const auto waiting = Ramp(400, 7), playing = Ramp(400, 9);
    State.RecordEngineBlock(waiting.data(), 800, false);
    State.RecordCaptureBlock(waiting.data(), 800, 16);
    State.SongRecordingStarted = true;
    State.RecordEngineBlock(playing.data(), 800, false);
    EXPECT_TRUE(State.Stop());
    EXPECT_EQ(ReadWav(file).Data, std::string(reinterpret_cast<const char*>(playing.data()), 800));
    State.FileRecordMode = false;
}

TEST_F(TRecordingStateTest, AFloatFileTakesFloatSamplesAsTheyAreAndNoOthers) {
    const std::string file = Dir.File("float.wav");
    WAVEFORMATEX floatFormat{};
    MakeWaveFormat(floatFormat, 48000, 32, 2);
    State.SourceFormat = floatFormat;
    ASSERT_EQ(State.Start(file, FormatBlock(floatFormat), true), "");
    const float samples[4] = {0.25f, -1.5f, 2.0f, 0.0f};
    State.RecordEngineBlock(samples, sizeof samples, true);
    const auto pcm = Ramp(4, 1);
    State.RecordEngineBlock(pcm.data(), 8, false); // 16-bit samples under a float header: never
    State.RecordCaptureBlock(samples, sizeof samples, 32);
    EXPECT_TRUE(State.Stop());
    const TWav wav = ReadWav(file);
    EXPECT_EQ(wav.Tag, WAVE_FORMAT_IEEE_FLOAT);
    std::string expected(reinterpret_cast<const char*>(samples), sizeof samples);
    EXPECT_EQ(wav.Data, expected + expected);
}

TEST_F(TRecordingStateTest, ACaptureDeliveryTooLargeIsCutAndTheGapSaidOnce) {
    TNotices notices;
    const std::string file = Dir.File("capture.wav");
    ASSERT_EQ(State.Start(file, Pcm16(), false), "");
    std::vector<int16_t> large = Ramp(RecordBufferSize / 2 + 200, 3); // 400 bytes more than the buffer
    State.RecordCaptureBlock(large.data(), uint32_t(large.size() * 2), 16);
    State.RecordCaptureBlock(large.data(), uint32_t(large.size() * 2), 16);
    // Deliveries that fit are still taken: the buffer is not left blocked.
    const auto small = Ramp(100, 5);
    State.RecordCaptureBlock(small.data(), 200, 16);
    // 32-bit captures into a 16-bit file: 1.5 is 32767.
    const float loud[2] = {1.5f, -0.5f};
    State.RecordCaptureBlock(loud, sizeof loud, 32);
    EXPECT_TRUE(State.Stop());
    const std::string cut(reinterpret_cast<const char*>(large.data()), RecordBufferSize);
    const int16_t converted[2] = {32767, -16384};
    const std::string expected = cut + cut + std::string(reinterpret_cast<const char*>(small.data()), 200) +
                                 std::string(reinterpret_cast<const char*>(converted), 4);
    EXPECT_TRUE(ReadWav(file).Data == expected);
    EXPECT_EQ(notices.Count(RecordGapNotice), 1);
    EXPECT_EQ(notices.Count(RecordWriteFailed), 0);
}

TEST_F(TRecordingStateTest, AFullDiskIsSaidOnceAndTheFileNotPassedOffAsComplete) {
    TNotices notices;
    auto disk = std::make_shared<TFaultyWaveFiles>();
    disk->WriteError = ENOSPC;
    disk->FailAfter = 4 * 8820;
    TScopedWaveFiles files(disk);
    ASSERT_EQ(State.Start(Dir.File("full.wav"), Pcm16(), false), "");
    const auto block = Ramp(4410, 0); // 8820 bytes: straight to the file
    // The failure shows at a later write: the recording's threads find it while blocks keep coming.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (notices.Count(RecordWriteFailed) == 0 && std::chrono::steady_clock::now() < deadline)
        State.RecordEngineBlock(block.data(), 8820, false);
    for (int i = 0; i < 20; ++i) State.RecordEngineBlock(block.data(), 8820, false);
    EXPECT_FALSE(State.Stop());
    EXPECT_EQ(notices.Count(RecordWriteFailed), 1); // also after the blocks handed over last
    EXPECT_EQ(State.WriteError(), ENOSPC);
    // Every byte that fitted, and the header's length no more than that.
    const std::string bytes = ReadAll(Dir.File("full.wav"));
    ASSERT_EQ(bytes.size(), size_t(disk->FailAfter));
    uint32_t length;
    std::memcpy(&length, bytes.data() + 42, 4);
    EXPECT_EQ(length, bytes.size() - 46);
}

TEST_F(TRecordingStateTest, StartsThatCannotRunLeaveNothingOpen) {
    // A format the codecs cannot make from the source: no file.
    std::vector<uint8_t> strange = Pcm16();
    strange[0] = 0x77;
    const std::string file = Dir.File("never.wav");
    EXPECT_EQ(State.Start(file, strange, false), "Cannot start recording: ACM error occured.");
    EXPECT_FALSE(State.Running());
    EXPECT_FALSE(std::filesystem::exists(file));
    // A file that cannot be created: its error, and the next start works.
    const std::string failure = State.Start(Dir.File("missing/take.wav"), Pcm16(), false);
    EXPECT_EQ(failure.rfind("Cannot create file", 0), 0u) << failure;
    EXPECT_FALSE(State.Running());
    EXPECT_EQ(State.Start(file, Pcm16(), false), "");
    EXPECT_TRUE(State.Stop());
}
