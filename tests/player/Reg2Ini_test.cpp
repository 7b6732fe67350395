/*
 * Runs a TReg2Ini, built on one section and a path, and the helpers that turn bytes into text
 * against files in a temporary folder, then compares what is read back or left on disk. Values set
 * with WriteInteger and WriteBool stay in memory until UpdateFile, and are dropped if the object
 * is freed first. WriteBinaryData takes its form from the last argument: true gives GUID text,
 * false gives hex digits with a sum, which reaches the file without a further UpdateFile.
 */
#include "core/Reg2Ini.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/rtl/Classes.h"
#include "tests/TempFolder.h"

namespace {

std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(Reg2Ini, ReadsNumbersAndBooleansAsTheIniFileHoldsThem) {
    TempFolder dir;
    std::string path = dir.Write("a.ini", std::string("[Settings]\nHex=0x1F\nText=abc\nNeg=-1\nOne=1\n"
                                                      "Zero=0\nBare=0x\n[Other]\nElse=5\n"));
    // Hex 0x1F is 16 + 15 = 31, while a bare "0x", plain text and a missing key read as 0.
    // ReadBool is true for a number other than 0, so -1 counts as true.
    TReg2Ini ini("Settings", path);
    struct Case {
        const char* key;
        int32_t integer;
        bool boolean;
    };
    for (const Case& c :
         {Case{"Hex", 31, true}, Case{"Text", 0, false}, Case{"Neg", -1, true}, Case{"One", 1, true},
          Case{"Zero", 0, false}, Case{"Bare", 0, false}, Case{"Missing", 0, false}}) {
        EXPECT_EQ(ini.ReadInteger(c.key), c.integer) << c.key;
        EXPECT_EQ(ini.ReadBool(c.key), c.boolean) << c.key;
    }
    EXPECT_EQ(ini.ReadString("Text"), "abc");
    // The file spells it "Hex", so this holds only if names are compared without case.
    EXPECT_TRUE(ini.ValueExists("hex"));
    EXPECT_FALSE(ini.ValueExists("Else")); // only in another section
}

TEST(Reg2Ini, WritingAKeyTwiceKeepsOneLineInItsFirstPlace) {
    TempFolder dir;
    std::string path = dir.File("a.ini");
    TReg2Ini ini("Settings", path);
    ini.WriteInteger("A", 1);
    ini.WriteBool("B", true);
    // "a" matches the "A" written first: it takes over that line with its own spelling and value,
    // and stays ahead of B.
    ini.WriteInteger("a", -7);
    ini.UpdateFile();
    EXPECT_EQ(ReadFile(path), "[Settings]\na=-7\nB=1\n\n");
}

TEST(Reg2Ini, FreeingWithoutUpdateLeavesTheFileAlone) {
    TempFolder dir;
    std::string path = dir.Write("a.ini", std::string("[Settings]\nA=1\n"));
    {
        // The inner block frees the object before the file is read, so a write made by its
        // destructor would show up here.
        TReg2Ini ini("Settings", path);
        ini.WriteInteger("A", 2);
    }
    EXPECT_EQ(ReadFile(path), "[Settings]\nA=1\n");
}

TEST(Reg2Ini, EmptyPathIsTheSettingsFileBesideTheProgram) {
    TempFolder dir;
    // The file name is appended directly, so ProgramFolder has to end in a slash. It is a global
    // and is cleared below, before the folder goes.
    ProgramFolder = dir.Path.string() + "/";
    dir.Write("Orvanel.ini", std::string("[Settings]\nA=3\n"));
    TReg2Ini ini("Settings", "");
    EXPECT_EQ(ini.IniPath, ProgramFolder + "Orvanel.ini");
    EXPECT_EQ(ini.ReadInteger("A"), 3);
    ProgramFolder.clear();
}

TEST(Reg2Ini, UnwritableFolderReadsButUpdateRaises) {
    TempFolder dir;
    // The folder "gone" does not exist. Constructing, reading and writing in memory must still
    // work, and the error comes at UpdateFile.
    TReg2Ini ini("Settings", dir.File("gone/Orvanel.ini"));
    EXPECT_FALSE(ini.ValueExists("A"));
    ini.WriteInteger("A", 1);
    EXPECT_THROW(ini.UpdateFile(), EFCreateError);
}

TEST(Reg2Ini, GuidTextIsTheRegistryFormOverWindowsByteOrder) {
    // The first three groups are stored low byte first: 78 56 34 12 prints as 12345678 and BC 9A
    // as 9ABC. The last eight bytes print in memory order.
    const TGuid guid = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                        0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const std::string text = "{12345678-9ABC-DEF0-0123-456789ABCDEF}";
    EXPECT_EQ(GuidToText(guid), text);
    EXPECT_EQ(TextToGuid(text), guid);
    EXPECT_EQ(TextToGuid("{12345678-9abc-def0-0123-456789abcdef}"), guid);
    // Each text breaks one part of the form: empty, no braces, no closing brace, a wrong
    // separator, a digit that is not hex, a trailing character. The result is the zero GUID, not
    // an exception.
    for (const char* bad :
         {"", "12345678-9ABC-DEF0-0123-456789ABCDEF", "{12345678-9ABC-DEF0-0123-456789ABCDEF",
          "{12345678-9ABC-DEF0-0123_456789ABCDEF}", "{1234567G-9ABC-DEF0-0123-456789ABCDEF}",
          "{12345678-9ABC-DEF0-0123-456789ABCDEF}x"})
        EXPECT_EQ(TextToGuid(bad), TGuid{}) << bad;
}

TEST(Reg2Ini, GuidReadsAndWritesCopyAtMostSixteenBytes) {
    TempFolder dir;
    TReg2Ini ini("Settings", dir.File("a.ini"));
    uint8_t wide[32];
    for (int i = 0; i < 32; ++i) wide[i] = static_cast<uint8_t>(i + 1);
    // Of the 32 bytes offered, the first 16 are used, so the text ends in 10, which is byte 16.
    ini.WriteBinaryData("Capture device", wide, 32, true);
    EXPECT_EQ(ini.ReadString("Capture device"), "{04030201-0605-0807-090A-0B0C0D0E0F10}");

    uint8_t back[32];
    std::fill(std::begin(back), std::end(back), 0xEE);
    EXPECT_EQ(ini.ReadBinaryData("Capture device", back, 32, true), 16);
    EXPECT_TRUE(std::equal(back, back + 16, wide));
    EXPECT_EQ(back[16], 0xEE);

    // A missing key returns 0 and leaves the buffer alone: back[0] is still 1 from the read
    // before.
    EXPECT_EQ(ini.ReadBinaryData("Missing", back, 16, true), 0);
    EXPECT_EQ(back[0], 1);

    ini.WriteString("Capture device", "not a guid");
    // Text that is no GUID still reports 16 bytes, all zero, so the count alone does not tell a
    // bad value from a good one.
    EXPECT_EQ(ini.ReadBinaryData("Capture device", back, 16, true), 16);
    EXPECT_EQ(std::count(back, back + 16, 0), 16);
}

TEST(Reg2Ini, StructureFormHoldsHexDigitsAndAByteSum) {
    std::vector<uint8_t> bytes(2112);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    std::string text = BytesToStructText(bytes.data(), bytes.size());
    // 2112 bytes make 4224 hex digits, and the two digits of the sum bring it to 4226.
    ASSERT_EQ(text.size(), 4226u);
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    char tail[3];
    std::snprintf(tail, sizeof tail, "%02X", sum % 256);
    EXPECT_EQ(text.substr(4224), tail);
    EXPECT_EQ(text.substr(0, 6), "00070E");
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);

