// The scale effect without its window: the presets, the note map that the sequencer plays through,
// and the ".scl" scale file (two lines: the twelve offsets as comma text, then the root 0..11).
// A ".scl" file above 4096 bytes, without a second line or with a root outside 0..11 changes
// nothing; a cell that is not one or two digits is offset 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr std::array<const char*, 12> ScaleNoteNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                               "F#", "G",  "G#", "A",  "A#", "B"};

struct TScalePreset {
    const char* Name;
    const char* Offsets; // comma text of twelve offsets
};
extern const std::array<TScalePreset, 9> ScalePresets;

// The offset a grid cell holds: one or two digits, anything else (empty, blanks, text) is 0.
int ScaleCellOffset(const std::string& cell);

// Entries 0 to 127: note i plays (root + 12q + v) mod 132, q the octave of i counted from the root
// (truncated, so the notes below the root take the root's octave), v the offset of its pitch class
// counted from the root. Entries 128 to 131 stay the identity. root is 0..11.
std::array<uint8_t, 132> ScaleKeyMap(int root, const std::array<std::string, 12>& cells);

// Comma text as the grid's rows are written: items split at commas and at blanks outside quotes;
// a quoted item keeps its blanks and commas, "" inside it is one quote.
std::vector<std::string> SplitCommaText(const std::string& text);
std::string JoinCommaText(const std::vector<std::string>& items);

struct TScaleFile {
    std::array<std::string, 12> Cells; // a file with fewer items leaves the rest empty
    int Root = 0;
};

// Files larger than this are not scale files and are refused unread.
inline constexpr size_t MaxScaleFileSize = 4096;

// The file's bytes as a scale: line 1 the cells (each empty or one or two digits), line 2 the
// root as a decimal integer (blanks around it allowed). Nothing, with the reason in why, when
// line 2 is missing, is not an integer or lies outside 0..11, a cell is no offset, the text holds
// a NUL byte or is longer than MaxScaleFileSize.
std::optional<TScaleFile> ParseScaleFile(const std::string& bytes, std::string* why = nullptr);
// Both lines, each ended by CR LF.
std::string FormatScaleFile(const TScaleFile& scale);
