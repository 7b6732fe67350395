/*
 * Keeps an ini file in memory as sections of lines and answers reads and writes from there.
 * LoadValues turns the file's bytes into text in FText, and AddLine records each kept line as an
 * offset and length into that one buffer. Lookups of sections and value names go through
 * TIniNameIndex, which catches up with added items at the next search. WriteString appends new
 * text to FText and points the line at it; the disk file changes only when UpdateFile runs.
 * TCustomIniFile builds its typed reads and writes on ReadString and WriteString.
 */
#include "sequence/MemIniFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "platform/rtl/AtomicFile.h"
#include "platform/rtl/Classes.h"

namespace {

// Accepts an optional sign and then digits only, so a space, an empty text or a lone sign fails.
// On failure result is left untouched.
bool ParseDecimal(const std::string& text, int32_t& result) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
        // One past INT32_MAX is let through because "-2147483648" is 2147483648 until its sign is
        // applied. Stopping at once also keeps value from overflowing on a long run of digits.
        if (value > int64_t{INT32_MAX} + 1) return false;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    result = static_cast<int32_t>(value);
    return true;
}

// Up to 32 bits; "0xFFFFFFFF" is -1, as colour values are stored.
bool ParseHex(const std::string& digits, int32_t& result) {
    if (digits.empty()) return false;
    uint64_t value = 0;
    for (char c : digits) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return false;
        value = value * 16 + static_cast<uint64_t>(d);
        // Tested after each digit, so value stays below 36 bits however long the text is, and
        // leading zeros do no harm.
        if (value > 0xFFFFFFFFu) return false;
    }
    result = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

// Uses the shortest form for the code point: 0x20AC takes three bytes and becomes E2 82 AC.
// Surrogates and values above 0x10FFFF are not tested here; the callers never pass them.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const std::string& text, size_t from = 0) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = from; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        // These bounds apply to the second byte only and narrow after four lead bytes. After E0 a
        // byte below A0 would be overlong, after ED one above 9F would form a surrogate, and F0
        // and F4 are held within U+10000 to U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        // C0 and C1 could only begin overlong forms and 80 to BF only continue a sequence, so none
        // of them is accepted as a lead byte.
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else
            return false;
        // A sequence cut off by the end of the text fails here, before its missing bytes would be
        // read.
        if (n - i < len) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (size_t k = 2; k < len; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

// 0x80 to 0x9F; the five codes Windows-1252 leaves free map to the C1 controls of the same number,
// as the system's own conversion does, so no byte is lost.
constexpr uint16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string FromCp1252(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        // Outside 0x80 to 0x9F a Windows-1252 byte equals its code point, so E9 becomes U+00E9
        // without the table.
        AppendUtf8(out, b >= 0x80 && b < 0xA0 ? Cp1252High[b - 0x80] : b);
    }
    return out;
}

// Unpaired surrogates and an odd last byte become U+FFFD.
std::string FromUtf16(const std::string& bytes, size_t from, bool bigEndian) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto unit = [&](size_t i) -> uint32_t {
        return bigEndian ? (uint32_t{p[i]} << 8 | p[i + 1]) : (uint32_t{p[i + 1]} << 8 | p[i]);
    };
    std::string out;
    out.reserve(bytes.size());
    size_t i = from;
    for (; bytes.size() - i >= 2; i += 2) {
        uint32_t u = unit(i);
        // A high surrogate needs two more bytes after it. If they are not a low surrogate, only
        // this unit is replaced and the next one is read again on its own.
        if (u >= 0xD800 && u <= 0xDBFF && bytes.size() - i >= 4) {
            uint32_t v = unit(i + 2);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    if (i < bytes.size()) AppendUtf8(out, 0xFFFD);
    return out;
}

bool StartsWith(const std::string& s, const char* prefix, size_t n) {
    return s.size() >= n && s.compare(0, n, prefix, n) == 0;
}

// A written entry must load again as the same name and value and leave every other line alone.
void CheckEntry(const std::string& section, const std::string& name, const std::string& value) {
    auto hasBreak = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
    // A line break would split the entry, a "=" in the name would move the point where the value
    // starts, and a leading ";" would make it a comment. Name "[a" with value "b]" would give
    // "[a=b]", which AddLine takes for a section header.
    bool bad = hasBreak(section) || hasBreak(name) || hasBreak(value) ||
               name.find('=') != std::string::npos || (!name.empty() && name.front() == ';') ||
               (!name.empty() && name.front() == '[' && !value.empty() && value.back() == ']');
    if (bad) throw EIniFileException("Ini-file entry would not read back as written");
}

} // namespace

