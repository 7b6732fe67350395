/*
 * Works out playlist results from plain values and leaves the acting on them to the caller.
 * Playlist bytes come in through PlaylistFileLines, which reads large pieces, passes UTF-16
 * through a converter that remembers what a piece cut apart, and gathers lines across pieces. The
 * info export builds its rows with the quoting helpers and sums its offsets from times read back
 * by ReadTimeText. Dragging is computed as a permutation of old indexes, so the list itself is not
 * touched here.
 */
#include "core/PlaylistRules.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string_view>

#include "core/MainUtilities.h"

std::vector<int> DragMoveOrder(int count, const std::vector<int>& selected, int dragIndex, int target) {
    std::vector<int> order(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) order[size_t(i)] = i;
    const int n = int(selected.size());
    if (n == 0 || count < 2) return order;
    int delta = target - dragIndex;
    const bool up = delta <= 0;
    // A block that would leave the list puts its first moved item on the target instead.
    if (up && target < n) delta = target - selected.front();
    // With 5 items, 1 and 2 selected, item 1 dragged onto 4: delta 3 would push item 2 off the
    // end, so it becomes 4 - 2 = 2 and the result is 0 3 4 1 2.
    if (!up && target >= count - n) delta = target - selected.back();
    auto move = [&](int index) {
        // An item still stands at its old index: the moves before it (above it going up, below
        // it going down) took an item from its side and put it back on the same side.
        const int from = order[size_t(index)];
        // The insertion comes before the erase, so going down needs one place more: item 1 moved
        // by 2 is inserted at 4, and lands on 3 once its old copy is gone.
        int to = std::clamp(index + delta + (up ? 0 : 1), 0, int(order.size()));
        order.insert(order.begin() + to, from);
        // An insertion at or before index has shifted the old copy one place down.
        order.erase(order.begin() + (to <= index ? index + 1 : index));
    };
    // The order matters: ascending going up and descending going down keep the items still to be
    // moved at their old indexes. Gaps within the selection survive, as every item moves by the
    // same delta.
    if (up)
        for (int from : selected) move(from);
    else
        for (auto it = selected.rbegin(); it != selected.rend(); ++it) move(*it);
    return order;
}

// Negative scrolls up. Exactly 100 pixels outside is still the slow step; 101 is the fast one.
int DragScrollStep(int y, int top, int bottom) {
    if (y < top) return top - y > 100 ? -50 : -17;
    if (y > bottom) return y - bottom > 100 ? 50 : 17;
    return 0;
}

std::string PlaylistFileText(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) text += path + "\r\n";
    return text;
}

namespace {

// UTF-16 text after its byte-order mark as UTF-8, piece by piece: a unit or a surrogate pair cut
// at a piece's end waits for the next piece; what pairs with nothing becomes U+FFFD.
class TUtf16ToUtf8 {
public:
    explicit TUtf16ToUtf8(bool bigEndian) : FBigEndian(bigEndian) {}
    // The view points into FOut and holds only until the next Feed or End.
    std::string_view Feed(std::string_view bytes) {
        FOut.clear();
        for (char c : bytes) {
            if (!FHaveByte) {
                FByte = uint8_t(c);
                FHaveByte = true;
                continue;
            }
            FHaveByte = false;
            const uint32_t unit =
                FBigEndian ? uint32_t(FByte) << 8 | uint8_t(c) : uint32_t(uint8_t(c)) << 8 | FByte;
            if (FHigh && unit >= 0xDC00 && unit <= 0xDFFF) {
                // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                Put(0x10000 + ((FHigh - 0xD800) << 10) + (unit - 0xDC00));
                FHigh = 0;
                continue;
            }
            // The waiting high surrogate found no partner; the present unit is then judged on its
            // own and may itself start a pair.
            if (FHigh) Put(0xFFFD);
            FHigh = unit >= 0xD800 && unit <= 0xDBFF ? unit : 0;
            if (!FHigh) Put(unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit);
        }
        return FOut;
    }
    std::string_view End() {
        FOut.clear();
        // One U+FFFD stands for whatever is left, even when both a high surrogate and an odd byte
        // wait.
        if (FHigh || FHaveByte) Put(0xFFFD);
        FHigh = 0;
        FHaveByte = false;
        return FOut;
    }

private:
    // Writes one code point as one to four bytes: U+20AC becomes E2 82 AC.
    void Put(uint32_t c) {
        if (c < 0x80) {
            FOut += char(c);
        } else if (c < 0x800) {
            FOut += char(0xC0 | c >> 6);
            FOut += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            FOut += char(0xE0 | c >> 12);
            FOut += char(0x80 | (c >> 6 & 0x3F));
            FOut += char(0x80 | (c & 0x3F));
        } else {
            FOut += char(0xF0 | c >> 18);
            FOut += char(0x80 | (c >> 12 & 0x3F));
            FOut += char(0x80 | (c >> 6 & 0x3F));
            FOut += char(0x80 | (c & 0x3F));
        }
    }
    bool FBigEndian;
    bool FHaveByte = false;
    uint8_t FByte = 0;
    // The high surrogate waiting for its partner; 0 means none, which no surrogate can be.
    uint32_t FHigh = 0;
    std::string FOut;
};

} // namespace

