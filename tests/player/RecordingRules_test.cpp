// The recorder's rules without a window: the files' names and the float samples in 16 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/RecordingRules.h"
#include "tests/TempFolder.h"

TEST(RecordingNames, ExtensionsSongNamesAndPerChannelNames) {
    EXPECT_EQ(ChangeFileExt("/a.b/take", ".wav"), "/a.b/take.wav"); // a dot in a folder is no extension
    EXPECT_EQ(ChangeFileExt("/a/take.mp3", ".wav"), "/a/take.wav");
    EXPECT_EQ(ExtractFileExt("/a.b/take"), "");
    // The folder comes from the recording's name and the stem from the song; the extension becomes
    // .mp3 even where the old take was a .wav.
    EXPECT_EQ(SongRecordingName("/rec/old take.wav", "/songs/Blue Moon.mid"), "/rec/Blue Moon.mp3");
    EXPECT_EQ(SongRecordingName("", "/songs/x.kar"), "x.mp3");
    // The channel goes before the extension, padded to two digits.
    EXPECT_EQ(PerChannelFileName("/rec/take.wav", 1), "/rec/take_Ch01.wav");
    EXPECT_EQ(PerChannelFileName("/rec/take.mp3", 10), "/rec/take_Ch10.mp3");
    EXPECT_EQ(PerChannelFileName("/rec/take", 16), "/rec/take_Ch16");
}

TEST(RecordingNames, ATakenNameGetsTheFirstFreeNumber) {
    TempFolder dir;
    const std::string take = dir.File("take.wav");
    EXPECT_EQ(FreeFileName(take), take);
    dir.Write("take.wav", std::string("x"));
    // The taken name counts as the first, so numbering starts at 2. The files must really be
    // written, since each answer depends on what the folder holds by then.
    EXPECT_EQ(FreeFileName(take), dir.File("take (2).wav"));
    dir.Write("take (2).wav", std::string("x"));
    EXPECT_EQ(FreeFileName(take), dir.File("take (3).wav"));
}

TEST(RecordModes, TagsAndTheirVariables) {
    for (int tag : {0, 1, 2}) EXPECT_EQ(RecordModeTag(RecordModeOfTag(tag)), tag);
    EXPECT_FALSE(RecordModeOfTag(0).FileRecordMode);
    EXPECT_TRUE(RecordModeOfTag(1).FileRecordMode);
    EXPECT_FALSE(RecordModeOfTag(1).BatchFileRecordMode);
    EXPECT_TRUE(RecordModeOfTag(2).BatchFileRecordMode);
}

TEST(FloatSamples, ScaledRoundedAndClamped) {
    // The scale is 32767, so -1.0 gives -32767 and only samples below that reach -32768. NaN needs
    // its own result because converting it to an integer is undefined.
    const std::pair<float, int16_t> cases[] = {
        {1.5f, 32767},   {1.0f, 32767}, {-1.0f, -32767},   {-1.2f, -32768},
        {0.0f, 0},       {0.5f, 16384}, // 16383.5: ties to even
        {-0.5f, -16384}, {NAN, 0},      {INFINITY, 32767}, {-INFINITY, -32768},
    };
    for (auto [sample, expected] : cases) EXPECT_EQ(FloatSampleTo16(sample), expected) << sample;
    // In place, as the capture converts its buffer.
    float block[4] = {1.5f, -1.2f, 0.25f, -0.25f};
    // Source and target may be the same memory because each result is half as wide as its sample:
    // result i starts at byte 2i, sample i at byte 4i, so writing forwards never overtakes
    // reading. The four results fill the first 8 of the 16 bytes, and memcpy fetches them without
    // reading floats through an integer pointer.
    FloatSamplesTo16(block, block, 4);
    int16_t out[4];
    std::memcpy(out, block, sizeof out);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    EXPECT_EQ(out[2], 8192); // 8191.75
    EXPECT_EQ(out[3], -8192);
}
