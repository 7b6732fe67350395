/*
 * Turns a song's tempo, signature, path, header bytes and synth mode into display strings and a
 * colour, with no state kept between calls.
 */
#include "core/PlayerTexts.h"

#include <charconv>
#include <filesystem>

#include "sequence/cmpMidiData.h"

namespace {

const char* const ModeLabels[] = {"GM", "GM", "GS", "XG", "GM2", "QV", "MT32", "SC88"};

} // namespace

std::string TempoText(double bpm) {
    char text[64];
    // to_chars writes no terminating zero, so the string is built up to end; a number too long for
    // the 64 characters leaves only " BPM".
    auto [end, ec] = std::to_chars(text, text + sizeof text, bpm, std::chars_format::fixed, 2);
    if (ec != std::errc()) return " BPM";
    return std::string(text, end) + " BPM";
}

std::string TimeSignatureText(int numerator, int denominatorPower) {
    // Held to 0..30 so the shift stays within an int; a power of 3 gives 1 << 3, as in "6/8".
    int power = denominatorPower < 0 ? 0 : denominatorPower > 30 ? 30 : denominatorPower;
    return std::to_string(numerator) + "/" + std::to_string(1 << power);
}

std::string SongTitleCaption(int32_t playlistPos, const std::string& path) {
    return std::to_string(playlistPos) + ". " + std::filesystem::path(path).stem().string() + "   ";
}

std::string ApplicationTitle(const std::string& path) {
    return "Orvanel - " + std::filesystem::path(path).filename().string();
}

std::string SongTypeText(const TMidiData& song) {
    std::string text =
        "Type: " + std::to_string(song.GetFormat()) + "  Tracks: " + std::to_string(song.GetTrackCount());
    // The division is big-endian: bytes 01 E0 give 256 + 224 = 480 PPQN, while E7 28 has the top
    // bit set and reads "25/40".
    uint8_t high = song.Header[4], low = song.Header[5];
    if (high & 0x80) // the frame rate, negated, in the high byte; ticks per frame in the low one
        text += "  SMPTE: " + std::to_string(-int(int8_t(high))) + "/" + std::to_string(low);
    else
        text += "  PPQN: " + std::to_string(high << 8 | low);
    if (song.MSChannelMarker) text += "  MS";
    return text;
}

TSynthModeLabel SynthModeLabel(uint8_t synthMode, bool partSysEx) {
    TSynthModeLabel label;
    label.Text = synthMode < std::size(ModeLabels) ? ModeLabels[synthMode] : "";
    label.Color = partSysEx ? 0x0000FF : 0xE0E0E0;
    // Comes last so that grey wins over the partSysEx colour; modes 0 and 1 share the text "GM"
    // and differ here.
    if (synthMode == 0) label.Color = 0x7F7F7F;
    return label;
}
