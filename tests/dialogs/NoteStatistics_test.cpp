// The note counts and the key finder, on songs built here and on songs that python3-mido writes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dialogs/NoteStatistics.h"
#include "sequence/cmpMidiData.h"
#include "tests/SongBuilder.h"
#include "tests/TempFolder.h"

namespace {

// Bit n stands for channel n counted from zero: 0xFDFF has only bit 9 clear, so CountNotes leaves
// channel index 9 out of the melodic counts.
constexpr uint16_t AllButDrums = 0xFDFF;

// Each key becomes two events, velocity 100 at t and velocity 0 ten ticks later, and the next key
// starts at t + 20. The tests expect the velocity 0 event to be counted as a NoteOff.
std::vector<TEv> Notes(int channel, const std::vector<int>& keys) {
    std::vector<TEv> events;
    uint32_t t = 0;
    for (int key : keys) {
        events.push_back(Note(t, channel, key, 100));
        events.push_back(Note(t + 10, channel, key, 0));
        t += 20;
    }
    return events;
}

std::string Tail(const std::vector<std::string>& lines, size_t n) {
    std::string out;
    // The min keeps the unsigned start index from wrapping below zero when there are fewer than n
    // lines; all of them are returned then.
    for (size_t i = lines.size() - std::min(n, lines.size()); i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
}

} // namespace

TEST(NoteStatistics, CMajorScaleGivesCMajorThenAMinor) {
    // The lone NoteOff in the second list has no matching note-on. It lifts the expected NoteOff
    // total to 8, seven from velocity 0 and this one, while the NoteOn total stays 7.
    auto song = MakeSong(96, {Notes(0, {60, 62, 64, 65, 67, 69, 71}), {NoteOff(0, 1, 60)}});
    const TNoteStatistics stats = CountNotes(*song, AllButDrums);
    ASSERT_TRUE(stats.HasKey);
    EXPECT_EQ(stats.Tonic, 0);
    const std::vector<std::string> lines = NoteStatisticsLines(stats, "/songs/scale.mid");
    ASSERT_GE(lines.size(), 22u);
    EXPECT_EQ(lines[0], "scale.mid");
    EXPECT_EQ(lines[2], "Number of melodic notes:");
    // One note of seven is 14.28%, shown as 14%. Pitch classes that never sound still get a line.
    EXPECT_EQ(lines[3], "C: 1 (14%)");
    EXPECT_EQ(lines[4], "C#: 0 (0%)");
    EXPECT_EQ(Tail(lines, 8),
              "All melodic notes: 7 (100%)\n\nAll effective NoteOn messages: 7\n"
              "All effective NoteOff messages: 8\n\nBest key: C major\n2nd best key: A minor\n"
              "Confidence: 13%\n");
}

TEST(NoteStatistics, NoKeyWithoutMelodyOrWithEqualCounts) {
    // Drums only (channel 10 is outside the mask): zeros and no key lines.
    auto drums = MakeSong(96, {Notes(9, {36, 38, 42})});
    TNoteStatistics stats = CountNotes(*drums, AllButDrums);
    EXPECT_FALSE(stats.HasKey);
    // The mask limits only the melodic counts: the three drum notes still appear in the NoteOn and
    // NoteOff totals.
    EXPECT_EQ(stats.NoteOns, 3u);
    std::vector<std::string> lines = NoteStatisticsLines(stats, "drums.mid");
    EXPECT_EQ(lines[3], "C: 0 (0%)");
    // Without a key the text ends at the NoteOff total, so the last line shows that the key and
    // confidence lines were left out.
    EXPECT_EQ(lines.back(), "All effective NoteOff messages: 3");

    // Every pitch class once.
    auto chromatic = MakeSong(96, {Notes(0, {60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71})});
    stats = CountNotes(*chromatic, AllButDrums);
    EXPECT_FALSE(stats.HasKey);
    EXPECT_EQ(NoteStatisticsLines(stats, "c.mid").back(), "All effective NoteOff messages: 12");
}

TEST(NoteStatistics, ConfidenceAndTies) {
    TNoteStatistics stats;
    stats.Count = {1000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; // one pitch class: C major and C minor nearly tie
    // FindKey is called without CountNotes here, so the total is filled in by hand and has to
    // equal the sum of Count.
    stats.Melodic = 1000;
    FindKey(stats);
    ASSERT_TRUE(stats.HasKey);
    EXPECT_EQ(stats.Tonic, 0);
    EXPECT_EQ(stats.Kind, "major");
    EXPECT_EQ(stats.Tonic2, 0);
    EXPECT_EQ(stats.Kind2, "minor");
    EXPECT_LT(stats.Confidence, 5);
    EXPECT_EQ(FormatCount(1234567), "1 234 567");
    EXPECT_EQ(FormatCount(999), "999");
}

// Songs written by another MIDI library: the finder names their keys.
TEST(NoteStatistics, FindsTheKeysOfMidoSongs) {
    // A missing interpreter and a missing module both give a nonzero status, so either one skips
    // the test.
    if (std::system("/usr/bin/python3 -c 'import mido' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-mido is not installed";
    TempFolder dir;
    // In the first song D leads by strikes (62, 74, 62) and by beats, 12 against 5 for A. In the
    // second G leads the same way, 12 beats against 5 for D.
    const std::string script = dir.Write("make.py", std::string(R"(
import sys, mido
def song(path, notes):
    f = mido.MidiFile(ticks_per_beat=96)
    t = mido.MidiTrack()
    f.tracks.append(t)
    for n, beats in notes:
        t.append(mido.Message('note_on', note=n, velocity=90, time=0))
        t.append(mido.Message('note_off', note=n, velocity=0, time=96 * beats))
    f.save(path)
# D major: the tonic and the fifth weigh most.
song(sys.argv[1], [(62, 4), (64, 1), (66, 2), (67, 1), (69, 3), (71, 1), (73, 1), (74, 4), (69, 2), (66, 2), (62, 4)])
# G minor.
song(sys.argv[2], [(67, 4), (69, 1), (70, 3), (72, 1), (74, 3), (75, 1), (77, 1), (79, 4), (74, 2), (70, 2), (67, 4)])
)"));
    const std::string d = dir.File("d.mid"), g = dir.File("g.mid");
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + d + " " + g).c_str()), 0);
    const std::pair<std::string, std::string> cases[] = {{d, "Best key: D major"}, {g, "Best key: G minor"}};
    for (const auto& [file, key] : cases) {
        TMidiData song;
        song.SetFileName(file);
        song.SetActive(true);
        const std::vector<std::string> lines = NoteStatisticsLines(CountNotes(song, AllButDrums), file);
        ASSERT_GE(lines.size(), 3u);
        // The best key is third from the end, ahead of the second best key and the confidence.
        EXPECT_EQ(lines[lines.size() - 3], key) << file;
    }
}
