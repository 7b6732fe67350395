/*
 * Loads an instrument definition file as text lines and cuts two parts out of them by their header
 * lines. ReadInstrumentDefinitionFile does the file access and raises on failure;
 * SplitInstrumentDefinitionFile works only on lines in memory.
 */
#include "dialogs/InstDefinitionFile.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/rtl/Classes.h"
#include "sequence/MemIniFile.h"

namespace {

bool SameTextAscii(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    // Both texts must end together, so a line that merely begins with the header does not match.
    return i == a.size() && !b[i];
}

std::vector<std::string> Part(const std::vector<std::string>& lines, const char* header) {
    size_t start = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (SameTextAscii(lines[i], header)) {
            start = i + 1;
            break;
        }
    std::vector<std::string> part;
    // For the lines ".Patch Names", "[A]", "0=x", ".Instrument Definitions", the first part is
    // "[A]" and "0=x". With no header found, start stays 0.
    for (size_t i = start; i < lines.size() && (lines[i].empty() || lines[i][0] != '.'); ++i)
        part.push_back(lines[i]);
    return part;
}

} // namespace

TInstrumentDefinitionParts SplitInstrumentDefinitionFile(const std::vector<std::string>& lines) {
    return {Part(lines, ".Patch Names"), Part(lines, ".Instrument Definitions")};
}

std::vector<std::string> ReadInstrumentDefinitionFile(const std::string& fileName) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec))
        throw EFOpenError("Cannot open file \"" + fileName + "\"");
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw EFOpenError("Cannot open file \"" + fileName + "\"");
    in.seekg(0, std::ios::end);
    const auto size = static_cast<int64_t>(in.tellg());
    // Checked before the buffer is allocated; a failed tellg gives -1 and is refused here as well.
    if (size < 0 || size > MaxIniFileSize)
        throw EFOpenError("Cannot open file \"" + fileName + "\". File too large");
    in.seekg(0);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), size)) throw EFOpenError("Cannot open file \"" + fileName + "\"");
    return SplitIniLines(IniBytesToText(std::move(bytes)));
}
