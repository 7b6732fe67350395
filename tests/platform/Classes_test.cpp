/*
 * Pins down the streams at their edges: reads that run past the end, a round trip through a file,
 * and opens that have to fail.
 */
#include "platform/rtl/Classes.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

#include "tests/ExpectThrow.h"
#include "tests/TempFolder.h"

TEST(Streams, MemoryStreamReadsWritesAndFailsShortReads) {
    TMemoryStream m;
    m.WriteBuffer("abcdef", 6);
    EXPECT_EQ(m.Size(), 6);
    m.SetPosition(4);
    char buf[4] = {};
    // Two bytes remain after position 4 of 6. Read returns that count, while ReadBuffer treats
    // anything short of the request as an error.
    EXPECT_EQ(m.Read(buf, 4), 2);
    m.SetPosition(4);
    EXPECT_THROW_MESSAGE(m.ReadBuffer(buf, 3), EReadError, "Stream read error");
    // A position past the end is accepted, and reading there gives 0 bytes.
    m.SetPosition(100);
    EXPECT_EQ(m.Read(buf, 1), 0);
}

TEST(Streams, FileStreamRoundTripAndOpenErrors) {
    TempFolder folder;
    const std::filesystem::path& dir = folder.Path;
    std::string name = (dir / "a.bin").string();
    {
        TMemoryStream m;
        m.WriteBuffer("xyz", 3);
        m.SaveToFile(name);
    }
    TMemoryStream back;
    back.LoadFromFile(name);
    ASSERT_EQ(back.Size(), 3);
    EXPECT_EQ(back.Memory()[2], 'z');

    EXPECT_THROW(TFileStream((dir / "missing").string(), fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(dir.string(), fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream((dir / "no" / "such").string(), fmCreate), EFCreateError);
}
