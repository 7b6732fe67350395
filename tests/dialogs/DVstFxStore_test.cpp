// VST settings files against a plug-in of the test's own: the bytes written, what loading takes
// and refuses, and that a refused or failed file leaves the plug-in and the old file alone.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "dialogs/DVstFxStore.h"
#include "platform/rtl/AtomicFile.h"
#include "tests/ExpectThrow.h"
#include "tests/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A plug-in held in memory. The getters hand out the fields, and the setters record what loading
// passed in and count their calls, so a test can tell a refused file from one that was partly
// applied. With ChunkBytes empty, as by default, saving makes an "FxBk" bank of programs; with
// bytes in it, saving makes an "FBCh" chunk bank.
struct TTestPlugin : TVstFxPlugin {
    Bytes ChunkBytes;
    // Kept apart from the sizes of Values, so that a test can let the counts and the data
    // disagree.
    int32_t Programs = 2, Params = 3;
    std::vector<std::vector<float>> Values = {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}};
    std::vector<std::string> Names = {"First", "A name far longer than the field holds"};
    int SetChunks = 0, SetPrograms = 0;
    // Separate from ChunkBytes: a loaded chunk does not overwrite the one that was saved, and the
    // two can be compared.
    Bytes ChunkSet;

    Bytes Chunk() override { return ChunkBytes; }
    int32_t ProgramCount() override { return Programs; }
    int32_t ParamCount() override { return Params; }
    std::string ProgramName(int32_t p) override { return Names[size_t(p)]; }
    std::vector<float> ProgramParams(int32_t p) override { return Values[size_t(p)]; }
    void SetChunk(const Bytes& chunk) override {
        ++SetChunks;
        ChunkSet = chunk;
    }
    // Stores the vector whole, whatever its size. Values needs an entry for p beforehand, because
    // the index is not checked.
    void SetProgramParams(int32_t p, const std::vector<float>& v) override {
        ++SetPrograms;
        Values[size_t(p)] = v;
    }
};

// The four bytes of the default ID differ from one another, so a swapped byte order shows up:
// big-endian gives 41 42 43 44, little-endian 44 43 42 41.
BASS_VST_INFO Info(uint32_t id = 0x41424344) {
    BASS_VST_INFO info{};
    info.uniqueID = id;
    info.effectVersion = 7;
    return info;
}

Bytes ReadAll(const std::string& path) {
    // A file that cannot be opened reads as an empty vector, so tests check the size before they
    // index into the result.
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const std::string& path, const Bytes& bytes) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller reads it. Existing content is replaced.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

uint32_t Big(const Bytes& b, size_t at) {
    // The first three bytes are widened before the shift; as plain int, a byte of 0x80 or more
    // shifted by 24 would not fit. The caller makes sure that at + 3 lies inside the vector.
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void PutBig(Bytes& b, size_t at, uint32_t v) {
    // The shifts run 24, 16, 8, 0, so the high byte lands at the lowest offset.
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// A bank head of the given kind and size for the ID 41424344.
Bytes Head(const char* kind, size_t size, uint32_t programs = 0) {
    // The fields not set below stay zero, among them the size at 4 and the number at 12. Banks
    // built this way still load, so loading does not depend on those two. The size must be at
    // least 28 for the last write to fit.
    Bytes b(size, 0);
    std::memcpy(&b[0], "CcnK", 4);
    std::memcpy(&b[8], kind, 4);
    PutBig(b, 16, 0x41424344);
    PutBig(b, 24, programs);
    return b;
}

TEST(VstSettingsFile, ChunkBankBytesAndTheRawFileOfTheSameId) {
    TempFolder dir;
    TTestPlugin plugin;
    plugin.ChunkBytes = {1, 2, 3, 4, 5};
    WriteVstSettingsFile(plugin, Info(), dir.File("a.fxb"));
    Bytes b = ReadAll(dir.File("a.fxb"));
    // A head of 160 bytes, whose last four hold the chunk length, and the 5 bytes of the chunk.
    ASSERT_EQ(b.size(), 165u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "CcnK");
    // The size field leaves out the magic and itself: 165 - 8 = 157.
    EXPECT_EQ(Big(b, 4), 5u + 152);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "FBCh");
    EXPECT_EQ(Big(b, 12), 2u);
    EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 20), (Bytes{0x41, 0x42, 0x43, 0x44}));
    EXPECT_EQ(Big(b, 20), 7u);
    EXPECT_EQ(Big(b, 24), 2u);
    EXPECT_EQ(Bytes(b.begin() + 28, b.begin() + 156), Bytes(128, 0));
    EXPECT_EQ(Big(b, 156), 5u);
    EXPECT_EQ(Bytes(b.begin() + 160, b.end()), plugin.ChunkBytes);
    EXPECT_EQ(ReadVstSettingsFile(plugin, Info(), dir.File("a.fxb")), TVstSettingsResult::Loaded);
    EXPECT_EQ(plugin.ChunkSet, plugin.ChunkBytes);

    // The raw chunk file holds the same ID little-endian in front of the chunk.
    WriteAll(dir.File("raw.bin"), {0x44, 0x43, 0x42, 0x41, 9, 8});
    EXPECT_EQ(ReadVstSettingsFile(plugin, Info(), dir.File("raw.bin")), TVstSettingsResult::Loaded);
    EXPECT_EQ(plugin.ChunkSet, (Bytes{9, 8}));
}