std::string IniBytesToText(std::string bytes) {
    // A file marked UTF-8 keeps its bytes as they are, also where they are not valid UTF-8: that
    // is how the writer stores such text (see IniTextToBytes).
    if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) return bytes.erase(0, 3);
    // The byte order marks must be tried before the UTF-8 check, as FF and FE are never valid
    // UTF-8 and would send the text to the Windows-1252 conversion.
    if (StartsWith(bytes, "\xFF\xFE", 2)) return FromUtf16(bytes, 2, false);
    if (StartsWith(bytes, "\xFE\xFF", 2)) return FromUtf16(bytes, 2, true);
    // Plain ASCII passes here unchanged, being valid UTF-8 as well.
    if (IsValidUtf8(bytes)) return bytes;
    return FromCp1252(bytes);
}

std::string IniTextToBytes(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    // Without the mark, text that is not valid UTF-8 would be converted from Windows-1252 at the
    // next load and come back changed.
    return IsValidUtf8(text) ? text : "\xEF\xBB\xBF" + text;
}

namespace {
// Passes on views into text, so they last only as long as the text does. CR, LF and CR LF each end
// a line, and a break at the very end adds no empty line after it.
template <class Each> void ForEachIniLine(std::string_view text, Each&& each) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            each(text.substr(start));
            break;
        }
        each(text.substr(start, end - start));
        // CR LF counts as one break: in "a\r\nb" end is 1 and the next line starts at 3.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
}
} // namespace

