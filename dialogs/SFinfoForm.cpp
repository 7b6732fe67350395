/*
 * Builds the description of a SoundFont as a list of lines, which the window here joins into one
 * text. DescribeSoundFont looks at the file on disk first and then opens it through the library's
 * function pointers, which are tested before use because they may be null. A stage that fails ends
 * the description with the lines gathered so far.
 */
#include "dialogs/SFinfoForm.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/rtl/SysUtils.h"
#include "playback/Dynamic_Bassmidi.h"

namespace {

// A value no case matches keeps "Compressed (Unknown)", so a new type needs a case of its own. The
// four values 0x10500 to 0x10503 share one name.
std::string SampleTypeLine(uint32_t type) {
    const char* kind = "Compressed (Unknown)";
    if (type == 0)
        kind = "Uncompressed";
    else if (type == 0x10002)
        kind = "Compressed (Ogg)";
    else if (type == 0x10003)
        kind = "Compressed (MP1)";
    else if (type == 0x10004)
        kind = "Compressed (MP2)";
    else if (type == 0x10005)
        kind = "Compressed (MP3)";
    else if (type >= 0x10500 && type <= 0x10503)
        kind = "Compressed (WavPack)";
    else if (type == 0x10900)
        kind = "Compressed (Flac)";
    else if (type == 0x10901)
        kind = "Compressed (Flac - Ogg)";
    else if (type == 0xFFFFFFFFu)
        kind = "Unknown (needs Bass plugin)";
    return std::string("Sample Type: ") + kind;
}

// Pads to at least three digits and cuts nothing: 7 becomes "007", 1234 stays "1234".
std::string Number3(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%.3u", value);
    return text;
}

// A comment keeps its line breaks, whichever form they take.
void AddTextLines(std::vector<std::string>& lines, const std::string& prefix, const char* text) {
    // The prefix stands on the first line only: "a\r\nb" gives "Comment: a" and "b". A null text
    // gives the prefix alone, and a break at the end leaves an empty last line.
    std::string line = prefix;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\r' || *p == '\n') {
            lines.push_back(line);
            line.clear();
            // Skips the second half of a CR LF pair, which would otherwise add an empty line.
            if (*p == '\r' && p[1] == '\n') ++p;
        } else {
            line += *p;
        }
    }
    lines.push_back(line);
}

// Frees the font however the description ends.
struct TFontHolder {
    // Zero means no font. Keep one holder per font, since a copy would free the same handle twice.
    HSOUNDFONT Font = 0;
    ~TFontHolder() {
        if (Font && BASS_MIDI_FontFree) BASS_MIDI_FontFree(Font);
    }
};

} // namespace

std::string FormatKilobytes(uint64_t bytes) {
    double kb = double(bytes) / 1024.0;
    // Seven significant digits, as the size is rounded before it is shown with one decimal.
    if (kb >= 1e6) {
        // The scale is the value of the seventh digit: 1500000000 bytes are 1464843.75 KB, the
        // scale is 1 and the result reads "1 464 844.0". Below a million, one decimal already
        // keeps within seven digits.
        const double scale = std::pow(10.0, std::floor(std::log10(kb)) - 6);
        kb = std::round(kb / scale) * scale;
    }
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.1f", kb);
    // Groups of three from the point leftwards, built forwards (GCC 12 misreads an insert loop).
    const std::string whole(digits, std::strchr(digits, '.'));
    std::string text;
    for (size_t i = 0; i < whole.size(); ++i) {
        // In "31388" the blank goes before index 2, where three digits remain. The test for i > 0
        // prevents a leading blank when the length is a multiple of three.
        if (i > 0 && (whole.size() - i) % 3 == 0) text += ' ';
        text += whole[i];
    }
    return text + std::strchr(digits, '.');
}

