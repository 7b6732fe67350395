/*
 * Turns the bytes of song texts and synthesizer messages into what a text window shows, keeping
 * nothing between calls. DecodeCodePage makes UTF-8 of text in a chosen code page, while the
 * display lines go through PrintableOnly, which judges single bytes. PrepareLyric strips a lyric's
 * prefix and tells what happens to the memo first; SpacedLyric then compares the text with what
 * the memo holds.
 */
#include "core/TextDisplayRules.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "sequence/unitMidiGlobals.h"

namespace {

const char* IconvName(int codePage) {
    switch (codePage) {
    case 874:
        return "CP874";
    case 932:
        return "CP932";
    case 936:
        return "CP936";
    case 949:
        return "CP949";
    case 950:
        return "CP950";
    case 1250:
        return "CP1250";
    case 1251:
        return "CP1251";
    case 1252:
        return "CP1252";
    case 1253:
        return "CP1253";
    case 1254:
        return "CP1254";
    case 1255:
        return "CP1255";
    case 1256:
        return "CP1256";
    case 1257:
        return "CP1257";
    case 1258:
        return "CP1258";
    default:
        // Items 0 and 65001 end here too; converting UTF-8 to itself still replaces broken
        // sequences.
        return "UTF-8";
    }
}

} // namespace

int TextCodePageOf(int item) {
    return item >= 0 && item < int(TextCodePages.size()) ? TextCodePages[size_t(item)] : 0;
}

std::string DecodeCodePage(std::string_view bytes, int codePage) {
    iconv_t cd = iconv_open("UTF-8", IconvName(codePage));
    if (cd == iconv_t(-1)) return std::string(bytes);
    std::string out;
    std::vector<char> buffer(bytes.size() * 4 + 16);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* to = buffer.data();
        size_t toLeft = buffer.size();
        const size_t done = iconv(cd, &in, &inLeft, &to, &toLeft);
        out.append(buffer.data(), size_t(to - buffer.data()));
        if (done != size_t(-1)) break;
        // The buffer was full, but iconv has moved in and inLeft past what it converted, so the
        // next round goes on from there.
        if (errno == E2BIG) continue;
        // An unassigned byte or a broken sequence: the replacement character, and on.
        out += "\xEF\xBF\xBD";
        // Just one byte is skipped, so a valid character right after the bad byte is still
        // decoded.
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // CP1258 and others hold a base letter back for a combining mark that may follow.
    char* to = buffer.data();
    size_t toLeft = buffer.size();
    iconv(cd, nullptr, nullptr, &to, &toLeft);
    out.append(buffer.data(), size_t(to - buffer.data()));
    iconv_close(cd);
    return out;
}

std::string PrintableOnly(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Unsigned, since a plain char above 127 may be negative. A UTF-8 character of two bytes
        // becomes two blanks.
        const auto b = uint8_t(c);
        if (!((b >= 32 && b <= 126) || b == 13 || b == 10)) c = ' ';
    }
    return out;
}

std::string Mt32DisplayLine(std::string_view text) {
    return std::string(13, ' ') + PrintableOnly(text);
}

std::string GSDisplayLine(std::string_view text) {
    return PrintableOnly(text);
}

std::string XGDisplayLine(std::string_view text, int position) {
    std::string line = std::string(size_t(std::clamp(position, 0, 255)), ' ') + std::string(text);
    // The position's blanks count towards the 16: position 14 with "ABCD" is 18 long, so "AB" ends
    // the first line and "CD" starts the second. PrintableOnly lets the CR LF put in here through.
    if (line.size() >= 17) line = line.substr(0, 16) + "\r\n" + std::string(15, ' ') + line.substr(16, 512);
    return std::string(15, ' ') + PrintableOnly(line);
}

TLyricStep PrepareLyric(const std::string& text) {
    TLyricStep step;
    step.Text = ReplaceAllA(NormalizeLineBreaks(text), "\r\n\r\n", "\r\n");
    if (step.Text.starts_with("@")) {
        // The character after the "@" goes with it: "@TSong" leaves "Song", and a lone "@" leaves
        // an empty text that still starts a new line.
        step.Text.erase(0, std::min<size_t>(2, step.Text.size()));
        step.Before = TLyricStep::NewLine;
    } else if (step.Text.starts_with("/")) {
        step.Text.erase(0, 1);
        step.Before = TLyricStep::NewLine;
    } else if (step.Text.starts_with("\\") || step.Text.starts_with("<")) {
        step.Text.erase(0, 1);
        step.Before = TLyricStep::Clear;
    }
    return step;
}

std::string SpacedLyric(const std::string& memo, const std::string& text) {
    // Length is counted in bytes, and 10 or fewer are joined on directly.
    if (!memo.empty() && text.size() > 10 && !memo.ends_with(' ') && !text.starts_with(' '))
        return " " + text;
    return text;
}
