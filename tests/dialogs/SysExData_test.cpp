/*
 * Checks the helpers that turn files and typed text into SysEx bytes and cut them for sending.
 * Most cases are tables of input and expected result, run in a loop that names the failing row.
 * Chunks are pairs of offset and length into the caller's buffer, so the cutting itself copies no
 * bytes. The file tests work in a temporary folder and compare the whole error text.
 */
#include "dialogs/SysExData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/ExpectThrow.h"
#include "tests/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Chunks = std::vector<std::pair<size_t, size_t>>;

// The length must be at least 1, since front and back need an element. Lengths from 2 up give a
// complete message from F0 to F7.
Bytes Message(size_t length, uint8_t fill = 0x11) {
    Bytes m(length, fill);
    m.front() = 0xF0;
    m.back() = 0xF7;
    return m;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

// A cut comes before an F0 or when the chunk size is reached, whichever is first: 1000 bytes at
// size 512 give 512 and 488. Size 0 turns the second rule off, so 700 and 900 bytes stay whole.
TEST(SysExChunks, CutBeforeEveryLaterF0AfterTheChunkSizeAndAtTheEnd) {
    const struct {
        const char* Name;
        Bytes Buffer;
        uint32_t ChunkSize;
        Chunks Expected;
    } cases[] = {
        {"three 10-byte messages",
         Join({Message(10), Message(10), Message(10)}),
         512,
         {{0, 10}, {10, 10}, {20, 10}}},
        {"one 1000-byte message", Message(1000), 512, {{0, 512}, {512, 488}}},
        {"size 0: only before F0", Join({Message(700), Message(900)}), 0, {{0, 700}, {700, 900}}},
        {"two short messages", Bytes{0xF0, 0x41, 0x10, 0xF7, 0xF0, 0x43, 0xF7}, 512, {{0, 4}, {4, 3}}},
        {"size 1", Bytes{0xF0, 0x01, 0xF7}, 1, {{0, 1}, {1, 1}, {2, 1}}},
        {"a leading F0 starts the first chunk", Bytes{0xF0}, 512, {{0, 1}}},
        {"no F0 at all", Bytes(5, 0x20), 2, {{0, 2}, {2, 2}, {4, 1}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SysExChunks(c.Buffer.data(), c.Buffer.size(), c.ChunkSize), c.Expected) << c.Name;
    }
    // Byte 512 is plain fill, so the second piece can only come from the size rule.
    const Bytes big = Message(1000);
    EXPECT_NE(big[512], 0xF0) << "the second piece of a long message has no F0 of its own";
    // An empty buffer may be passed as a null pointer and gives no chunks.
    EXPECT_TRUE(SysExChunks(nullptr, 0, 512).empty());
}

// Blanks go before the digits are paired, so "F\r\n0" still reads as F0. A pair with a bad digit
// becomes one zero byte, while a single digit left at the end is dropped.
TEST(SysExHexText, PairsOfHexDigitsWithBlanksDroppedAndBadPairsAsZero) {
    const struct {
        const char* Text;
        Bytes Expected;
    } cases[] = {
        {"f07e7f0901f7", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
        {"F0 7E 7F 09 01 F7", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
        {"F0 7G", {0xF0, 0x00}},
        {"F0 7", {0xF0}},
        {"\tF\r\n0 7\tE ", {0xF0, 0x7E}},
        {"   ", {}},
        {"zz", {0x00}},
    };
    for (const auto& c : cases) EXPECT_EQ(HexTextToBytes(c.Text), c.Expected) << c.Text;

    const Bytes bytes = {0xF0, 0x0A, 0xF7};
    EXPECT_EQ(BytesToHexText(bytes.data(), bytes.size()), "F0 0A F7 ");
    // Each byte takes three characters, two digits and a blank, so the cut text has 65536 * 3 =
    // 196608 of them.
    const Bytes large(MaxSysExTextBytes + 10, 0xAB);
    const std::string text = BytesToHexText(large.data(), large.size());
    EXPECT_EQ(text.size(), MaxSysExTextBytes * 3) << "only the first 65536 bytes become text";
    EXPECT_EQ(HexTextToBytes(text), Bytes(MaxSysExTextBytes, 0xAB));
}

TEST(SysExFile, IsReadWholeAndRefusedWhenMissingNotAFileOrTooLarge) {
    TempFolder dir;
    const std::string file = dir.Write("a.syx", Bytes{0xF0, 0x41, 0xF7});
    EXPECT_EQ(ReadSysExFile(file), (Bytes{0xF0, 0x41, 0xF7}));
    EXPECT_TRUE(ReadSysExFile(dir.Write("empty.syx", Bytes{})).empty());

    const std::string missing = dir.File("missing.syx");
    EXPECT_THROW_MESSAGE(ReadSysExFile(missing), ESysExFile,
                         "Cannot read SysEx file \"" + missing + "\": No such file or directory");
    EXPECT_THROW_MESSAGE(ReadSysExFile(dir.Path.string()), ESysExFile,
                         "Cannot read SysEx file \"" + dir.Path.string() + "\": not a file");
    const std::string large = dir.File("large.syx");
    // resize_file needs an existing file, so an empty one is made first and then stretched to one
    // byte over the limit, without writing 16 MB.
    std::ofstream(large).close();
    std::filesystem::resize_file(large, MaxSysExFileSize + 1);
    EXPECT_THROW_MESSAGE(ReadSysExFile(large), ESysExFile,
                         "SysEx file \"" + large + "\" is larger than 16 MB");
}

// Only the part after the last slash counts, and its extension is replaced. Where no name is left,
// as in ".." or "sub/", the result is empty, and callers have to check for that.
TEST(FileNameInFolder, KeepsTheTypedNameInsideTheFolderWithTheExtension) {
    const struct {
        const char* Typed;
        const char* Expected;
    } cases[] = {
        {"My setup", "/p/Preset/My setup.ini"},
        {"x.txt", "/p/Preset/x.ini"},
        {"Default_000.ini", "/p/Preset/Default_000.ini"},
        {"../x", "/p/Preset/x.ini"},
        {"../../etc/passwd", "/p/Preset/passwd.ini"},
        {"/tmp/abs.ini", "/p/Preset/abs.ini"},
        {"", ""},
        {"..", ""},
        {"sub/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileNameInFolder("/p/Preset", c.Typed, ".ini"), c.Expected) << c.Typed;
    // A folder that already ends in a slash gets no second one.
    EXPECT_EQ(FileNameInFolder("/p/Sysex/", "Custom1.txt", ".syx"), "/p/Sysex/Custom1.syx");
}