std::vector<std::string> PlaylistFileLines(std::istream& in) {
    std::vector<std::string> lines;
    std::string line;
    bool first = true;
    std::optional<TUtf16ToUtf8> utf16;
    // Ends the gathered line; the CR goes first, so a line of CR alone counts as empty.
    auto finish = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        line.clear();
    };
    std::vector<char> buffer(size_t(1) << 16);
    auto split = [&](std::string_view chunk) {
        for (;;) {
            const size_t end = chunk.find('\n');
            const std::string_view part = chunk.substr(0, end);
            // The inner min keeps the subtraction from wrapping below zero; once the line is full,
            // its further bytes are dropped until the next LF.
            line.append(part.substr(0, PlaylistLineLimit - std::min(line.size(), PlaylistLineLimit)));
            // The unfinished line stays in line, and the next piece continues it.
            if (end == std::string_view::npos) break;
            finish();
            chunk.remove_prefix(end + 1);
        }
    };
    // The last read usually comes up short and fails, yet its bytes count, hence the gcount test.
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
        std::string_view chunk(buffer.data(), size_t(in.gcount()));
        // Only the start of the stream can carry a mark, and read fills the buffer unless the
        // stream ends, so a mark is not cut in two.
        if (first) {
            // The marks the platform's text files carry: UTF-8, UTF-16 LE or BE.
            if (chunk.starts_with("\xEF\xBB\xBF")) chunk.remove_prefix(3);
            if (chunk.starts_with("\xFF\xFE") || chunk.starts_with("\xFE\xFF")) {
                utf16.emplace(chunk[0] == '\xFE');
                chunk.remove_prefix(2);
            }
        }
        first = false;
        // Conversion precedes the search for LF, since a 0A byte may be half of another UTF-16
        // unit, such as U+010A.
        split(utf16 ? utf16->Feed(chunk) : chunk);
    }
    // Must come before the last finish, so that a replacement character still joins the final
    // line, which may lack an LF.
    if (utf16) split(utf16->End());
    finish();
    return lines;
}

std::vector<std::string> PlaylistFileLines(const std::string& text) {
    std::istringstream in(text);
    return PlaylistFileLines(in);
}

std::string LeftOutFilesText(const std::vector<std::string>& files) {
    std::string text = "These files were left out, their paths are too long:";
    for (size_t i = 0; i < files.size() && i < LeftOutListed; ++i) text += "\r\n" + MessagePath(files[i]);
    // With 12 files, ten are listed and the text ends in "and 2 more".
    if (files.size() > LeftOutListed)
        text += "\r\nand " + std::to_string(files.size() - LeftOutListed) + " more";
    return text;
}

