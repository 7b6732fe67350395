// The program's own ini-file classes: a whole ini file held in memory as sections of raw lines,
// written back with its lines as they were read (comments aside).
// Encodings: a byte-order mark is honoured; without one a file that is valid UTF-8 is UTF-8, else
// Windows-1252 (its five unassigned codes as the C1 controls). UpdateFile writes UTF-8 without a
// mark, LF line ends; a value that is not valid UTF-8 makes it write UTF-8 with a mark, read back
// byte for byte. Files above 16 MB are refused with the file-open error and the image kept. Section
// and value names compare without regard to ASCII case only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysUtils.h"

// Raised by WriteString for an entry that would not read back as written (a line break in it,
// an "=" in the name, or a line that would load as a comment or a section):
// "Ini-file entry would not read back as written".
ORVANEL_EXCEPTION(EIniFileException, Exception);

class TCustomIniFile {
public:
    explicit TCustomIniFile(const std::string& fileName) : FileName(fileName) {}
    virtual ~TCustomIniFile() = default;

    virtual std::string ReadString(const std::string& section, const std::string& name,
                                   const std::string& defaultValue) const = 0;
    virtual void WriteString(const std::string& section, const std::string& name,
                             const std::string& value) = 0;
    virtual void ReadSections(std::vector<std::string>& lines) const = 0;
    virtual void ReadSection(const std::string& section, std::vector<std::string>& lines) const = 0;

    // Patch names are shown in 40 characters at most.
    std::string ReadString40(const std::string& section, const std::string& name,
                             const std::string& defaultValue) const;
    // Decimal, or hexadecimal after "0x"/"0X" (at least one digit); defaultValue on any error.
    int32_t ReadInteger(const std::string& section, const std::string& name, int32_t defaultValue) const;
    void WriteInteger(const std::string& section, const std::string& name, int32_t value);
    bool ReadBool(const std::string& section, const std::string& name, bool defaultValue) const;
    void WriteBool(const std::string& section, const std::string& name, bool value);
    virtual bool ValueExists(const std::string& section, const std::string& name) const;

    std::string FileName;
};

// Finds the first of a name among numbered items without walking them: an open-addressing table
// of item numbers and name hashes, names compared without regard to ASCII case. It holds no copy
// of a name (nameAt gives item i's; a null view for an item without one), and it takes in the
// items added since the last lookup at the next one, so loading a file of a million names costs
// one pass over them when it is first asked, and no allocation a name.
class TIniNameIndex {
public:
    using TNameAt = std::string_view (*)(const void* items, size_t i);
    // The first of items 0 .. count - 1 with that name, or -1. Items may only be added at the end
    // between lookups, and a renamed item keeps its name's hash.
    ptrdiff_t Find(std::string_view name, const void* items, size_t count, TNameAt nameAt) const;
    void Clear();

private:
    void Put(uint64_t slot) const;
    mutable std::vector<uint64_t> FSlots; // hash << 32 | (item + 1); 0 is free
    mutable uint32_t FCount = 0;          // names in FSlots
    mutable uint32_t FCovered = 0;        // items looked at
};

// Where a line's text is in its file's text buffer.
struct TIniLine {
    uint32_t Offset = 0, Length = 0;
};

// One section: its name as written between the brackets and its raw lines (kept in the file's
// one text buffer, so a line costs no allocation of its own), with an index of the first line of
// each value name.
struct TIniSection {
    std::string Name;
    std::vector<TIniLine> Lines;
    TIniNameIndex Index;
};

class TMemIniFile : public TCustomIniFile {
public:
    // An empty file name gives an ini object without a file.
    explicit TMemIniFile(const std::string& fileName);
    ~TMemIniFile() override;
    TMemIniFile(const TMemIniFile&) = delete;
    TMemIniFile& operator=(const TMemIniFile&) = delete;

    // Reads FileName when it names an existing file, else empties the image. A file that exists
    // but cannot be read, is larger than MaxIniFileSize or is no text (a 0 character in it)
    // raises EFOpenError and leaves the image as it was.
    void LoadValues();
    void SetStrings(const std::vector<std::string>& lines);
    void GetStrings(std::vector<std::string>& lines) const;
    // Replaces FileName in one step; a failure raises EFCreateError and leaves the old file.
    void UpdateFile();
    void Clear();

    std::string ReadString(const std::string& section, const std::string& name,
                           const std::string& defaultValue) const override;
    void WriteString(const std::string& section, const std::string& name, const std::string& value) override;
    void ReadSections(std::vector<std::string>& lines) const override;
    void ReadSection(const std::string& section, std::vector<std::string>& lines) const override;
    bool ValueExists(const std::string& section, const std::string& name) const override;

    // In file order; names compare without regard to case, and the first of a name wins. Read
    // only: changes go through WriteString, which keeps the indexes.
    std::vector<TIniSection> Sections;
    std::string_view LineText(const TIniLine& line) const {
        return std::string_view(FText).substr(line.Offset, line.Length);
    }

private:
    TIniSection* FindSection(const std::string& name) const;
    // Appends a section without looking for one of the same name.
    TIniSection& AddSection(const std::string& name);
    // line: text already in FText.
    void AddLine(bool& inSection, std::string_view line);
    void AppendLine(TIniSection& section, TIniLine line);
    // Puts text at the end of FText.
    TIniLine StoreText(std::string_view text);
    ptrdiff_t FindLine(const TIniSection& section, std::string_view name) const;

    std::string FText;           // the text of every line; a rewritten line leaves its old text
    size_t FUnusedText = 0;      // bytes of FText that no line uses any more
    TIniNameIndex FSectionIndex; // the first section of each name
};

// Settings, presets and instrument definitions take kilobytes; a larger file is not read.
inline constexpr int64_t MaxIniFileSize = int64_t(16) << 20;

// The bytes of an ini file as text: a byte-order mark (UTF-8, UTF-16 LE or BE) decides; without
// one the bytes are UTF-8 when they are valid UTF-8 and Windows-1252 otherwise.
std::string IniBytesToText(std::string bytes);
// The lines as a file: UTF-8 without a mark, or with one when some text is not valid UTF-8 (a
// file name from a Linux disk, say), so that the reader keeps those bytes and not the fallback.
std::string IniTextToBytes(const std::vector<std::string>& lines);
// Splits at CR LF, lone CR and lone LF; a final line break ends the last line.
std::vector<std::string> SplitIniLines(const std::string& text);
