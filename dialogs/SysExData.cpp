/*
 * Converts SysEx between hex text and bytes, splits it into chunks for sending, and reads and
 * names SysEx files. The functions keep no state between calls. Malformed hex is tolerated, while
 * an unreadable or oversized file raises ESysExFile.
 */
#include "dialogs/SysExData.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/rtl/SysUtils.h"

std::vector<uint8_t> HexTextToBytes(std::string_view text) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') digits.push_back(c);
    std::vector<uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    // Whitespace is already gone, so pairs may span it: "F0 1 2 3" gives F0 12, and the odd last
    // digit is dropped. A pair with a non-hex character becomes 0.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        int high = HexDigit(digits[i]), low = HexDigit(digits[i + 1]);
        bytes.push_back(high < 0 || low < 0 ? 0 : uint8_t(high * 16 + low));
    }
    return bytes;
}

std::string BytesToHexText(const uint8_t* data, size_t size) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    // Longer data is cut here, so the text need not hold all of it.
    size = std::min(size, MaxSysExTextBytes);
    std::string text;
    text.reserve(size * 3);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(Digits[data[i] >> 4]);
        text.push_back(Digits[data[i] & 15]);
        text.push_back(' ');
    }
    return text;
}

size_t SysExChunkLength(const uint8_t* data, size_t size, size_t start, uint32_t chunkSize) {
    size_t consumed = start, length = 0;
    for (;;) {
        ++consumed;
        ++length;
        // Needs start < size. The byte at start is not tested, so a chunk has at least one byte
        // and SysExChunks always advances. For F0 01 F7 F0 02 F7 and size 2 the lengths are 2, 1,
        // 2, 1. A chunkSize of 0 never matches, which leaves only F0 and the end as limits.
        if (consumed >= size || data[consumed] == 0xF0 || length == chunkSize) return length;
    }
}

std::vector<std::pair<size_t, size_t>> SysExChunks(const uint8_t* data, size_t size, uint32_t chunkSize) {
    std::vector<std::pair<size_t, size_t>> chunks;
    for (size_t start = 0; start < size;) {
        size_t length = SysExChunkLength(data, size, start, chunkSize);
        chunks.emplace_back(start, length);
        start += length;
    }
    return chunks;
}

std::vector<uint8_t> ReadSysExFile(const std::string& fileName) {
    std::error_code ec;
    if (std::filesystem::exists(fileName, ec) && !std::filesystem::is_regular_file(fileName, ec))
        throw ESysExFile("Cannot read SysEx file \"" + fileName + "\": not a file");
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw ESysExFile("Cannot read SysEx file \"" + fileName + "\": " + std::strerror(errno));
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) throw ESysExFile("Cannot read SysEx file \"" + fileName + "\": not a file");
    // Checked before the buffer is allocated. An empty file passes and gives an empty vector.
    if (uint64_t(size) > MaxSysExFileSize)
        throw ESysExFile("SysEx file \"" + fileName + "\" is larger than 16 MB");
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        throw ESysExFile("Cannot read SysEx file \"" + fileName + "\": read failed");
    return bytes;
}

std::string FileNameInFolder(const std::string& folder, const std::string& typed,
                             const std::string& extension) {
    std::filesystem::path name = std::filesystem::path(typed).filename();
    if (name.empty() || name == "." || name == "..") return {};
    name.replace_extension(extension);
    // Catches what the first test lets through: "..." with extension ".syx" becomes "...syx",
    // whose stem is "..".
    if (name.stem().empty() || name.stem() == "." || name.stem() == "..") return {};
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    return base + name.string();
}
