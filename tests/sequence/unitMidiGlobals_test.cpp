/*
 * Pins down the byte layout of the event record and the edge cases of the helpers, tables, default
 * settings and small containers that go with it. Most tests are tables of inputs and expected
 * results, and they cover empty, overflowing and out-of-range values. The settings are globals
 * shared by the tests in a process, so a test that changes one must put it back, or the results of
 * others may depend on run order.
 */
#include "sequence/unitMidiGlobals.h"

#include <gtest/gtest.h>

#include "sequence/cmpInstrument.h"
#include "tests/ExpectThrow.h"

TEST(EventRecord, LayoutIsPackedAndThePointerUnaligned) {
    alignas(8) uint8_t raw[2 * sizeof(TMidiEventData)] = {};
    auto* events = reinterpret_cast<TMidiEventData*>(raw);
    // A record is 15 bytes with no padding: 4 before Len, 2 for Len, 1 for the status and 8 for
    // the pointer, which assumes a 64-bit build.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&events[1]) - raw, 15);
    EXPECT_EQ(offsetof(TMidiEventData, Len), 4u);
    EXPECT_EQ(offsetof(TMidiEventData, Event), 6u);

    // The pointer of the second record starts at byte 22: never 8-aligned.
    uint8_t block[3] = {0x03, 'a', 'b'};
    events[1].Event.Status = 0xFF;
    events[1].Event.SetData(block);
    EXPECT_EQ(events[1].Event.Data(), block);
    uint8_t* stored;
    // Copied bytewise because a direct load through a misaligned pointer is undefined behaviour.
    // The offset is 15 for the first record plus 7 for the fields before the pointer.
    std::memcpy(&stored, raw + 15 + 7, sizeof stored);
    EXPECT_EQ(stored, block);

    events[0].Event.Status = 0x90;
    events[0].Event.Data1 = 60;
    events[0].Event.Data2 = 100;
    EXPECT_EQ(raw[6], 0x90);
    // Data1 and Data2 occupy the first two bytes of the pointer's storage, so a record holds
    // either short data or a block, and writing one overwrites the other.
    EXPECT_EQ(raw[7], 60);
    EXPECT_EQ(raw[8], 100);
}

TEST(EventRecord, StatusDataLengthAndOwnership) {
    const struct {
        uint8_t status;
        int length;
    } cases[] = {
        {0x80, 2}, {0x9F, 2}, {0xA0, 2}, {0xB5, 2}, {0xC0, 1},
        {0xDF, 1}, {0xE0, 2}, {0xF0, 0}, {0xFF, 0}, {0x00, 0},
    };
    // For channel messages the high nibble decides: 0xC0 to 0xDF carry one data byte, the others
    // two. System statuses and values below 0x80 give 0.
    for (const auto& c : cases) EXPECT_EQ(StatusDataLength(c.status), c.length) << int(c.status);

    TMidiEventData e{};
    e.Len = 1;
    for (uint8_t s : {0xF0, 0xF7, 0xFF}) {
        e.Event.Status = s;
        EXPECT_TRUE(OwnsBlock(e));
    }
    for (uint8_t s : {0x90, 0xF1, 0xF8}) {
        e.Event.Status = s;
        EXPECT_FALSE(OwnsBlock(e));
    }
    // The status alone is not enough: with a zero length there is no block to own.
    e.Event.Status = 0xFF;
    e.Len = 0;
    EXPECT_FALSE(OwnsBlock(e));
}

TEST(Helpers, HexAndPositions) {
    EXPECT_EQ(ByteToHex(10), "0A");
    EXPECT_EQ(ByteToHex(255), "FF");
    EXPECT_EQ(ByteToHex(0), "00");
    const struct {
        const char* text;
        uint8_t value;
    } hex[] = {
        {"1ff", 255},      {"zz", 0},        {"", 0},   {"7F", 127},
        {"ffffffff", 255}, {"100000000", 0}, {" 1", 0}, {"-1", 0},
    };
    // Values above a byte keep their low eight bits, so 1ff (511) gives 255. Text that isn't
    // purely hex digits, including a leading space or sign, gives 0.
    for (const auto& c : hex) EXPECT_EQ(HexToByte(c.text), c.value) << c.text;

    // Positions count from 1, so 0 is free to mean not found, which is also the answer for an
    // empty search text.
    EXPECT_EQ(PosA("", "abc"), 0);
    EXPECT_EQ(PosA("bc", "abc"), 2);
    EXPECT_EQ(PosA("x", "abc"), 0);
    // A zero byte ends either string: the "c" behind it is not found here, and the search text
    // below shrinks to "b".
    EXPECT_EQ(PosA("c", std::string("ab\0c", 4)), 0);
    EXPECT_EQ(PosA(std::string("b\0z", 3), "abc"), 2);

    // Matches are taken left to right without overlap, and inserted text is not searched again.
    EXPECT_EQ(ReplaceAllA("aaaa", "aa", "b"), "bb");
    EXPECT_EQ(ReplaceAllA("a.b.c", ".", "::"), "a::b::c");
    EXPECT_EQ(ReplaceAllA("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceAllA("Abc", "a", "x"), "Abc");
}

TEST(Helpers, NormalizeLineBreaks) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a\rb\nc\r\nd", "a\r\nb\r\nc\r\nd"},
        {"plain", "plain"},
        {"", ""},
        {"\n\n", "\r\n\r\n"},
        {"\r\r\n", "\r\n\r\n"},
        {"x\r", "x\r\n"},
        {"\xC3\xA9\n", "\xC3\xA9\r\n"},
    };
    // A lone CR, a lone LF and a CRLF pair each count as one break, so "\r\r\n" is two. Other
    // bytes, such as UTF-8 sequences, pass through unchanged.
    for (const auto& c : cases) EXPECT_EQ(NormalizeLineBreaks(c.in), c.out);
}

