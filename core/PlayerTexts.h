// The texts the main window shows for the loaded song and its position: the tempo, the time
// signature, the title, the song's type line and its synth-mode label.
#pragma once

#include <cstdint>
#include <string>

class TMidiData;

// Two decimals and a '.' whatever the locale: "120.00 BPM".
std::string TempoText(double bpm);
// "4/4" from the numerator and the power of two of the denominator.
std::string TimeSignatureText(int numerator, int denominatorPower);
// The title label: "3. name   " (number, the file name without folder and extension, three blanks).
std::string SongTitleCaption(int32_t playlistPos, const std::string& path);
// The application title: "Orvanel - name.mid".
std::string ApplicationTitle(const std::string& path);
// "Type: 1  Tracks: 5  PPQN: 480", or with an SMPTE division "...  SMPTE: 25/40"; "  MS" at the
// end when the song uses the MS channel layout.
std::string SongTypeText(const TMidiData& song);

// The synth-mode label: its text and its colour (0x00BBGGRR).
struct TSynthModeLabel {
    std::string Text;
    uint32_t Color = 0;
};
TSynthModeLabel SynthModeLabel(uint8_t synthMode, bool partSysEx);
