/*
 * Checks the built-in GM SysEx data against its layout and the name tables. Messages cuts a stream
 * into addresses and data and tests framing and checksum on the way; the tests then pick messages
 * by position. In the set-up stream these are 64 timbres, 32 equal blocks, the system area, 8
 * parts, 4 pieces of the patch map and 2 of the drum set, 111 in all. A message added or moved in
 * the stream shifts the indexes used here.
 */
#include "plugin/GmSysEx.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct TDt1 {
    // The bytes sit 8 bits apart but count only to 127 each. 256 data bytes from 03 01 10
    // therefore end just before 03 03 10, which is why full messages lie 0x200 apart.
    uint32_t Address; // three 7-bit bytes as written
    std::vector<uint8_t> Data;
};

// The stream's messages; every one must be a complete DT1 to the MT-32 with a right checksum.
std::vector<TDt1> Messages(const TSysExResource& stream) {
    std::vector<TDt1> out;
    size_t at = 0;
    while (at < stream.Size) {
        const uint8_t* m = stream.Data + at;
        size_t end = at;
        while (end < stream.Size && stream.Data[end] != 0xF7) ++end;
        EXPECT_LT(end, stream.Size) << "unterminated at " << at;
        // Counts both the F0 and the F7. The least is 10: five header bytes, three of address, the
        // checksum and the F7, with no data.
        const size_t n = end - at + 1;
        EXPECT_GE(n, 10u);
        EXPECT_EQ(std::vector<uint8_t>(m, m + 5), (std::vector<uint8_t>{0xF0, 0x41, 0x10, 0x16, 0x12})) << at;
        unsigned sum = 0;
        // The sum runs over address and data only, and the checksum fills it up to a multiple of
        // 128. Address 10 00 00 with the single data byte 01 sums to 17, so its checksum is 111.
        for (size_t i = 5; i < n - 2; ++i) sum += m[i];
        EXPECT_EQ((sum + m[n - 2]) % 128, 0u) << "checksum at " << at;
        out.push_back(
            {uint32_t(m[5]) << 16 | uint32_t(m[6]) << 8 | m[7], std::vector<uint8_t>(m + 8, m + n - 2)});
        // The next message must start right behind the F7; a stray byte in between fails the
        // header check.
        at = end + 1;
    }
    return out;
}

// Folds case and drops blanks, so that "MusicBox  " and "Music Box" compare equal. The cast is
// needed because tolower is undefined for negative char values.
std::string Key(const char* name) {
    std::string out;
    for (const char* p = name; *p != 0; ++p)
        if (*p != ' ') out += char(std::tolower(uint8_t(*p)));
    return out;
}

TEST(GmSysEx, TheSetUpStreamHasItsMessagesAddressesAndSystemArea) {
    ASSERT_EQ(GmSetupStream.Size, 27211u);
    const std::vector<TDt1> m = Messages(GmSetupStream);
    ASSERT_EQ(m.size(), 111u);
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(m[i].Address, 0x080000u + 0x200u * i) << i;
        ASSERT_EQ(m[i].Data.size(), 256u);
        // A timbre starts with its name in ten characters; adding ten blanks and cutting at ten
        // pads short names and trims long ones.
        EXPECT_EQ(std::string(m[i].Data.begin(), m[i].Data.begin() + 10),
                  (std::string(GmTimbreNames[i]) + "          ").substr(0, 10));
    }
    EXPECT_EQ(std::string(m[1].Data.begin(), m[1].Data.begin() + 10), "MusicBox  ");
    // All 32 messages carry the same data, and each is one 128-byte block twice over: 64 equal
    // blocks.
    for (size_t i = 64; i < 96; ++i) {
        EXPECT_EQ(m[i].Address, 0x060000u + 0x200u * (i - 64));
        EXPECT_EQ(m[i].Data, m[64].Data);
        EXPECT_TRUE(std::equal(m[i].Data.begin(), m[i].Data.begin() + 128, m[i].Data.begin() + 128));
    }
    EXPECT_EQ(m[96].Address, 0x100000u);
    const std::vector<uint8_t> system = {0x4A, 2,    3,    4,    8,    4,    4,    3,    3,    3,    3,
                                         2,    2,    0,    1,    2,    3,    4,    5,    6,    7,    9,
                                         0x64, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F};
    EXPECT_EQ(m[96].Data, system);
    // From byte 13 on stand the parts' channels, counted from 0: 0 to 7, then 9 for the rhythm
    // part.
    EXPECT_TRUE(std::equal(std::begin(GmPartChannels), std::end(GmPartChannels), m[96].Data.begin() + 13))
        << "the map the plug-in routes by right after a GM reset";
    for (size_t part = 0; part < 8; ++part) {
        EXPECT_EQ(m[97 + part].Address, 0x030000u + 0x10u * part);
        EXPECT_EQ(m[97 + part].Data,
                  (std::vector<uint8_t>{0, 0, 0x18, 0x32, 2, 0, 1, 0, 0x50, 7, 0, 0x7F, 0, 0, 0, 0}));
    }
    // Four messages of 256 bytes make 1024, or 8 bytes for each of the 128 programs.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(m[105 + i].Address, 0x050000u + 0x200u * i);
    EXPECT_EQ(m[109].Address, 0x030110u);
    EXPECT_EQ(m[110].Address, 0x030310u);
    EXPECT_EQ(m[110].Data.size(), 84u);
    // Its drum set is the standard one.
    EXPECT_EQ(std::memcmp(GmSetupStream.Data + GmSetupStream.Size - 360, DrumSetStandard.Data, 360), 0);
}