std::vector<std::string> DescribeSoundFont(const std::string& fileName, TSoundFontTextStyle style) {
    std::vector<std::string> lines;
    std::error_code ec;
    // A folder or an empty name fails here too; in Preview style the result is then empty.
    if (!std::filesystem::is_regular_file(fileName, ec)) {
        if (style == TSoundFontTextStyle::Info) lines.push_back("Can not find Soundfont: " + fileName);
        return lines;
    }
    const uint64_t fileSize = std::filesystem::file_size(fileName, ec);
    // Prepared before the library is asked, because the "Can not open" text shows the size as
    // well. A size that cannot be read counts as 0.
    const std::string fileSizeLine = "File Size: " + FormatKilobytes(ec ? 0 : fileSize) + " KB";
    TFontHolder holder;
    BASS_MIDI_FONTINFO info{};
    if (BASS_MIDI_FontInit && BASS_MIDI_FontGetInfo) {
        holder.Font = BASS_MIDI_FontInit(fileName.c_str(), BASS_UNICODE);
        // A font that opens but gives no info is still described: the zeroed structure yields
        // empty texts and no presets.
        if (holder.Font && !BASS_MIDI_FontGetInfo(holder.Font, &info)) info = {};
    }
    if (!holder.Font) {
        lines.push_back("Can not open Soundfont: " + fileName);
        lines.push_back(fileSizeLine);
        return lines;
    }
    if (LowerExtension(fileName) != ".sfz") {
        lines.push_back(std::string("Name: ") + (info.name ? info.name : ""));
        lines.push_back(std::string("CopyRight: ") + (info.copyright ? info.copyright : ""));
        AddTextLines(lines, "Comment: ", info.comment);
        lines.push_back(" ");
        lines.push_back(fileSizeLine);
        lines.push_back("Sample Size: " + FormatKilobytes(info.samsize) + " KB");
    } else {
        lines.push_back("Name: " + std::filesystem::path(fileName).filename().string());
        lines.push_back(" ");
    }
    lines.push_back(SampleTypeLine(info.samtype));
    lines.push_back(" ");
    lines.push_back("Presets: " + std::to_string(info.presets));
    lines.push_back(" ");
    if (info.presets == 0 || !BASS_MIDI_FontGetPresets || !BASS_MIDI_FontGetPreset) return lines;
    // The library fills one entry per preset, so the array must have the full count before the
    // call.
    std::vector<DWORD> presets(info.presets);
    if (!BASS_MIDI_FontGetPresets(holder.Font, presets.data())) return lines;
    for (size_t i = 0; i < presets.size(); ++i) {
        // The low word is the program and the high word the bank: 0x00800005 is bank 128, program
        // 5.
        const unsigned program = presets[i] & 0xFFFF, bank = presets[i] >> 16;
        const char* name = BASS_MIDI_FontGetPreset(holder.Font, int(program), int(bank));
        const std::string number = Number3(unsigned(i + 1));
        if (style == TSoundFontTextStyle::Info)
            lines.push_back(number + ". Bank: " + Number3(bank) +
                            (bank == 128 ? " (Drum) - Program: " : " - Program: ") + Number3(program) +
                            " = " + (name ? name : ""));
        else
            lines.push_back(number + ".  " + Number3(bank) + ":" + Number3(program) + " = " +
                            (name ? name : ""));
    }
    return lines;
}

// The constructor is private, so windows are made here. A non-null owner deletes the window as its
// Qt parent.
TfrmSF* TfrmSF::CreateForFile(QWidget* owner, const std::string& fileName) {
    return new TfrmSF(owner, fileName);
}

TfrmSF::TfrmSF(QWidget* owner, const std::string& fileName)
    : QDialog(owner, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                         Qt::WindowCloseButtonHint),
      SoundFontFile(fileName) {
    setupUi(this);
    QFont font("Tahoma");
    font.setPixelSize(13);
    Memo1->setFont(font);
    QString text;
    for (const std::string& line : DescribeSoundFont(SoundFontFile, TSoundFontTextStyle::Info)) {
        // Testing for an empty text works as a first-line test because the description opens with
        // a labelled line, never an empty one.
        if (!text.isEmpty()) text += '\n';
        text += QString::fromStdString(line);
    }
    Memo1->setPlainText(text);
}
