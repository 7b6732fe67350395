/*
 * Cuts SysEx bytes into pieces for the emulators and reads a file whole after checking its name
 * and size, reporting failure as text.
 */
#include "plugin/SysExFile.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

void WalkSysEx(const uint8_t* data, size_t size, const std::function<void(const uint8_t*, size_t)>& piece) {
    size_t consumed = 0, first = 0, count = 0;
    while (consumed < size) {
        // Advancing before the test keeps a leading F0 from making an empty piece. 300 bytes
        // without a further F0 give pieces of 256 and 44.
        ++consumed;
        ++count;
        // The end first: the byte after the last one is not the file's.
        if (consumed == size || data[consumed] == 0xF0 || count == SysExPieceLimit) {
            piece(data + first, count);
            first = consumed;
            count = 0;
        }
    }
}

bool IsSysExFileName(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension == ".syx";
}

std::string ReadSysExFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    if (!IsSysExFileName(path)) return SysExOnlyText;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return SysExUnreadableText;
    // Checked before the buffer is sized, so a huge file costs no memory.
    if (size > SysExFileLimit) return SysExTooLargeText;
    std::ifstream file(path, std::ios::binary);
    bytes.resize(size_t(size));
    // A short read counts as failure and leaves nothing behind.
    if (!file || !file.read(bytes.data(), std::streamsize(size)) || file.gcount() != std::streamsize(size)) {
        bytes.clear();
        return SysExUnreadableText;
    }
    return {};
}
