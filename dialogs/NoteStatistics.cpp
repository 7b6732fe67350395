/*
 * Counts a song's notes by pitch class, estimates its key and formats the result as text lines.
 * CountNotes walks the tracks and ends by calling FindKey, which compares the twelve counts with a
 * major and a minor profile on each tonic. NoteStatisticsLines only formats the finished
 * statistics.
 */
#include "dialogs/NoteStatistics.h"

#include <algorithm>
#include <cmath>

#include "dialogs/ScaleMap.h"
#include "sequence/cmpMidiData.h"

namespace {

// Index 0 is the tonic and each further index one semitone above it.
constexpr std::array<double, 12> MajorProfile = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> MinorProfile = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
// The averages of the two profiles above; they must be worked out again if a profile value
// changes.
constexpr double MajorMean = 3.4825, MinorMean = 3.709167;

// Rounded to the nearest integer, halves to the even neighbour.
long RoundEven(double v) {
    return std::lrint(v);
}

} // namespace

TNoteStatistics CountNotes(const TMidiData& song, uint16_t channelMask) {
    TNoteStatistics s;
    for (int t = 0; t < song.GetTrackCount(); ++t) {
        const TMidiTrackStream* track = song.GetTrack(t);
        if (!track) continue;
        for (int i = 0; i < track->Count; ++i) {
            const TEventData& e = track->GetEvent(i)->Event;
            const uint8_t kind = e.Status & 0xF0;
            // A note-on with velocity 0 is a note-off in MIDI and is counted as one below.
            if (kind == 0x90 && e.Data2 != 0) {
                ++s.NoteOns;
                // The mask limits only the pitch counts and Melodic; NoteOns and NoteOffs cover
                // all channels. Status 0x93 tests bit 3, and note 64 counts under 64 % 12 = 4.
                if (channelMask & (1u << (e.Status & 0x0F))) {
                    ++s.Count[e.Data1 % 12];
                    ++s.Melodic;
                }
            } else if (kind == 0x90 || kind == 0x80) {
                ++s.NoteOffs;
            }
        }
    }
    FindKey(s);
    return s;
}

void FindKey(TNoteStatistics& s) {
    s.HasKey = false;
    if (s.Melodic < 1) return;
    const double mean = s.Melodic / 12.0;
    for (int t = 0; t < 12; ++t) {
        double ax = 0, aa = 0, bx = 0, bb = 0, xx = 0;
        for (int k = 0; k < 12; ++k) {
            // k is the distance from tonic t: for t = 7 and k = 5 the count used is that of pitch
            // class 12 % 12 = 0.
            const double x = s.Count[size_t((t + k) % 12)] - mean;
            const double a = MajorProfile[size_t(k)] - MajorMean, b = MinorProfile[size_t(k)] - MinorMean;
            ax += a * x;
            aa += a * a;
            bx += b * x;
            bb += b * b;
            xx += x * x;
        }
        const double da = std::sqrt(aa * xx), db = std::sqrt(bb * xx);
        if (da == 0 || db == 0) return; // all twelve counts equal: no key
        // This is the correlation of counts and profile, between -1 and 1, so long and short songs
        // compare alike.
        s.Major[size_t(t)] = ax / da;
        s.Minor[size_t(t)] = bx / db;
    }
    // Only a strictly greater value wins: the lowest tonic first, major before minor.
    double best = 0;
    for (int t = 0; t < 12; ++t) {
        if (s.Major[size_t(t)] > best) best = s.Major[size_t(t)], s.Kind = "major", s.Tonic = t;
        if (s.Minor[size_t(t)] > best) best = s.Minor[size_t(t)], s.Kind = "minor", s.Tonic = t;
    }
    double second = 0;
    for (int t = 0; t < 12; ++t) {
        const double m = s.Major[size_t(t)], n = s.Minor[size_t(t)];
        // A key equal to the best is passed over, so on a tie the second place goes to the next
        // lower value.
        if (m != best && m > second) second = m, s.Kind2 = "major", s.Tonic2 = t;
        if (n != best && n > second) second = n, s.Kind2 = "minor", s.Tonic2 = t;
    }
    // Correlations of 0.90 and 0.80 give 0.10 * 300 = 30; a lead of a third or more is capped at
    // 100.
    s.Confidence = int(RoundEven(std::min(100.0, (best - second) * 300)));
    s.HasKey = true;
}

std::string FormatCount(uint64_t value) {
    std::string digits = std::to_string(value), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A space goes where a multiple of three digits remains: 1234567 becomes "1 234 567".
        // Testing i keeps 123 from starting with one.
        if (i && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

std::vector<std::string> NoteStatisticsLines(const TNoteStatistics& s, const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    std::vector<std::string> lines = {slash == std::string::npos ? fileName : fileName.substr(slash + 1), "",
                                      "Number of melodic notes:"};
    for (size_t p = 0; p < 12; ++p) {
        // Without melodic notes the share is 0, avoiding a division by zero. Each share is rounded
        // alone (1 of 8 is 12.5, shown as 12), so the twelve need not add up to 100.
        const long percent = s.Melodic ? RoundEven(double(s.Count[p]) / s.Melodic * 100) : 0;
        lines.push_back(std::string(ScaleNoteNames[p]) + ": " + FormatCount(s.Count[p]) + " (" +
                        FormatCount(uint64_t(percent)) + "%)");
    }
    lines.insert(lines.end(), {"", "All melodic notes: " + FormatCount(s.Melodic) + " (100%)", "",
                               "All effective NoteOn messages: " + FormatCount(s.NoteOns),
                               "All effective NoteOff messages: " + FormatCount(s.NoteOffs)});
    // The key fields have no valid result without HasKey, so the report ends before them.
    if (!s.HasKey) return lines;
    lines.insert(lines.end(),
                 {"", "Best key: " + std::string(ScaleNoteNames[size_t(s.Tonic)]) + " " + s.Kind,
                  "2nd best key: " + std::string(ScaleNoteNames[size_t(s.Tonic2)]) + " " + s.Kind2,
                  "Confidence: " + std::to_string(s.Confidence) + "%"});
    return lines;
}
