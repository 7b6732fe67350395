/*
 * Checks TRiffStream against small RIFF files built in a temporary folder, so that positions and
 * sizes can be worked out by hand. The reading tests descend into chunks, which stay on Chunks
 * until Ascend removes the innermost one and moves past its data. The writing test nests
 * CreateChunk calls and compares the finished file with bytes built by the helpers. Order matters
 * throughout, since a search or an Ascend depends on the chunk that is open at that moment.
 */
#include "sequence/cmpRiffStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "tests/ExpectThrow.h"
#include "tests/SmfBytes.h"
#include "tests/TempFolder.h"

using namespace smf;

namespace {
class RiffStreamTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const Bytes& bytes) { return folder.Write(name, bytes); }
    Bytes Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    TempFolder folder;
    // Refers into folder, so folder has to be declared first and be constructed before this binds.
    const std::filesystem::path& dir = folder.Path;
};

// RMID with a 3-byte data chunk and a bank after it.
Bytes RmidFile() {
    return RiffForm("RIFF", "RMID",
                    Cat({RiffChunk("data", {0x4D, 0x54, 0x68}), RiffForm("RIFF", "sfbk", {1, 2})}));
}
} // namespace

TEST_F(RiffStreamTest, DescendsToTheMidiDataAndOnToTheBank) {
    TRiffStream riff(Write("song.rmi", RmidFile()), fmOpenRead);
    ASSERT_TRUE(riff.Descend("RMID", MMIO_FINDRIFF));
    EXPECT_EQ(riff.Position(), 12);
    // The size counts the form type and everything after it: 4 for "RMID", 12 for the data chunk
    // (8 header, 3 data, 1 pad) and 14 for the bank, but not the 8-byte header.
    EXPECT_EQ(riff.Chunks.back().CkInfo.cksize, 4u + 12 + 14);
    ASSERT_TRUE(riff.Descend("data", MMIO_FINDCHUNK));
    EXPECT_EQ(riff.Position(), 20);
    EXPECT_EQ(riff.Chunks.back().CkInfo.cksize, 3u);
    EXPECT_EQ(riff.Chunks.back().CkInfo.dwDataOffset, 20u);
    uint8_t first = 0;
    EXPECT_EQ(riff.Read(&first, 1), 1);
    EXPECT_EQ(first, 0x4D);
    riff.Ascend(); // past the pad byte
    EXPECT_EQ(riff.Position(), 24);
    ASSERT_EQ(riff.Chunks.size(), 1u);
    EXPECT_EQ(riff.Chunks[0].Name, "RMID");

    // A failed search goes back to byte 12, so the next one starts from the form's first chunk.
    EXPECT_FALSE(riff.Descend("DLS ", MMIO_FINDRIFF));
    EXPECT_EQ(riff.Position(), 12);
    EXPECT_EQ(riff.Chunks.size(), 1u);
    // The search skips the data chunk, finds the bank's header at byte 24 and stops after its 8
    // header bytes and 4 type bytes, at 36.
    ASSERT_TRUE(riff.Descend("sfbk", MMIO_FINDRIFF));
    EXPECT_EQ(riff.Position(), 36);
    EXPECT_EQ(riff.Chunks.back().CkInfo.cksize, 6u);
}

TEST_F(RiffStreamTest, AscendWithoutChunkDoesNothing) {
    TRiffStream riff(Write("a.rmi", RmidFile()), fmOpenRead);
    riff.Seek(5, soBeginning);
    riff.Ascend();
    EXPECT_EQ(riff.Position(), 5);
    // Chunk lengths that run past the file end the search without reading past it.
    TRiffStream broken(Write("b.rmi", Cat({Str("RIFF"), LE32(0xFFFFFFFF), Str("RMID")})), fmOpenRead);
    EXPECT_FALSE(broken.Descend("data", MMIO_FINDCHUNK));
    EXPECT_EQ(broken.Position(), 12);
}

TEST_F(RiffStreamTest, CreatedChunksGetTheirSizesAndPadOnAscend) {
    std::string path = (dir / "out.rmi").string();
    {
        // The inner scope destroys the stream before Contents reads the file back.
        TRiffStream riff(path, fmCreate);
        EXPECT_EQ(riff.CreateChunk("RMID", MMIO_CREATERIFF), 0);
        EXPECT_EQ(riff.CreateChunk("data", 0), 1);
        riff.WriteBuffer("abc", 3);
        riff.Ascend();
        // The result is the new chunk's index in Chunks. It is 1 again because Ascend has already
        // removed the data chunk.
        EXPECT_EQ(riff.CreateChunk("INFO", MMIO_CREATELIST), 1);
        EXPECT_EQ(riff.CreateChunk("INAM", 0), 2);
        riff.WriteBuffer("Tune", 4);
        // The three calls close INAM, INFO and RMID in that order, giving sizes 4, 16 and 40. The
        // pad byte after "abc" counts towards RMID but not towards the data chunk's own size of 3.
        riff.Ascend();
        riff.Ascend();
        riff.Ascend();
        EXPECT_TRUE(riff.Chunks.empty());
    }
    Bytes expected = RiffForm(
        "RIFF", "RMID",
        Cat({RiffChunk("data", Str("abc")), RiffForm("LIST", "INFO", RiffChunk("INAM", Str("Tune")))}));
    EXPECT_EQ(Contents(path), expected);
}

TEST_F(RiffStreamTest, OpenAndCreateFailuresNameTheFile) {
    std::string missing = (dir / "missing.rmi").string();
    EXPECT_THROW_MESSAGE(TRiffStream(missing, fmOpenRead), EFOpenError, "Unable to open " + missing);
    std::string nowhere = (dir / "no" / "such.rmi").string();
    EXPECT_THROW_MESSAGE(TRiffStream(nowhere, fmCreate), EFCreateError, "Unable to create " + nowhere);
    // A stream opened for reading cannot create a chunk.
    TRiffStream readOnly(Write("r.rmi", RmidFile()), fmOpenRead);
    EXPECT_THROW_MESSAGE(readOnly.CreateChunk("data", 0), ERiffStream, "Unable to create chunk data");
    EXPECT_TRUE(readOnly.Chunks.empty());
    EXPECT_EQ(readOnly.Seek(-100, soBeginning), -1);
}

TEST(RiffChunkInfo, NameGoesToIdOrType) {
    TRiffChunkInfo plain("fmt", MMIO_FINDCHUNK);
    // Names shorter than four characters are padded with spaces.
    EXPECT_EQ(plain.CkInfo.ckid, StringToFourCC("fmt "));
    EXPECT_EQ(plain.CkInfo.fccType, 0u);
    TRiffChunkInfo form("RMID", MMIO_FINDRIFF);
    EXPECT_EQ(form.CkInfo.ckid, 0u);
    EXPECT_EQ(form.CkInfo.fccType, StringToFourCC("RMID"));
    EXPECT_EQ(StringToFourCC("data"), 0x61746164u); // bytes in file order, no case change
}