TEST(VstSettingsFile, ProgramBankHoldsExactlyTheHeadersCountAndLoadsBack) {
    TempFolder dir;
    TTestPlugin plugin;
    // One program gives more values than the plug-in's count: the header's count is written.
    plugin.Values[1].push_back(0.9f);
    WriteVstSettingsFile(plugin, Info(), dir.File("p.bin")); // the name does not make a raw file
    Bytes b = ReadAll(dir.File("p.bin"));
    // Each program takes a head of 56 bytes and 3 floats of 4, so 156 + 2 * 68 = 292. Had the
    // extra value been written, it would be 296.
    ASSERT_EQ(b.size(), 156u + 2 * (56 + 3 * 4));
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "FxBk");
    // Again the file without its first 8 bytes: 112 + 24 + 148 = 284 = 292 - 8.
    EXPECT_EQ(Big(b, 4), 2u * 56 + 2 * 3 * 4 + 148);
    EXPECT_EQ(Big(b, 12), 1u);
    // The second program starts at 224, after the bank head and the 68 bytes of the first.
    const size_t second = 156 + 56 + 12;
    EXPECT_EQ(std::string(b.begin() + long(second) + 8, b.begin() + long(second) + 12), "FxCk");
    EXPECT_EQ(Big(b, second + 4), 3u * 4 + 48);
    EXPECT_EQ(Big(b, second + 24), 3u);
    // 27 bytes of the name, then zeros.
    EXPECT_EQ(std::string(b.begin() + long(second) + 28, b.begin() + long(second) + 55),
              "A name far longer than the ");
    EXPECT_EQ(b[second + 55], 0);
    float v;
    uint32_t bits = Big(b, second + 56);
    // Big gives the value as an integer in the machine's own order, so copying its bits yields the
    // float on any host.
    std::memcpy(&v, &bits, 4);
    EXPECT_FLOAT_EQ(v, 0.4f);

    TTestPlugin fresh;
    fresh.Values = {{0, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(ReadVstSettingsFile(fresh, Info(), dir.File("p.bin")), TVstSettingsResult::Loaded);
    // Exact comparison is right here, as the floats travel as bit patterns. The 0.9 is absent
    // because it was not written.
    EXPECT_EQ(fresh.Values, (std::vector<std::vector<float>>{{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}}));
}

// A bank as another host writes it, by hand: 3 programs of 10 values, each 0x3F800000 big-endian.
TEST(VstSettingsFile, AProgramBankOfThreeByTenReachesEveryProgram) {
    TempFolder dir;
    Bytes bank = Head("FxBk", 156, 3);
    for (int p = 0; p < 3; ++p) {
        Bytes program(56, 0);
        std::memcpy(&program[0], "CcnK", 4);
        std::memcpy(&program[8], "FxCk", 4);
        // Only the two marks and the value count are filled in. The program's own size and ID stay
        // zero, and the bank must load all the same.
        PutBig(program, 24, 10);
        for (int i = 0; i < 10; ++i) program.insert(program.end(), {0x3F, 0x80, 0x00, 0x00});
        bank.insert(bank.end(), program.begin(), program.end());
    }
    WriteAll(dir.File("three.fxb"), bank);
    TTestPlugin plugin;
    plugin.Programs = 3;
    plugin.Params = 10;
    // SetProgramParams assigns by index, so the three entries must exist before loading.
    plugin.Values.assign(3, {});
    EXPECT_EQ(ReadVstSettingsFile(plugin, Info(), dir.File("three.fxb")), TVstSettingsResult::Loaded);
    EXPECT_EQ(plugin.SetPrograms, 3);
    EXPECT_EQ(plugin.Values, std::vector<std::vector<float>>(3, std::vector<float>(10, 1.0f)));
}

TEST(VstSettingsFile, SavesThatCannotBeLoadedAreRefusedAndKeepTheOldFile) {
    TempFolder dir;
    const std::string path = dir.File("keep.fxb");
    WriteAll(path, {1, 2, 3});
    TTestPlugin none;
    none.Programs = 0;
    EXPECT_THROW(WriteVstSettingsFile(none, Info(), path), EVstFxStore);
    TTestPlugin few;
    // Program 0 now gives 2 values against a count of 3. Too many values are cut to the count, as
    // in the program bank test, but too few cannot fill the file and are refused.
    few.Values[0].pop_back();
    EXPECT_THROW(WriteVstSettingsFile(few, Info(), path), EVstFxStore);
    // A write that fails at the last moment.
    TTestPlugin good;
    // The hook is a global, so it has to be reset below or later saves in this process would fail
    // too.
    AtomicWriteBeforeRename = [](const std::string&) { throw EFCreateError("Cannot create file"); };
    EXPECT_THROW(WriteVstSettingsFile(good, Info(), path), EFCreateError);
    AtomicWriteBeforeRename = nullptr;
    EXPECT_EQ(ReadAll(path), (Bytes{1, 2, 3}));
}

TEST(VstSettingsFile, WhatLoadingTakesRefusesAndIgnores) {
    TempFolder dir;
    // The ID matches, but nothing follows the head. A chunk bank has to be longer than 160 bytes
    // to be taken.
    Bytes chunk160 = Head("FBCh", 160);
    // 166 - 160 leaves 6 bytes of chunk, and that is the size expected below, not the 1000 of the
    // length field.
    Bytes lying = Head("FBCh", 166);
    PutBig(lying, 156, 1000); // the length field disagrees with the file
    // Long enough to hold a chunk, so the ID alone decides.
    Bytes otherId = Head("FBCh", 170);
    PutBig(otherId, 16, 0x11111111);
    Bytes single = Head("FxCk", 200);
    struct Case {
        const char* Name;
        Bytes File;
        TVstSettingsResult Result;
        size_t ChunkSize;
    } cases[] = {
        {"160 bytes, even an empty chunk bank", chunk160, TVstSettingsResult::WrongPlugin, 0},
        {"another plug-in's bank", otherId, TVstSettingsResult::WrongPlugin, 0},
        {"chunk length field ignored", lying, TVstSettingsResult::Loaded, 6},
        {"a single program", single, TVstSettingsResult::Ignored, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteAll(dir.File("f"), c.File);
        TTestPlugin plugin;
        EXPECT_EQ(ReadVstSettingsFile(plugin, Info(), dir.File("f")), c.Result);
        EXPECT_EQ(plugin.SetChunks, c.Result == TVstSettingsResult::Loaded ? 1 : 0);
        EXPECT_EQ(plugin.ChunkSet.size(), c.ChunkSize);
    }
}

TEST(VstSettingsFile, BanksThatDoNotHoldWhatTheySayChangeNothing) {
    TempFolder dir;
    TTestPlugin writer;
    WriteVstSettingsFile(writer, Info(), dir.File("good.fxb"));
    const Bytes good = ReadAll(dir.File("good.fxb"));
    // Cuts the last value of the second program while both heads still promise it.
    Bytes truncated(good.begin(), good.end() - 4);
    Bytes tooManyPrograms = good;
    PutBig(tooManyPrograms, 24, 3);
    Bytes hugePrograms = good;
    // Times the size of a program this overflows 32 bits, so a careless length check could pass.
    PutBig(hugePrograms, 24, 0x7FFFFFFF);
    Bytes tooManyValues = good;
    // The value count of the second program, at offset 248. The first program is intact, so an
    // unchanged plug-in proves that the whole bank is checked before any program is set.
    PutBig(tooManyValues, 156 + 56 + 12 + 24, 4);
    Bytes hugeValues = good;
    // Read as a signed number this count is -1, which a check against the upper limit alone would
    // let through.
    PutBig(hugeValues, 156 + 24, 0xFFFFFFFF);
    for (const auto& [name, file] : {std::pair{"truncated", truncated},
                                     {"programs the plug-in lacks", tooManyPrograms},
                                     {"huge program count", hugePrograms},
                                     {"values the plug-in lacks", tooManyValues},
                                     {"huge value count", hugeValues}}) {
        SCOPED_TRACE(name);
        WriteAll(dir.File("bad.fxb"), file);
        TTestPlugin plugin;
        EXPECT_ANY_THROW(ReadVstSettingsFile(plugin, Info(), dir.File("bad.fxb")));
        EXPECT_EQ(plugin.SetPrograms, 0);
        std::vector<std::string> warnings;
        // Unlike ReadVstSettingsFile, this call reports by its return value and one message
        // instead of throwing. Slot 2 counts from zero, hence "Plugin 3" in the text.
        EXPECT_FALSE(LoadVstSettingsFile(plugin, Info(), dir.File("bad.fxb"), 2,
                                         [&](const std::string& t) { warnings.push_back(t); }));
        EXPECT_EQ(warnings, std::vector<std::string>{"Cannot load VST Plugin 3 settings!"});
    }
}

TEST(VstSettingsFile, MessagesNameTheInstrumentOrTheSlot) {
    // -1 stands for the instrument, and slots from 0 are shown one higher. The folder is cut from
    // the file name.
    EXPECT_EQ(VstWrongPluginText(-1, "/a/b/x.fxb"), "The settings file x.fxb is not for this VSTi Plugin!");
    EXPECT_EQ(VstWrongPluginText(7, "/a/b/x.fxb"), "The settings file x.fxb is not for VST Plugin 8 !");
    EXPECT_EQ(VstSaveFailedText(-1), "Cannot save VSTi Plugin settings!");
    EXPECT_EQ(VstSaveFailedText(0), "Cannot save VST Plugin 1 settings!");
    EXPECT_EQ(VstLoadFailedText(-1), "Cannot load VSTi Plugin settings!");
}

} // namespace