TEST(GmSysEx, DrumSetsAndChannelMapsAreCompleteMessages) {
    for (const TSysExResource* set : {&DrumSetOrchestra, &DrumSetStandard, &DrumSetSfx}) {
        // Two messages with 10 bytes of framing each: 266 + 94 = 360.
        ASSERT_EQ(set->Size, 360u);
        const std::vector<TDt1> m = Messages(*set);
        ASSERT_EQ(m.size(), 2u);
        EXPECT_EQ(m[0].Address, 0x030110u);
        EXPECT_EQ(m[0].Data.size(), 256u);
        EXPECT_EQ(m[1].Address, 0x030310u);
        EXPECT_EQ(m[1].Data.size(), 84u);
    }
    EXPECT_NE(std::memcmp(DrumSetOrchestra.Data, DrumSetSfx.Data, 360), 0);
    // Called for the checks inside Messages alone. The length 19 is 10 bytes of framing and 9
    // channels.
    Messages({AssignSynth2ChannelsGMSysEx, 19});
    Messages({AssignSynth2ChannelsMT32SysEx, 19});
    for (const TRhythmChannelAssignment& a : RhythmChannelAssignments) {
        const std::vector<TDt1> m = Messages({a.Message, 19});
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].Data[8], a.Channel) << "the rhythm part's channel";
    }
}

TEST(GmSysEx, ThePatchMapPlaysWhatTheNameTableSays) {
    const std::vector<TDt1> m = Messages(GmSetupStream);
    std::vector<uint8_t> map;
    for (size_t i = 105; i < 109; ++i) map.insert(map.end(), m[i].Data.begin(), m[i].Data.end());
    ASSERT_EQ(map.size(), 1024u);
    for (size_t p = 0; p < 128; ++p) {
        const uint8_t* e = map.data() + 8 * p;
        EXPECT_EQ(std::vector<uint8_t>(e + 2, e + 8), (std::vector<uint8_t>{0x18, 0x32, 2, 0, 1, 0}));
        ASSERT_LE(e[0], 2) << p;
        // Byte 0 picks the group and byte 1 the tone in it. Groups 0 and 1 are the halves of the
        // MT-32 table, so {1, 5} would be entry 69; group 2 is the timbres the stream itself
        // loads. Program 11 has {2, 1}, the second of those, MusicBox.
        const char* played = e[0] < 2 ? Mt32PatchNames[e[0] * 64 + e[1]] : GmTimbreNames[e[1]];
        EXPECT_EQ(Key(played), Key(GmPatchNames[p])) << "program " << p + 1;
    }
    // Programs 1, 4, 11 and 26 (1-based).
    const std::vector<std::pair<size_t, std::pair<int, int>>> examples = {
        {0, {0, 0}}, {3, {0, 7}}, {10, {2, 1}}, {25, {0, 60}}};
    for (const auto& [p, tone] : examples) {
        EXPECT_EQ(map[8 * p], tone.first) << p;
        EXPECT_EQ(map[8 * p + 1], tone.second) << p;
    }
}

} // namespace
