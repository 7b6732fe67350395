// The rules of the lyrics window's texts that need no window: the code pages of its code page
// box decoded through iconv, the synthesizers' display lines and the lyric prefixes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The code page box's items; 0 is the system code page, UTF-8 here.
inline constexpr std::array<int, 16> TextCodePages = {0,    1250, 1251, 1252, 1253, 1254, 1255, 1256,
                                                      1257, 1258, 874,  932,  936,  949,  950,  65001};

// The bytes as UTF-8 text in a code page of the table (an item outside it reads as 0). A byte the
// code page leaves unassigned, or a broken multi-byte sequence, becomes U+FFFD.
std::string DecodeCodePage(std::string_view bytes, int codePage);
int TextCodePageOf(int item);

// Every character outside 32..126, CR and LF a blank.
std::string PrintableOnly(std::string_view text);
// Memo1's whole text for a synthesizer display: MT-32 (13 blanks in front), GS (as it is) and
// XG at a display position (15 blanks in front; a text of 17 characters or more, its position's
// blanks counted, breaks after 16 onto a second line indented the same way, the rest cut at 512).
std::string Mt32DisplayLine(std::string_view text);
std::string GSDisplayLine(std::string_view text);
std::string XGDisplayLine(std::string_view text, int position);

// What a lyric or text event does to Memo1 before its text is appended.
struct TLyricStep {
    enum TBefore { Nothing, NewLine, Clear } Before = Nothing;
    std::string Text; // line breaks made CR LF, its prefix taken off
};
TLyricStep PrepareLyric(const std::string& text);
// The blank put between a long lyric and what Memo1 ends with.
std::string SpacedLyric(const std::string& memo, const std::string& text);