std::string RefusedFilesText(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string text = "These files were left out:";
    for (size_t i = 0; i < files.size() && i < LeftOutListed; ++i)
        text += "\r\n" + MessagePath(files[i].first) + ": " + files[i].second;
    if (files.size() > LeftOutListed)
        text += "\r\nand " + std::to_string(files.size() - LeftOutListed) + " more";
    return text;
}

bool ReadTimeText(const std::string& text, double& days) {
    unsigned hours = 0, minutes = 0, seconds = 0, hundredths = 0;
    int used = 0, fraction = 0;
    // %n stores the characters read so far and does not count as a field, so 3 means hours,
    // minutes and seconds were found.
    if (std::sscanf(text.c_str(), "%u:%2u:%2u%n.%2u%n", &hours, &minutes, &seconds, &used, &hundredths,
                    &fraction) < 3 ||
        minutes > 59 || seconds > 59)
        return false;
    // Anything after the seconds must be a point and two places: "1:02:03.45" has used 7 and
    // fraction 10, while "1:02:03.5" stops at 9 and is refused. On refusal days stays as it was.
    if (size_t(used) != text.size() && (fraction != int(text.size()) || fraction != used + 3)) return false;
    if (size_t(used) == text.size()) hundredths = 0;
    days = (hours * 3600.0 + minutes * 60.0 + seconds + hundredths / 100.0) / 86400.0;
    return true;
}

namespace {

std::string Quoted(const std::string& field) {
    std::string quoted = "\"";
    for (char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string Row(const std::vector<std::string>& fields, const std::string& separator) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? separator : "") + Quoted(fields[i]);
    return line;
}

} // namespace

std::vector<std::string> PlaylistInfoLines(const std::vector<TPlaylistInfoItem>& items,
                                           const std::string& separator, int pauseMs) {
    std::vector<std::string> lines = {
        Row({"Item's Title", "Item's Path", "Items's Duration",
             "Offset from start (including optional pause)", "Mode/Soundfont/SysEx"},
            separator)};
    double offset = 0, length = 0;
    bool known = true;
    for (const TPlaylistInfoItem& item : items) {
        // The row is written before the item's own length is added, so the first offset is 0 and
        // an unreadable time spoils only the offsets after it.
        lines.push_back(Row({item.Title, item.Folder, "~ " + item.Time,
                             "~ " + (known ? FormatTimeText(offset, true) : std::string("???")), item.Mode},
                            separator));
        // Once false, known stays false. Offsets are in days: after an item of 0:03:00 and a pause
        // of 2000 ms, the next starts at 182 / 86400.
        known = known && ReadTimeText(item.Time, length);
        if (known) offset += length + pauseMs / 86400000.0;
    }
    return lines;
}

// Only asks whether a name is free and creates nothing; with "a.mid" and "a (2).mid" taken, the
// answer is "a (3).mid".
std::string ExportTargetName(const std::string& folder, const std::string& stem,
                             const std::function<bool(const std::string&)>& exists) {
    std::string name = folder + stem + ".mid";
    if (!exists(name)) return name;
    for (int n = 2; n <= 99; ++n) {
        name = folder + stem + " (" + std::to_string(n) + ").mid";
        if (!exists(name)) return name;
    }
    return {};
}

int CompareTimeText(const std::string& a, const std::string& b) {
    // Taking the byte as unsigned sorts bytes from 0x80 up after ASCII. Digits compare as
    // characters, so "10:00:00" stands before "9:00:00"; of two texts equal so far, the shorter
    // comes first.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : int(c); };
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (int d = lower(a[i]) - lower(b[i])) return d;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::u16string RotateTitle(const std::u16string& text, size_t prefixLength) {
    // With fewer than two characters after the prefix there is nothing to turn, and the indexing
    // below stays in range. Otherwise "3. song" with prefix 3 becomes "3. ongs", and four calls
    // bring it back.
    if (text.size() <= prefixLength + 1) return text;
    return text.substr(0, prefixLength) + text.substr(prefixLength + 1) + text[prefixLength];
}
