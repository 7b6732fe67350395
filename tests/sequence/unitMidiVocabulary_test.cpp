/*
 * Checks the MIDI helpers against fixed examples: numbers with their variable-length byte forms,
 * and pairs of controller number and value that do or do not mark a loop's start.
 */
#include "sequence/unitMidiVocabulary.h"

#include <gtest/gtest.h>

#include <vector>

TEST(MidiVocabulary, VariableLengthNumbers) {
    const struct {
        uint32_t value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x81, 0x00}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    // 0x80 is 1 * 128 + 0, so it splits into the seven-bit groups 1 and 0; the top bit marks that
    // more bytes follow, giving 0x81, 0x00.
    for (const auto& c : cases) {
        uint8_t out[MaxVarLenBytes];
        size_t n = EncodeVarLen(c.value, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.value;
    }
}

TEST(MidiVocabulary, LoopStartControllers) {
    EXPECT_TRUE(IsLoopStartController(2, 0));
    EXPECT_FALSE(IsLoopStartController(2, 1));
    EXPECT_TRUE(IsLoopStartController(111, 0));
    EXPECT_FALSE(IsLoopStartController(111, 5));
    EXPECT_TRUE(IsLoopStartController(116, 9));
    EXPECT_TRUE(IsLoopStartController(118, 0));
    EXPECT_FALSE(IsLoopStartController(117, 0)); // the loop's end
    EXPECT_FALSE(IsLoopStartController(7, 0));
}
