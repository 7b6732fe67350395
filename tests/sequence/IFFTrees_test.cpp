/*
 * Checks ParseIFF, FindNodes, CountNodes and IsChunkId on chunk files built in memory. Parse hands
 * the whole buffer to ParseIFF as one region and returns the flat list of its top-level chunks. To
 * go one level deeper, a test calls ParseIFF again with a container's DataOffs and Size, because
 * those offsets count from the start of the buffer and not from the parent.
 */
#include "sequence/IFFTrees.h"

#include <gtest/gtest.h>

#include "tests/SmfBytes.h"

using namespace smf;

namespace {
IFFNodes Parse(const std::string& mode, const Bytes& data) {
    IFFNodes nodes;
    ParseIFF(mode, data.data(), data.size(), 0, int64_t(data.size()), nodes);
    return nodes;
}
} // namespace

TEST(IFFTrees, PadByteFollowsTheMode) {
    Bytes padded = Cat({RiffChunk("fmt ", {1, 2, 3, 4, 5}), RiffChunk("data", {9, 9})});
    IFFNodes riff = Parse("RIFF", padded);
    ASSERT_EQ(riff.size(), 2u);
    // Eight header bytes, five data bytes and one pad byte make 14, so the data of the second
    // chunk begins at 14 + 8 = 22. Size still reports the unpadded 5.
    EXPECT_EQ(riff[1].Offs - riff[0].Offs, 14u);
    EXPECT_EQ(riff[0].Size, 5);
    EXPECT_EQ(riff[1].DataOffs, 22);

    Bytes unpadded = Cat({Str("fmt "), LE32(5), {1, 2, 3, 4, 5}, RiffChunk("data", {9, 9})});
    IFFNodes oriff = Parse("ORIFF", unpadded);
    ASSERT_EQ(oriff.size(), 2u);
    EXPECT_EQ(oriff[1].Offs - oriff[0].Offs, 13u);
    EXPECT_EQ(oriff[1].Name, "data");
}

TEST(IFFTrees, ContainersKeepTheirBodyForAnotherParse) {
    Bytes data = Cat({IffForm("FORM", "XMID", Cat({IffChunk("TIMB", {1, 2}), IffChunk("EVNT", {3})})),
                      IffChunk("AFTR", {})});
    IFFNodes top = Parse("IFF", data);
    ASSERT_EQ(top.size(), 2u); // inner chunks are not listed
    EXPECT_EQ(top[0].Name, "FORM");
    EXPECT_EQ(top[0].Sub, "XMID");
    EXPECT_EQ(top[0].DataOffs, 12);
    EXPECT_EQ(top[0].Size, 10 + 10);
    EXPECT_EQ(top[1].Name, "AFTR");

    IFFNodes inner;
    // TIMB takes 8 + 2 bytes from offset 12, which puts EVNT at 22 and its data at 30. Offsets
    // stay absolute although the region starts inside FORM.
    ASSERT_EQ(ParseIFF("IFF", data.data(), data.size(), top[0].DataOffs, top[0].Size, inner), 2);
    EXPECT_EQ(inner[1].Name, "EVNT");
    EXPECT_EQ(inner[1].Offs, 22u);
    EXPECT_EQ(inner[1].DataOffs, 30);
    EXPECT_TRUE(inner[1].Sub.empty());
    // The mode decides the containers: RIFF knows no FORM.
    EXPECT_TRUE(Parse("RIFF", RiffForm("FORM", "XMID", {})).at(0).Sub.empty());
    EXPECT_EQ(Parse("IFF", IffForm("CAT3", "XMID", {})).at(0).Sub, "XMID");
    EXPECT_EQ(Parse("RIFF", RiffForm("LIST", "INFO", {})).at(0).Sub, "INFO");
}

TEST(IFFTrees, ShortContainerIsAPlainChunk) {
    // A body of two bytes cannot hold the four-byte type, so the data offset stays at 8 instead of
    // moving on to 12.
    IFFNodes nodes = Parse("IFF", Cat({Str("FORM"), BE32(2), {'X', 'M'}}));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_TRUE(nodes[0].Sub.empty());
    EXPECT_EQ(nodes[0].Size, 2);
    EXPECT_EQ(nodes[0].DataOffs, 8);
}

