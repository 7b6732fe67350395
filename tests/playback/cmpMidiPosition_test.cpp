/*
 * Checks how a TMidiPosition converts between ticks, milliseconds and bar/beat/tick, using small
 * songs built in memory. A test usually attaches a song with SetMidiData, moves the position by
 * one unit, then reads the others from its public fields. Expected values follow from the song's
 * ticks per quarter and the tempo and meter events up to the target. LastBar, SongPositionMs and
 * IgnoreEndofTrack live outside the position object, so the tests that depend on them set them
 * first.
 */
#include <gtest/gtest.h>

#include "playback/cmpMidiIterator.h"
#include "tests/SongBuilder.h"

namespace {

TEST(MidiPosition, WithoutASequenceUsesTheDefaults) {
    TMidiPosition p;
    EXPECT_EQ(p.PPQN, 180);
    // With no song attached, 180 ticks are one quarter at 500 ms, which is exactly one beat into
    // bar 0.
    p.SetPosition(180);
    EXPECT_EQ(p.Time, 500);
    EXPECT_EQ(p.Bar, 0);
    EXPECT_EQ(p.Beat, 1);
    EXPECT_EQ(p.BeatTick, 0);
}

TEST(MidiPosition, MeterOfEachDenominator) {
    struct Case {
        int num, power, perBeat, perBar;
    } cases[] = {{.num = 4, .power = 2, .perBeat = 480, .perBar = 1920},
                 {.num = 3, .power = 2, .perBeat = 480, .perBar = 1440},
                 {.num = 6, .power = 3, .perBeat = 240, .perBar = 1440},
                 {.num = 2, .power = 1, .perBeat = 960, .perBar = 1920},
                 {.num = 1, .power = 0, .perBeat = 1920, .perBar = 1920}};
    for (const Case& c : cases) {
        // The denominator is given as a power of two, so a beat is 480 * 4 / 2^power ticks: 6/8
        // has power 3, giving 1920 / 8 = 240 per beat and 6 * 240 = 1440 per bar.
        auto song = MakeSong(480, {{TimeSig(0, c.num, c.power)}});
        TMidiPosition p;
        // The position gets a raw pointer while song keeps ownership, so song must outlive the use
        // of p.
        p.SetMidiData(song.get());
        p.SetPosition(10);
        EXPECT_EQ(p.TicksPerBeat, c.perBeat) << c.num << "/" << c.power;
        EXPECT_EQ(p.TicksPerBar, c.perBar) << c.num << "/" << c.power;
    }
}

TEST(MidiPosition, MeterChangeInsideABarStartsANewBar) {
    auto song = MakeSong(480, {{TimeSig(2000, 3, 2)}});
    TMidiPosition p;
    p.SetMidiData(song.get());
    // Bar 1 starts at 1920 and is cut short after 80 ticks by the 3/4 event at 2000. Bar 2 starts
    // there, and bar 3 follows 3 * 480 = 1440 ticks later, at 3440.
    p.SetPosition(1999);
    EXPECT_EQ(p.Bar, 1);
    p.SetPosition(2000);
    EXPECT_EQ(p.Bar, 2);
    EXPECT_EQ(p.Beat, 0);
    p.SetPosition(3440);
    EXPECT_EQ(p.Bar, 3);
    EXPECT_EQ(p.Beat, 0);
    EXPECT_EQ(p.BeatTick, 0);

    // Bar 1 lies before the bar base of the new meter: nothing moves.
    p.SetBarBeatTick(3, 1, 5);
    EXPECT_EQ(p.Tick, 3440 + 480 + 5);
    int32_t before = p.Tick;
    p.SetBarBeatTick(1, 0, 0); // resets, walks, lands in the old meter
    EXPECT_EQ(p.Tick, 1920);
    // The walk has to pick up the 3/4 event on its way: bar 2 starts at 2000, not at 3840 as it
    // would if 4/4 went on.
    p.SetBarBeatTick(2, 2, 0);
    EXPECT_EQ(p.Tick, 2000 + 960);
    EXPECT_NE(before, p.Tick);
}

TEST(MidiPosition, BarBeatTickBeforeTheBarBaseLeavesThePosition) {
    auto song = MakeSong(480, {{TimeSig(1920, 3, 2)}});
    TMidiPosition p;
    p.SetMidiData(song.get());
    p.SetPosition(3000);
    ASSERT_EQ(p.BarBase, 1);
    // Going backwards resets to the start, where bar 0 still exists; negative bars do not.
    p.SetBarBeatTick(-1, 0, 0);
    EXPECT_EQ(p.Tick, 0);
    p.SetPosition(3000);
    p.BarBase = 5; // as if several meter changes preceded: bar 2 comes before it
    // With Bar at 1, bar 4 is a forward request, so no reset to the start replaces the forced
    // BarBase. Bar 4 is still below 5, and the tick stays at 3000.
    p.Bar = 1;
    p.SetBarBeatTick(4, 0, 0);
    EXPECT_EQ(p.Tick, 3000);
}

TEST(MidiPosition, TempoChangeAndItsInverse) {
    auto song = MakeSong(480, {{Tempo(0, 500000), Tempo(960, 1000000)}});
    TMidiPosition p;
    p.SetMidiData(song.get());
    // The first 960 ticks take 2 * 500 ms and the other 480 take 1000 ms, 2000 in all.
    p.SetPosition(1440);
    EXPECT_EQ(p.Time, 2000);
    EXPECT_DOUBLE_EQ(p.MsPerQuarter, 1000);

    // One tick back walks the map again from the start and finds the same tempo.
    p.SetPosition(1439);
    EXPECT_DOUBLE_EQ(p.MsPerQuarter, 1000);
    // 1000 + 479 * 1000 / 480 is 1997.9, rounded to 1998.
    EXPECT_EQ(p.Time, 1998);

    TMidiPosition q;
    q.SetMidiData(song.get());
    q.SetTime(2000);
    EXPECT_EQ(q.Tick, 1440);
    // Going back across the tempo change must also restore the earlier tempo, or 500 ms would not
    // give tick 480.
    q.SetTime(500);
    EXPECT_EQ(q.Tick, 480);
    EXPECT_DOUBLE_EQ(q.MsPerQuarter, 500);
}

TEST(MidiPosition, RoundsHalvesToEven) {
    // 500 ms per quarter at 480: tick 12 is 12.5 ms, tick 36 is 37.5 ms.
    auto song = MakeSong(480, {{}});
    TMidiPosition p;
    p.SetMidiData(song.get());
    p.SetPosition(12);
    EXPECT_EQ(p.Time, 12);
    p.SetPosition(36);
    EXPECT_EQ(p.Time, 38);

    // 1000 ms per quarter at 500: 1 ms is half a tick, 3 ms one and a half.
    auto slow = MakeSong(500, {{Tempo(0, 1000000)}});
    TMidiPosition q;
    q.SetMidiData(slow.get());
    q.SetTime(1);
    EXPECT_EQ(q.Tick, 0);
    q.SetTime(3);
    EXPECT_EQ(q.Tick, 2);
    // 5 ms is 2.5 ticks, which goes to the even 2; rounding halves up would give 3.
    q.SetTime(5);
    EXPECT_EQ(q.Tick, 2);
}

TEST(MidiPosition, SongPositionMsFollowsTheFirstTimeOfEachBar) {
    auto song = MakeSong(480, {{}});
    TMidiPosition p;
    p.SetMidiData(song.get());
    LastBar = 0;
    SongPositionMs = -1;
    // A 4/4 bar lasts 2000 ms here, so 100 and 200 are both in bar 0, equal to LastBar, and
    // SongPositionMs keeps its -1. Only the step into bar 1 stores a time.
    p.SetTime(100);
    p.SetTime(200);
    EXPECT_EQ(SongPositionMs.load(), -1);
    p.SetTime(2001);
    EXPECT_EQ(SongPositionMs.load(), 2001);
    p.SetTime(2100);
    EXPECT_EQ(SongPositionMs.load(), 2001);
    EXPECT_EQ(LastBar.load(), 1);
}

TEST(MidiPosition, EndAndFirstNote) {
    auto song =
        MakeSong(480, {{Tempo(0, 500000)}, {Note(1000, 0, 60, 100), NoteOff(1400, 0, 60), EndOfTrack(1500)}});
    TMidiPosition p;
    p.SetMidiData(song.get());
    IgnoreEndofTrack = true;
    // With the flag set, the end is the note-off at 1400; without it, the end-of-track event at
    // 1500 counts.
    p.GotoEnd();
    EXPECT_EQ(p.Tick, 1400);
    IgnoreEndofTrack = false;
    p.GotoEnd();
    EXPECT_EQ(p.Tick, 1500);
    IgnoreEndofTrack = true;
    // The result is 480 ticks, one quarter, ahead of the note at 1000. For the note at 100 below,
    // that would be negative, so it stops at 0.
    EXPECT_EQ(p.GetFirstNotePosition(), 520);

    auto early = MakeSong(480, {{Note(100, 0, 60, 100)}});
    p.SetMidiData(early.get());
    EXPECT_EQ(p.GetFirstNotePosition(), 0);
    TMidiPosition none;
    EXPECT_EQ(none.GetFirstNotePosition(), 0);
    none.GotoEnd();
    EXPECT_EQ(none.Tick, 0);
}

TEST(MidiPosition, BrokenTempoAndMeterEventsAreIgnored) {
    auto song = MakeSong(480, {{
                                  Tempo(0, 600000), Tempo(100, 0),            // zero tempo
                                  Meta(200, 0x51, {0x07, 0xA1}),              // truncated tempo
                                  Meta(300, 0x51),                            // tempo without data
                                  TimeSig(400, 0, 2),                         // numerator 0
                                  TimeSig(500, 3, 40),                        // no tick per beat
                                  TimeSig(600, 3, 255), Meta(700, 0x58, {5}), // truncated meter
                              }});
    TMidiPosition p;
    p.SetMidiData(song.get());
    p.SetPosition(2000);
    EXPECT_DOUBLE_EQ(p.MsPerQuarter, 600);
    EXPECT_EQ(p.Numerator, 4);
    EXPECT_EQ(p.TicksPerBeat, 480);
    // Only the 600 ms tempo counts: 2000 / 480 * 600 = 2500.
    EXPECT_EQ(p.Time, 2500);
    p.SetTime(5000);
    EXPECT_EQ(p.Tick, 4000);
    // A power that still leaves a tick per beat is honoured.
    auto tiny = MakeSong(480, {{TimeSig(0, 3, 10)}});
    p.SetMidiData(tiny.get());
    p.SetPosition(7);
    // 1920 / 1024 is cut to 1 tick per beat, so a bar has 3 ticks and tick 7 is two bars and one
    // beat in.
    EXPECT_EQ(p.TicksPerBeat, 1);
    EXPECT_EQ(p.Beat, 1);
    EXPECT_EQ(p.Bar, 2);
}

TEST(MidiPosition, AssignAndRecordingTime) {
    auto song = MakeSong(480, {{Tempo(0, 1000000), TimeSig(0, 3, 2)}});
    TMidiPosition p, q;
    p.SetMidiData(song.get());
    p.SetPosition(2000);
    q.Assign(p);
    EXPECT_EQ(q.Tick, 2000);
    EXPECT_EQ(q.Bar, p.Bar);
    EXPECT_EQ(q.TempoCursor, p.TempoCursor);
    q.SetRecordingTime(1500);
    // At 1000 ms per quarter, 1500 ms is one and a half quarters, or 720 ticks.
    EXPECT_EQ(q.Tick, 720);
    EXPECT_EQ(q.Time, 1500);
    q.ResetToStart();
    EXPECT_EQ(q.Tick, 0);
    EXPECT_EQ(q.Time, 0);
}

} // namespace
