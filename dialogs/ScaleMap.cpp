/*
 * Turns twelve cell texts and a root into a note map, and converts the same cells and root to and
 * from the bytes of a scale file. Reading takes two lines with ReadLine and splits the first with
 * SplitCommaText; writing goes back through JoinCommaText. The functions share no changing state
 * and open no file, so the caller does the loading and storing. Parsing refuses a cell that is no
 * offset, while ScaleKeyMap accepts any text and counts such a cell as 0.
 */
#include "dialogs/ScaleMap.h"

#include "sequence/CommaText.h"

#include <algorithm>
#include <cctype>

const std::array<TScalePreset, 9> ScalePresets = {{
    {"Default", "0,1,2,3,4,5,6,7,8,9,10,11"},
    {"Major Diatonic", "0,0,2,2,4,5,5,7,7,9,9,11"},
    {"Minor Diatonic", "0,0,2,3,3,5,5,7,8,8,10,10"},
    {"Major Pentatonic (Japanese)", "0,2,2,4,4,4,7,7,9,9,9,12"},
    {"Minor Pentatonic (Japanese)", "0,0,0,3,3,5,5,7,7,10,10,10"},
    {"Blues-like", "0,0,3,3,5,5,6,7,7,10,10,10"},
    {"Avantgarde", "0,0,3,3,3,6,6,6,9,9,9,12"},
    {"Reverse Melody", "11,10,9,8,7,6,5,4,3,2,1,0"},
    {"Same Notes (Only Rhythm)", "0,0,0,0,0,0,0,0,0,0,0,0"},
}};

int ScaleCellOffset(const std::string& cell) {
    size_t b = cell.find_first_not_of(' '), e = cell.find_last_not_of(' ');
    // Only spaces around the digits are dropped: " 7 " is 7, but "1 2" spans three characters and
    // gives 0. The two-character limit also keeps v at 99 or less.
    if (b == std::string::npos || e - b > 1) return 0;
    int v = 0;
    for (size_t i = b; i <= e; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(cell[i]))) return 0;
        v = v * 10 + (cell[i] - '0');
    }
    return v;
}

std::array<uint8_t, 132> ScaleKeyMap(int root, const std::array<std::string, 12>& cells) {
    std::array<uint8_t, 132> map{};
    for (int i = 0; i < 132; ++i) map[size_t(i)] = uint8_t(i);
    for (int i = 0; i < 128; ++i) {
        // The added 12 keeps the remainder from going negative below the root: with root 2, note 1
        // gives (1 - 2 + 12) % 12 = 11, the last cell.
        int c = ((i % 12) - root + 12) % 12;
        int q = (i - root) / 12; // truncated: the notes below the root give 0
        // With root 0 and "12" in cell 11, note 119 has q = 9 and becomes 0 + 108 + 12 = 120.
        // Larger sums wrap to stay inside the 132 entries: note 127 with offset 20 gives 140 % 132
        // = 8.
        map[size_t(i)] = uint8_t((root + 12 * q + ScaleCellOffset(cells[size_t(c)])) % 132);
    }
    return map;
}

std::vector<std::string> SplitCommaText(const std::string& text) {
    std::vector<std::string> items;
    size_t i = 0, n = text.size();
    auto blank = [&](size_t k) { return k < n && static_cast<unsigned char>(text[k]) <= ' '; };
    while (blank(i)) ++i;
    while (i < n) {
        std::string item;
        // What follows a closing quote up to the separator belongs to the item.
        if (text[i] == '"') item = ReadQuotedItem(text, i);
        while (i < n && text[i] != ',' && !blank(i)) item += text[i++];
        // Pushed even when empty, so "1,,2" gives three items and the cells after a gap keep their
        // positions. Empty or blank text never gets here and gives no items.
        items.push_back(std::move(item));
        while (blank(i)) ++i;
        if (i < n && text[i] == ',') {
            ++i;
            while (blank(i)) ++i;
            if (i == n) items.emplace_back(); // a trailing comma ends with an empty item
        }
    }
    return items;
}

std::string JoinCommaText(const std::vector<std::string>& items) {
    std::string out;
    for (size_t k = 0; k < items.size(); ++k) {
        if (k) out += ',';
        const std::string& s = items[k];
        // An empty item is quoted too; written bare, a list of one empty item would read back as
        // no items.
        bool quote = s.empty();
        for (char ch : s)
            if (static_cast<unsigned char>(ch) <= ' ' || ch == ',' || ch == '"') quote = true;
        out += quote ? QuotedItem(s) : s;
    }
    return out;
}

namespace {

// The line starting at pos, without its CR LF, LF or CR; pos moves past the break.
std::optional<std::string> ReadLine(const std::string& bytes, size_t& pos) {
    if (pos >= bytes.size()) return std::nullopt;
    size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(pos, end - pos);
    pos = end;
    // CR is taken before LF so that the pair counts as one break; otherwise the line after a CR LF
    // would read as empty.
    if (pos < bytes.size() && bytes[pos] == '\r') ++pos;
    if (pos < bytes.size() && bytes[pos] == '\n') ++pos;
    return line;
}

} // namespace

std::optional<TScaleFile> ParseScaleFile(const std::string& bytes, std::string* why) {
    const auto refuse = [why](const char* reason) {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (bytes.size() > MaxScaleFileSize) return refuse("it is larger than a scale file can be");
    if (bytes.empty()) return refuse("it is empty");
    if (bytes.find('\0') != std::string::npos) return refuse("it is no text file");
    size_t pos = 0;
    // The initialisers run from left to right, so the cells get the first line and the root the
    // second. Later lines are not looked at.
    std::optional<std::string> cells = ReadLine(bytes, pos), root = ReadLine(bytes, pos);
    const char* noRoot = "its second line holds no root note from 0 to 11";
    if (!cells || !root) return refuse(noRoot);
    size_t b = root->find_first_not_of(" \t"), e = root->find_last_not_of(" \t");
    // At most three characters, so value cannot overflow; "007" passes as 7, and a sign fails the
    // digit test below.
    if (b == std::string::npos || e - b > 2) return refuse(noRoot);
    int value = 0;
    for (size_t i = b; i <= e; ++i) {
        if (!std::isdigit(static_cast<unsigned char>((*root)[i]))) return refuse(noRoot);
        value = value * 10 + ((*root)[i] - '0');
    }
    if (value > 11) return refuse(noRoot);
    TScaleFile scale;
    scale.Root = value;
    std::vector<std::string> items = SplitCommaText(*cells);
    // Items past the twelfth are dropped without being checked.
    for (size_t k = 0; k < items.size() && k < 12; ++k) {
        // A cell as the grid takes it: empty, or one or two digits.
        const std::string& item = items[k];
        if (item.size() > 2 ||
            !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return refuse("its first line holds no offsets from 0 to 99");
        scale.Cells[k] = item;
    }
    return scale;
}

std::string FormatScaleFile(const TScaleFile& scale) {
    return JoinCommaText({scale.Cells.begin(), scale.Cells.end()}) + "\r\n" + std::to_string(scale.Root) +
           "\r\n";
}
