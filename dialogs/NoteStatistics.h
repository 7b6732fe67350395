// The song's notes counted by pitch class, and its key estimated by correlating that distribution
// with the Krumhansl-Kessler major and minor profiles in all twelve transpositions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TMidiData;

struct TNoteStatistics {
    std::array<uint32_t, 12> Count{}; // melodic note-ons by pitch class
    uint32_t Melodic = 0;
    uint32_t NoteOns = 0;                    // every channel, velocity above 0
    uint32_t NoteOffs = 0;                   // every channel, note-offs and note-ons of velocity 0
    std::array<double, 12> Major{}, Minor{}; // correlation by tonic
    bool HasKey = false;                     // false: no melodic note, or all counts equal
    int Tonic = 0, Tonic2 = 0;
    std::string Kind = "Unknown", Kind2 = "Unknown";
    int Confidence = 0; // percent
};

// Counts the notes of every track; a note-on counts as melodic when its channel's bit is set in
// channelMask. Then the key, when there is one.
TNoteStatistics CountNotes(const TMidiData& song, uint16_t channelMask);
// The key from the counts (fills the correlations, the keys and the confidence).
void FindKey(TNoteStatistics& stats);

// "1 234": no decimals, the thousands separated by a blank.
std::string FormatCount(uint64_t value);

// The memo's lines: the file name without its folder, the counts, the totals and, with a key, the
// best and second key and the confidence.
std::vector<std::string> NoteStatisticsLines(const TNoteStatistics& stats, const std::string& fileName);