TEST(IFFTrees, LengthPastTheRegionIsListedAndEndsTheParse) {
    IFFNodes nodes = Parse("IFF", Cat({IffChunk("AAAA", {1, 2}), Str("BBBB"), BE32(1000), {7, 7}}));
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].Size, 1000);
    // An id with a control character ends the list before it.
    EXPECT_EQ(Parse("IFF", Cat({IffChunk("AAAA", {}), Str("BB\tB"), BE32(0)})).size(), 1u);
}

TEST(IFFTrees, HugeLengthsNeitherWrapNorReadOutside) {
    // A 32-bit position would wrap back to the first chunk and parse forever.
    Bytes wrap = Cat({IffChunk("AAAA", {}), Str("BBBB"), BE32(0xFFFFFFF0), Str("CCCC"), BE32(0)});
    // The data of BBBB starts at 16, and 16 + 0xFFFFFFF0 is exactly 2^32, which is 0 when cut to
    // 32 bits.
    IFFNodes nodes = Parse("IFF", wrap);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].Size, 0xFFFFFFF0LL);
    IFFNodes riff = Parse("RIFF", Cat({Str("RIFF"), LE32(0xFFFFFFFF), Str("MIDS"), RiffChunk("data", {})}));
    ASSERT_EQ(riff.size(), 1u);
    // The four type bytes are taken off the declared length: 0xFFFFFFFF - 4, held in 64 bits so
    // that it stays positive.
    EXPECT_EQ(riff[0].Size, 0xFFFFFFFBLL);

    // A container that claims more than the file: its body is parsed only as far as the data goes.
    Bytes shortFile = Cat({Str("FORM"), BE32(1000), Str("XMID"), IffChunk("EVNT", {1, 2})});
    IFFNodes top = Parse("IFF", shortFile), inner;
    ASSERT_EQ(ParseIFF("IFF", shortFile.data(), shortFile.size(), top[0].DataOffs, top[0].Size, inner), 1);
    EXPECT_EQ(inner[0].Name, "EVNT");
    // A region that starts past the data, or at a negative offset, holds nothing.
    EXPECT_EQ(ParseIFF("IFF", shortFile.data(), shortFile.size(), 5000, 10, inner), 0);
    EXPECT_EQ(ParseIFF("IFF", shortFile.data(), shortFile.size(), -4, 10, inner), 0);
    // The list still held EVNT from the parse above, so a region that holds nothing must also
    // clear old results.
    EXPECT_TRUE(inner.empty());
}

TEST(IFFTrees, HeaderCutByTheRegionReadsZeros) {
    IFFNodes nodes = Parse("IFF", Cat({Str("AAAA"), {0, 0}}));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].Size, 0);
}

TEST(IFFTrees, FindAndCountByIdAndType) {
    IFFNodes nodes = Parse("IFF", Cat({IffForm("FORM", "XDIR", {}), IffForm("FORM", "XMID", {}),
                                       IffChunk("FORM", {1}), IffForm("CAT ", "XMID", {})}));
    IFFNodes found;
    // An empty type matches any node with the id, including the one-byte FORM that has no type at
    // all.
    EXPECT_EQ(FindNodes(nodes, found, "FORM", ""), 3);
    EXPECT_EQ(found[2].Size, 1);
    EXPECT_EQ(FindNodes(nodes, found, "FORM", "XMID"), 1);
    EXPECT_EQ(found[0].Offs, 12u);
    EXPECT_EQ(CountNodes(nodes, "CAT ", "XMID"), 1);
    EXPECT_EQ(CountNodes(nodes, "CAT ", "XDIR"), 0);
    EXPECT_EQ(CountNodes(nodes, "form", ""), 0);
}

TEST(IFFTrees, ChunkIds) {
    // The NUL case needs an explicit length, or the string would end at "AB". The literals with
    // \x7F and \x80 are split because D is a hex digit and would be read as part of the escape.
    struct Case {
        std::string id;
        bool ok;
    } cases[] = {{"FORM", true},
                 {"CAT ", true},
                 {" ~~ ", true},
                 {"FOR", false},
                 {"FORMS", false},
                 {std::string("AB\0D", 4), false},
                 {"AB\x7F"
                  "D",
                  false},
                 {"AB\x80"
                  "D",
                  false}};
    for (const Case& c : cases) EXPECT_EQ(IsChunkId(c.id), c.ok) << c.id;
}
