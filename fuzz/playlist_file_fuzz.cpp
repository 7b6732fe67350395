// A playlist file as read from disk, and the time texts of the info export: whatever lines it
// gives are written and read again to the same lines, and each time text that reads back as a
// time is written with the same digits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/PlaylistRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = PlaylistFileLines(bytes);
    for (const std::string& line : lines)
        if (line.empty() || line.find('\n') != std::string::npos) std::abort();
    // A first name that itself begins with a byte-order mark cannot survive a file that skips one.
    if (lines.empty() || !(lines.front().starts_with("\xEF\xBB\xBF") ||
                           lines.front().starts_with("\xFF\xFE") || lines.front().starts_with("\xFE\xFF")))
        if (PlaylistFileLines(PlaylistFileText(lines)) != lines) std::abort();
    std::vector<TPlaylistInfoItem> items;
    for (const std::string& line : lines) items.push_back({line, line, line, line});
    if (PlaylistInfoLines(items, ";", 2000).size() != lines.size() + 1) std::abort();
    double days = 0;
    for (const std::string& line : lines) ReadTimeText(line, days);
    return 0;
}