    std::vector<uint8_t> back(2112, 0xAA);
    EXPECT_TRUE(StructTextToBytes(text, back.data(), back.size()));
    EXPECT_EQ(back, bytes);

    std::string badSum = text;
    badSum[4225] = badSum[4225] == '0' ? '1' : '0';
    std::vector<uint8_t> untouched(2112, 0xAA);
    // A wrong sum, one byte too few, one too many and a "G" among the digits are each refused,
    // with the output buffer left as it was.
    for (const std::string& bad :
         {badSum, text.substr(2), text + "00", text.substr(0, 10) + "G" + text.substr(11)})
        EXPECT_FALSE(StructTextToBytes(bad, untouched.data(), untouched.size()));
    EXPECT_EQ(untouched, std::vector<uint8_t>(2112, 0xAA));
}

TEST(Reg2Ini, StructureWriteAfterUpdateLeavesTheFileAsTheProfileCallWould) {
    TempFolder dir;
    std::string path = dir.Write("a.ini", std::string("[Settings]\nA=1\n[Instrument]\nX=2\n"));
    // The sum is 0x01 + 0xFF + 0x10 = 0x110, of which the low byte 10 is kept, so the line reads
    // 01FF10 followed by 10.
    const uint8_t data[3] = {0x01, 0xFF, 0x10};
    {
        TReg2Ini ini("Settings", path);
        ini.WriteInteger("B", 2);
        ini.UpdateFile();
        ini.WriteBinaryData("ChannelsRawData", data, 3, false);
    }
    // The new key ends its section; the other section stays as it was.
    EXPECT_EQ(ReadFile(path), "[Settings]\nA=1\nB=2\nChannelsRawData=01FF1010\n\n[Instrument]\nX=2\n\n");

    // Rewritten in place; a later UpdateFile no longer puts the older value back.
    const uint8_t again[3] = {0, 0, 5};
    {
        TReg2Ini ini("Settings", path);
        ini.WriteBinaryData("ChannelsRawData", again, 3, false);
        ini.WriteInteger("C", 3);
        ini.UpdateFile();
    }
    EXPECT_EQ(ReadFile(path), "[Settings]\nA=1\nB=2\nChannelsRawData=00000505\nC=3\n\n[Instrument]\nX=2\n\n");

    TReg2Ini ini("Settings", path);
    uint8_t back[3] = {9, 9, 9};
    EXPECT_EQ(ini.ReadBinaryData("ChannelsRawData", back, 3, false), 3);
    EXPECT_EQ(back[2], 5);
    uint8_t other[4] = {9, 9, 9, 9};
    EXPECT_EQ(ini.ReadBinaryData("ChannelsRawData", other, 4, false), 0); // another size
    EXPECT_EQ(other[0], 9);
    EXPECT_EQ(ini.ReadBinaryData("Missing", other, 4, false), 0);
}