std::vector<std::string> SplitIniLines(const std::string& text) {
    std::vector<std::string> lines;
    ForEachIniLine(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

// ---- TCustomIniFile ------------------------------------------------------------------------------

std::string TCustomIniFile::ReadString40(const std::string& section, const std::string& name,
                                         const std::string& defaultValue) const {
    std::string s = ReadString(section, name, defaultValue);
    // Characters, not bytes: never cut a UTF-8 sequence in two.
    size_t i = 0;
    // Each round takes one lead byte and then its continuation bytes, so the limit is 40 code
    // points. A long default value is cut in the same way.
    for (int count = 0; i < s.size() && count < 40; ++count) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return s.substr(0, i);
}

int32_t TCustomIniFile::ReadInteger(const std::string& section, const std::string& name,
                                    int32_t defaultValue) const {
    std::string s = ReadString(section, name, "");
    int32_t value = 0;
    // "0x1F" gives 31. A bare "0x" is too short for the hex branch and fails as a decimal at the
    // "x", as does a sign before "0x", so both give the default.
    bool ok = s.size() >= 3 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') ? ParseHex(s.substr(2), value)
                                                                           : ParseDecimal(s, value);
    return ok ? value : defaultValue;
}

void TCustomIniFile::WriteInteger(const std::string& section, const std::string& name, int32_t value) {
    WriteString(section, name, std::to_string(value));
}

bool TCustomIniFile::ReadBool(const std::string& section, const std::string& name, bool defaultValue) const {
    // Any number other than 0 is true, while a word such as "true" is no number and gives the
    // default.
    return ReadInteger(section, name, defaultValue ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const std::string& section, const std::string& name, bool value) {
    WriteString(section, name, value ? "1" : "0");
}

bool TCustomIniFile::ValueExists(const std::string& section, const std::string& name) const {
    std::vector<std::string> names;
    ReadSection(section, names);
    // Goes through the whole list of names, ignoring case; TMemIniFile answers from its index
    // instead.
    for (const auto& n : names)
        if (SameText(n, name)) return true;
    return false;
}

// ---- TMemIniFile ---------------------------------------------------------------------------------

TMemIniFile::TMemIniFile(const std::string& fileName) : TCustomIniFile(fileName) {
    LoadValues();
}

// Changes not yet passed to UpdateFile are lost here, as nothing is written on destruction.
TMemIniFile::~TMemIniFile() {
    Clear();
}

void TMemIniFile::LoadValues() {
    struct stat st {};
    // A missing file, or a path that is no regular file such as a directory, counts as an empty
    // ini file and raises nothing.
    if (FileName.empty() || ::stat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Clear();
        return;
    }
    // The text is read once and its lines go straight into the sections: no copy of the whole
    // file is kept besides the one being split.
    std::string bytes;
    {
        TFileStream file(FileName, fmOpenRead);
        const int64_t size = file.Size();
        // Tested before the buffer is sized, so an oversized file costs no memory. This and the
        // binary check below raise before Clear, so a failed reload keeps the previous contents.
        if (size > MaxIniFileSize)
            throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(EFBIG));
        bytes.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
        file.ReadBuffer(bytes.data(), int64_t(bytes.size()));
    }
    std::string text = IniBytesToText(std::move(bytes));
    // Binary data is a damaged file, not lines: written back it would lose what it held.
    if (text.find('\0') != std::string::npos)
        throw EFOpenError("Cannot open file \"" + FileName + "\". It is not a text file");
    Clear();
    FText = std::move(text);
    // One allocation for every section: a file of a million sections costs no million.
    size_t sections = FText.starts_with('[');
    for (size_t at = FText.find("\n["); at != std::string::npos; at = FText.find("\n[", at + 1)) ++sections;
    Sections.reserve(sections);
    bool inSection = false;
    // FText must not change during this loop, because the views point into it and AddLine derives
    // offsets from them.
    ForEachIniLine(FText, [&](std::string_view line) { AddLine(inSection, line); });
}

void TMemIniFile::SetStrings(const std::vector<std::string>& lines) {
    Clear();
    size_t size = 0;
    for (const auto& line : lines) size += line.size();
    FText.reserve(size);
    bool inSection = false;
    for (const auto& line : lines) {
        // Each line is copied into FText first and then viewed there, since AddLine can only
        // record positions inside that buffer. Growth of FText is harmless, as lines hold offsets
        // and not pointers.
        TIniLine stored = StoreText(line);
        AddLine(inSection, LineText(stored));
    }
}

namespace {

// Folds ASCII letters only; bytes of longer UTF-8 sequences compare exactly.
char LowerAscii(char ch) {
    return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
}

uint64_t NameHash(std::string_view name) {
    uint64_t h = 14695981039346656037ull; // FNV-1a
    // Hashing the folded letters gives names that SameName finds equal the same hash, without
    // which the index would miss them.
    for (char ch : name) h = (h ^ uint8_t(LowerAscii(ch))) * 1099511628211ull;
    return h;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// The lines of one section, for the name index.
struct TSectionLines {
    // A line holds only a position, so its name can be read only together with the object that
    // owns the text buffer.
    const TMemIniFile& Ini;
    const TIniSection& Section;
};

// A line's value name: the text before its first "="; lines without one have none.
std::string_view LineName(const void* items, size_t i) {
    const auto& lines = *static_cast<const TSectionLines*>(items);
    std::string_view line = lines.Ini.LineText(lines.Section.Lines[i]);
    size_t eq = line.find('=');
    // The null view marks a line without a name, which the index skips. A line such as "=x" has an
    // empty name that is not null and can be found.
    return eq == std::string_view::npos ? std::string_view() : line.substr(0, eq);
}

std::string_view SectionName(const void* sections, size_t i) {
    return (*static_cast<const std::vector<TIniSection>*>(sections))[i].Name;
}

} // namespace

// Open-addressing search with linear probing, ignoring case. Items added since the last call are
// indexed first, then the name is looked up; the result is the item's position or -1. Positions
// are all it stores, so items may be added or changed in place under the same name, but not
// reordered or removed without Clear.
ptrdiff_t TIniNameIndex::Find(std::string_view name, const void* items, size_t count, TNameAt nameAt) const {
    if (FCovered > count) { // cannot happen while items are only added: start over
        FSlots.clear();
        FCount = FCovered = 0;
    }
    if (FCovered < count) {
        // Room for every name up to count at half load, made once for a whole file.
        size_t size = 16;
        while (size < 2 * (FCount + count - FCovered)) size *= 2;
        // With 9 new names in an empty index, 16 is less than 18, so size becomes 32. It stays a
        // power of two, which the mask needs, and at least half the slots stay empty, which ends
        // every probe.
        if (size > FSlots.size()) {
            std::vector<uint64_t> old = std::move(FSlots);
            FSlots.assign(size, 0);
            for (uint64_t slot : old)
                if (slot) Put(slot);
        }
        for (; FCovered < count; ++FCovered) {
            std::string_view item = nameAt(items, FCovered);
            if (!item.data()) continue;
            // The upper half of the hash is kept in the slot. Comparing it first avoids most name
            // comparisons, and Put can move a slot without reading the name again.
            const uint64_t hash = NameHash(item) >> 32;
            const size_t mask = FSlots.size() - 1;
            size_t at = hash & mask;
            bool taken = false; // the first of a name wins
            for (; FSlots[at] && !taken; at = (at + 1) & mask)
                taken =
                    FSlots[at] >> 32 == hash && SameName(nameAt(items, (FSlots[at] & 0xFFFFFFFF) - 1), item);
            if (taken) continue;
            // The lower 32 bits hold the position plus 1, so that the first item with a zero hash
            // still differs from an empty slot, which is 0.
            FSlots[at] = hash << 32 | (FCovered + 1);
            ++FCount;
        }
    }
    // Nothing has been indexed yet. Without this return the mask would be taken from a size of 0
    // and the probe would read outside the table.
    if (FSlots.empty()) return -1;
    const uint64_t hash = NameHash(name) >> 32;
    const size_t mask = FSlots.size() - 1;
    for (size_t at = hash & mask; FSlots[at]; at = (at + 1) & mask) {
        const size_t item = (FSlots[at] & 0xFFFFFFFF) - 1;
        if (FSlots[at] >> 32 == hash && SameName(nameAt(items, item), name)) return ptrdiff_t(item);
    }
    return -1;
}

// Only for moving slots into a larger table: their names are already known to differ, so the first
// empty slot will do.
void TIniNameIndex::Put(uint64_t slot) const {
    const size_t mask = FSlots.size() - 1;
    size_t at = (slot >> 32) & mask;
    while (FSlots[at]) at = (at + 1) & mask;
    FSlots[at] = slot;
}

void TIniNameIndex::Clear() {
    FSlots.clear();
    FCount = FCovered = 0;
}

// Blank lines, comments and lines before the first header are dropped, so GetStrings and
// UpdateFile do not bring them back. inSection belongs to the caller and must start as false for
// each new text. The line has to be a view into FText.
void TMemIniFile::AddLine(bool& inSection, std::string_view line) {
    if (line.empty() || line.front() == ';') return;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
        AddSection(std::string(line.substr(1, line.size() - 2)));
        inSection = true;
    } else if (inSection) {
        AppendLine(Sections.back(), {uint32_t(line.data() - FText.data()), uint32_t(line.size())});
    }
}

void TMemIniFile::AppendLine(TIniSection& section, TIniLine line) {
    section.Lines.push_back(line); // the index takes it in at its next lookup
}

// Appends text to FText and returns its position. Packing rewrites the offsets of all stored
// lines, so views from LineText do not survive a call, while the lines keep their order and the
// name indexes stay valid.
TIniLine TMemIniFile::StoreText(std::string_view text) {
    // Rewritten lines leave text behind: once it is most of the buffer, the buffer is made anew.
    if (FUnusedText > (size_t(1) << 20) && FUnusedText > FText.size() / 2) {
        std::string packed;
        packed.reserve(FText.size() - FUnusedText + text.size());
        for (auto& section : Sections)
            for (TIniLine& line : section.Lines) {
                // The old text must be fetched before Offset changes, because LineText looks it up
                // in FText, which stays in place until every line has been copied.
                std::string_view old = LineText(line);
                line.Offset = uint32_t(packed.size());
                packed += old;
            }
        FText = std::move(packed);
        FUnusedText = 0;
    }
    TIniLine line{uint32_t(FText.size()), uint32_t(text.size())};
    FText += text;
    return line;
}

ptrdiff_t TMemIniFile::FindLine(const TIniSection& section, std::string_view name) const {
    // Built on the stack for this one search; the index uses the pointer only during Find.
    TSectionLines lines{*this, section};
    return section.Index.Find(name, &lines, section.Lines.size(), LineName);
}

void TMemIniFile::GetStrings(std::vector<std::string>& lines) const {
    lines.clear();
    for (const auto& section : Sections) {
        lines.push_back("[" + section.Name + "]");
        for (const TIniLine& line : section.Lines) lines.emplace_back(LineText(line));
        // The blank line between sections is dropped again by AddLine, so repeated saving and
        // loading does not pile them up.
        lines.emplace_back();
    }
}

void TMemIniFile::UpdateFile() {
    std::vector<std::string> lines;
    GetStrings(lines);
    WriteFileAtomically(FileName, IniTextToBytes(lines));
}

void TMemIniFile::Clear() {
    Sections.clear();
    // The index must go together with Sections. It notices only a smaller count, so after a reload
    // its old positions could be taken for the new sections.
    FSectionIndex.Clear();
    FText.clear();
    FUnusedText = 0;
}

// The reference lasts only until another section is added, as the vector may then move. A repeated
// name makes a second section, of which lookups find the first.
TIniSection& TMemIniFile::AddSection(const std::string& name) {
    Sections.push_back(TIniSection{name, {}, {}});
    return Sections.back();
}

TIniSection* TMemIniFile::FindSection(const std::string& name) const {
    ptrdiff_t at = FSectionIndex.Find(name, &Sections, Sections.size(), SectionName);
    // The const cast lets the const readers and WriteString share one lookup.
    return at < 0 ? nullptr : const_cast<TIniSection*>(&Sections[size_t(at)]);
}

std::string TMemIniFile::ReadString(const std::string& section, const std::string& name,
                                    const std::string& defaultValue) const {
    const TIniSection* s = FindSection(section);
    ptrdiff_t at = s ? FindLine(*s, name) : -1;
    // The stored name has the same length as the one asked for, differing at most in case, so the
    // value starts one past it: "Vol=7" read as "vol" is cut at 4 and gives "7". An entry with
    // nothing after its "=" returns an empty string, not the default.
    return at < 0 ? defaultValue : std::string(LineText(s->Lines[size_t(at)]).substr(name.size() + 1));
}

void TMemIniFile::WriteString(const std::string& section, const std::string& name, const std::string& value) {
    // Checked before anything changes, so a refused entry leaves the sections as they were.
    CheckEntry(section, name, value);
    TIniSection* s = FindSection(section);
    TIniSection& target = s ? *s : AddSection(section);
    const std::string text = name + "=" + value;
    // A known name is replaced in its place, which keeps the order of the lines; a new one goes to
    // the end of its section.
    if (ptrdiff_t at = FindLine(target, name); at >= 0) {
        FUnusedText += target.Lines[size_t(at)].Length;
        // StoreText may pack the buffer and rewrite this line's offset, so the new position is
        // assigned only after it returns. The name stays the same apart from case, so the index
        // entry still fits.
        TIniLine stored = StoreText(text);
        target.Lines[size_t(at)] = stored;
    } else {
        AppendLine(target, StoreText(text));
    }
}

void TMemIniFile::ReadSections(std::vector<std::string>& lines) const {
    lines.clear();
    for (const auto& section : Sections) lines.push_back(section.Name);
}

void TMemIniFile::ReadSection(const std::string& section, std::vector<std::string>& lines) const {
    lines.clear();
    const TIniSection* s = FindSection(section);
    if (!s) return;
    // One entry for each line, in order: a line without "=" gives an empty string, and repeated
    // names are listed each time.
    for (const TIniLine& line : s->Lines) {
        std::string_view text = LineText(line);
        size_t eq = text.find('=');
        lines.emplace_back(eq == std::string_view::npos ? std::string_view() : text.substr(0, eq));
    }
}

bool TMemIniFile::ValueExists(const std::string& section, const std::string& name) const {
    const TIniSection* s = FindSection(section);
    // Uses the index, so a line without "=" never counts as a value, not even for an empty name.
    return s && FindLine(*s, name) >= 0;
}