TEST(Helpers, NumbersAndTempo) {
    // 60000 / 500 gives 120 quarter notes a minute. The second argument is the power of two of the
    // denominator, so 3 (eighths) doubles the result and 1 (halves) halves it.
    EXPECT_DOUBLE_EQ(TempoToBPM(500, 2), 120);
    EXPECT_DOUBLE_EQ(TempoToBPM(500, 3), 240);
    EXPECT_DOUBLE_EQ(TempoToBPM(500, 1), 60);
    EXPECT_DOUBLE_EQ(ScaleByDenominator(3, 0), 0.75);
    // Ties go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4.
    EXPECT_EQ(RoundSingle(2.5f), 2);
    EXPECT_EQ(RoundSingle(3.5f), 4);
    EXPECT_EQ(RoundSingle(-2.5f), -2);
    EXPECT_EQ(TruncSingle(-2.7f), -2);
    EXPECT_EQ(AbsSingle(-1.5f), 1.5f);
    EXPECT_EQ(SwapBytes32(0x4D546864), 0x6468544Du);
    uint32_t rem = 0;
    EXPECT_EQ(UDivMod(0xFFFFFFFFu, 16, rem), 0x0FFFFFFFu);
    EXPECT_EQ(rem, 15u);
    EXPECT_THROW_MESSAGE(UDivMod(1, 0, rem), EBitsError, "Division by zero");
}

TEST(Helpers, NoteToNameFollowsTheOctaveOffset) {
    const struct {
        uint16_t note;
        int offset;
        const char* name;
    } cases[] = {
        {61, 0, "C#5"}, {61, -1, "C#4"}, {0, -2, "C-2"}, {64, 0, "E5"}, {71, 0, "B5"}, {127, -1, "G9"},
    };
    for (const auto& c : cases) {
        OctaveStartOffset = c.offset;
        // The octave is note / 12 plus the offset and the remainder picks the name: 127 is 10
        // remainder 7, so with offset -1 it is G9. In "C-2" the minus belongs to the octave.
        EXPECT_EQ(NoteToName(c.note), c.name);
    }
    OctaveStartOffset = 0;
}

TEST(Tables, ControllerNamesAndPatchTypes) {
    EXPECT_EQ(ControllerNames[0], "Bank Msb");
    // A controller without a name shows its number.
    EXPECT_EQ(ControllerNames[3], "3");
    EXPECT_EQ(ControllerNames[7], "Volume");
    EXPECT_EQ(ControllerNames[127], "Poly Mode On");
    for (const auto& name : ControllerNames) EXPECT_LE(name.size(), 25u);

    EXPECT_STREQ(PatchTypeNames[ptKeyboard], "Keyboards");
    EXPECT_STREQ(PatchTypeNames[ptPlucked], "Plucked");
    EXPECT_STREQ(PatchTypeNames[ptWoodwind], "Winds");
    EXPECT_STREQ(PatchTypeNames[ptDrums], "Drum Voices");
}

TEST(Globals, BuiltInDefaults) {
    EXPECT_TRUE(IgnoreEndofTrack);
    EXPECT_TRUE(UseLoopPoints);
    EXPECT_EQ(MaxLoopCount, 1);
    EXPECT_EQ(MSChannels, 4);
    EXPECT_TRUE(PatchHotkeysActualChannel);
    EXPECT_TRUE(ChannelNamesChanged);
    EXPECT_EQ(MainWindowHandle.load(), 0u);
}

TEST(MyBits, GrowsAndGuardsItsRange) {
    TMyBits bits;
    bits.SetBit(100, true);
    // Setting a bit past the end grows the set to index + 1, with the new bits cleared. Reading
    // never grows it and throws instead.
    EXPECT_EQ(bits.Size(), 101);
    for (int i = 0; i < 101; ++i) EXPECT_EQ(bits.GetBit(i), i == 100) << i;
    EXPECT_THROW(bits.GetBit(bits.Size()), EBitsError);
    EXPECT_THROW(bits.GetBit(-1), EBitsError);
    EXPECT_THROW(bits.SetBit(-1, true), EBitsError);
    EXPECT_THROW(bits.SetSize(-1), EBitsError);
    EXPECT_THROW_MESSAGE(bits.SetBit(-5, true), EBitsError, "Bits index out of range");
    // The rejected calls leave the size as it was.
    EXPECT_EQ(bits.Size(), 101);

    bits.SetBit(3, true);
    bits.SetSize(50); // same word count above 32: bit 3 kept
    EXPECT_TRUE(bits.GetBit(3));
    bits.ClearAll();
    EXPECT_FALSE(bits.GetBit(3));
    bits.SetSize(0);
    EXPECT_EQ(bits.Size(), 0);
    EXPECT_THROW(bits.GetBit(0), EBitsError);
}

TEST(IntStack, PushPopClear) {
    TIntStack stack;
    EXPECT_EQ(stack.Pop(), -1);
    stack.Push(1);
    stack.Push(2);
    // The top of the stack is the front of List.
    EXPECT_EQ(stack.List.front(), 2);
    EXPECT_EQ(stack.Pop(), 2);
    EXPECT_EQ(stack.Pop(), 1);
    // An empty stack returns -1 rather than throwing, so a pushed -1 could not be told apart from
    // empty.
    EXPECT_EQ(stack.Pop(), -1);
    stack.Push(7);
    stack.Clear();
    EXPECT_EQ(stack.Count(), 0);
    EXPECT_EQ(stack.Pop(), -1);
}
