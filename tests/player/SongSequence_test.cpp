/*
 * Checks the rules for which song comes next or before, for shuffle, for jumps between the
 * sequences of a format 2 song, and for what a song end asks for. The step functions get the
 * playlist's state, change it and return an action, which a small model here carries out in place
 * of the form. Positions count from 1, with 0 before the first item, while the item in a returned
 * step counts from 0. An opened song that fails to load, or a missing file, leads to further steps
 * until something plays or the round is over.
 */
#include "core/SongSequence.h"

#include <algorithm>
#include <deque>
#include <gtest/gtest.h>

#include "sequence/cmpMidiData.h"
#include "tests/SongBuilder.h"

namespace {

// The form's side of the order, as NextSong and PreviousSong carry the steps out: an opened
// item is marked for the shuffle while it is on, a skip comes back as a plain next.
struct TPlaylist {
    explicit TPlaylist(int count) : Count(count), Exists(size_t(count), true), Loads(size_t(count), true) {}

    // The step functions work on these fields themselves: after a call the tests read the moved
    // position, the marks and the history straight from the list.
    TPlaylistOrder Order() { return {PlaylistPos, FirstMissingIndex, ShuffleMarks, History}; }
    std::function<bool(int)> FileExists() {
        return [this](int i) { return bool(Exists.at(size_t(i))); };
    }

    // One advance as a song end makes it, with the skips it posts; the 1-based item that plays,
    // or 0 when none does.
    int Advance(bool repeatAll, TNextSender sender = TNextSender::Shuffle) {
        // Allows the first step plus Count + 1 skips, enough to go round once. More than that
        // counts as an endless chain and fails the test instead of hanging it.
        for (int posted = 0; posted <= Count + 1; ++posted) {
            TSongStep step = NextSongStep(Order(), Count, sender, Shuffle, repeatAll, FileExists(), Random);
            Last = step.Action;
            // The other actions open nothing and post nothing, so the advance ends here; Last
            // keeps which one it was.
            if (step.Action != TSongStep::Open && step.Action != TSongStep::Skip) return 0;
            if (step.Action == TSongStep::Open) {
                bool loaded = Loads.at(size_t(step.Item));
                // The step has already moved PlaylistPos to the opened item, so this marks the new
                // song by its number from 1. A song that fails to load gets no mark here.
                if (loaded && Shuffle) MarkPlayed(ShuffleMarks, PlaylistPos);
                // A true result asks for another skip. False ends the chain, either because the
                // song loaded or because a run of failures has come round, which gives 0.
                if (!AfterOpen(FirstMissingIndex, step.Item, loaded)) return loaded ? step.Item + 1 : 0;
            }
            sender = TNextSender::Other; // the posted skip
        }
        ADD_FAILURE() << "the skips do not end";
        return 0;
    }

    int Count;
    // One flag for each item, indexed from 0: whether its file is there, and whether it then
    // loads.
    std::vector<char> Exists, Loads;
    bool Shuffle = false;
    // FirstMissingIndex is the item, from 0, at which the current run of unplayable files began,
    // and -1 when there is no such run.
    int32_t PlaylistPos = 0, FirstMissingIndex = -1;
    TMyBits ShuffleMarks;
    TIntStack History;
    TShuffleRandom Engine;
    // Captures this, so a copied list would still draw from the engine of the original. Tests may
    // replace it to fix the draws.
    TRandomIndex Random = [this](int n) { return Engine(n); };
    TSongStep::TAction Last = TSongStep::Nothing;
};

} // namespace

TEST(Shuffle, RoundsOfEveryItemButTheLastThenTheLast) {
    // The order within a round depends on the seed, but its structure must not, so the same checks
    // run for several seeds.
    for (uint64_t seed : {1u, 2u, 3u, 4u, 5u}) {
        TPlaylist list(5);
        list.Shuffle = true;
        list.Engine.Seed(seed);
        std::vector<int> order;
        for (int i = 0; i < 15; ++i) order.push_back(list.Advance(true));
        // Sorts a copy of the half-open range, so the checks compare which items played and not
        // their order: (0, 4) covers the first four advances.
        auto sorted = [&](int from, int to) {
            std::vector<int> part(order.begin() + from, order.begin() + to);
            std::sort(part.begin(), part.end());
            return part;
        };
        EXPECT_EQ(sorted(0, 4), (std::vector<int>{1, 2, 3, 4})) << seed;
        EXPECT_EQ(order[4], 5);
        EXPECT_EQ(order[5], 1); // the wrap of "Repeat All Playlist", marked as it opens
        EXPECT_EQ(sorted(6, 9), (std::vector<int>{2, 3, 4}));
        EXPECT_EQ(order[9], 5);
        EXPECT_EQ(order[10], 1);
        EXPECT_EQ(sorted(11, 14), (std::vector<int>{2, 3, 4}));
        EXPECT_EQ(order[14], 5);
        // Of the 15 advances, the sixth and the eleventh are wraps, which leaves 13.
        EXPECT_EQ(list.History.Count(), 13); // every shuffled step, not the wraps
    }
}

TEST(Shuffle, TwoItemsAlternateAndTheEndWithoutRepeatGoesIdle) {
    TPlaylist two(2);
    two.Shuffle = true;
    std::vector<int> order;
    for (int i = 0; i < 6; ++i) order.push_back(two.Advance(true));
    // The last item is kept out of the draw, so with two items only the first can be drawn and the
    // order is fixed.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2, 1, 2}));

    TPlaylist five(5);
    five.Shuffle = true;
    for (int i = 0; i < 5; ++i) EXPECT_NE(five.Advance(false), 0);
    EXPECT_EQ(five.PlaylistPos, 5);
    // All five have played and the position stands on the last item, so without repeat the sixth
    // advance finds nothing to open.
    EXPECT_EQ(five.Advance(false), 0);
    EXPECT_EQ(five.Last, TSongStep::EndOfList);
    // After the full stop the form advances once more with no sender.
    EXPECT_EQ(five.Advance(false, TNextSender::None), 0);
    EXPECT_EQ(five.Last, TSongStep::Idle);
}

TEST(Shuffle, ItemsAbove8191HaveMarksOfTheirOwn) {
    TPlaylist list(9999);
    list.Shuffle = true;
    // A draw counts from 0, so 0 means item 1. If marks wrapped at 8192, the mark of item 8193
    // would also cover item 1, and the second draw would be used.
    std::deque<int> draws{0, 8191}; // item 1, not item 8193's mark
    list.Random = [&](int n) {
        // The last item is not part of the draw: 9999 items give a range of 9998.
        EXPECT_EQ(n, 9998);
        int d = draws.front();
        draws.pop_front();
        return d;
    };
    MarkPlayed(list.ShuffleMarks, 8193);
    EXPECT_EQ(list.Advance(true), 1);
    // One draw left over shows that item 1 was accepted at once.
    EXPECT_EQ(draws.size(), 1u);
    EXPECT_TRUE(list.ShuffleMarks.GetBit(8193));
    EXPECT_TRUE(list.ShuffleMarks.GetBit(1));
}

TEST(Shuffle, SwitchingItOnKeepsOnlyTheCurrentMark) {
    TPlaylist list(5);
    list.PlaylistPos = 3;
    list.History.Push(2);
    MarkPlayed(list.ShuffleMarks, 4);
    StartShuffle(list.Order());
    EXPECT_EQ(list.History.Count(), 0);
    // The current item counts as played, so the new round does not draw it again.
    EXPECT_TRUE(list.ShuffleMarks.GetBit(3));
    EXPECT_FALSE(list.ShuffleMarks.GetBit(4));
}

TEST(NextSong, QuietAndPlainAdvancesStartAsTheSenderSays) {
    TPlaylist list(3);
    TSongStep step =
        NextSongStep(list.Order(), 3, TNextSender::PlayButton, false, true, list.FileExists(), list.Random);
    EXPECT_EQ(step.Action, TSongStep::Open);
    EXPECT_TRUE(step.FastSysEx);
    EXPECT_TRUE(step.Start);
    EXPECT_EQ(step.Item, 0);
    EXPECT_EQ(step.LosesImage, -1);
    // The step before moved the position from 0 to 1, so this one opens item 1 (the second) and
    // item 0 loses its image.
    step = NextSongStep(list.Order(), 3, TNextSender::None, false, true, list.FileExists(), list.Random);
    EXPECT_EQ(step.Item, 1);
    EXPECT_EQ(step.LosesImage, 0);
    EXPECT_FALSE(step.Start);
    EXPECT_FALSE(step.FastSysEx);
    list.PlaylistPos = 3;
    step = NextSongStep(list.Order(), 3, TNextSender::Other, false, true, list.FileExists(), list.Random);
    EXPECT_EQ(step.Action, TSongStep::Open);
    // The wrap from the last of three: item 0 opens, item 2 loses its image and the position
    // becomes 1.
    EXPECT_EQ(step.Item, 0);
    EXPECT_EQ(step.LosesImage, 2);
    EXPECT_TRUE(step.ScrollToTop);
    EXPECT_TRUE(step.Start);
    EXPECT_EQ(list.PlaylistPos, 1);
    // Past the end (items deleted meanwhile) a plain advance does nothing.
    list.PlaylistPos = 7;
    step = NextSongStep(list.Order(), 3, TNextSender::Other, false, true, list.FileExists(), list.Random);
    EXPECT_EQ(step.Action, TSongStep::Nothing);
    EXPECT_EQ(list.PlaylistPos, 7);
}

TEST(NextSong, MissingAndBrokenFilesAreSkippedOnceRound) {
    struct Case {
        std::vector<char> exists, loads;
        bool repeatAll;
        int plays; // the item the advance from the first one ends on
        TSongStep::TAction last;
    } cases[] = {
        {.exists = {1, 0, 0, 1},
         .loads = {1, 1, 1, 1},
         .repeatAll = true,
         .plays = 4,
         .last = TSongStep::Open}, // a run of missing files
        {.exists = {1, 1, 1, 1},
         .loads = {1, 0, 0, 1},
         .repeatAll = true,
         .plays = 4,
         .last = TSongStep::Open}, // files that do not load
        {.exists = {1, 0, 1, 1},
         .loads = {1, 1, 0, 1},
         .repeatAll = true,
         .plays = 4,
         .last = TSongStep::Open}, // both kinds in one run
        {.exists = {0, 0, 0, 0},
         .loads = {1, 1, 1, 1},
         .repeatAll = true,
         .plays = 0,
         .last = TSongStep::StayPut}, // all missing: round once, stay
        {.exists = {1, 1, 1, 1},
         .loads = {0, 0, 0, 0},
         .repeatAll = true,
         .plays = 0,
         .last = TSongStep::Open}, // none loads: round once, stay
        {.exists = {1, 0, 0, 0},
         .loads = {1, 1, 1, 1},
         .repeatAll = false,
         .plays = 0,
         .last = TSongStep::EndOfList},
    };
    for (const Case& c : cases) {
        TPlaylist list(4);
        list.Exists = c.exists;
        list.Loads = c.loads;
        // Starts on the first item, so a full round ends with that item being tried again.
        list.PlaylistPos = 1;
        EXPECT_EQ(list.Advance(c.repeatAll, TNextSender::Other), c.plays);
        EXPECT_EQ(list.Last, c.last);
        // A song that plays must end the run, or the next missing file would be measured against
        // an old starting point.
        if (c.plays) {
            EXPECT_EQ(list.FirstMissingIndex, -1);
        }
    }
}

TEST(PreviousSong, FirstItemRewindsAndShuffleFollowsTheHistory) {
    TPlaylist list(4);
    list.PlaylistPos = 1;
    TSongStep step = PreviousSongStep(list.Order(), 4, false, list.FileExists());
    EXPECT_EQ(step.Action, TSongStep::Rewind);
    EXPECT_EQ(list.PlaylistPos, 1);
    list.Exists[0] = false;
    // Rewinding needs the file too: once the first item's file is gone, the step does nothing.
    EXPECT_EQ(PreviousSongStep(list.Order(), 4, false, list.FileExists()).Action, TSongStep::Nothing);

    list.PlaylistPos = 3;
    step = PreviousSongStep(list.Order(), 4, false, list.FileExists());
    EXPECT_EQ(step.Action, TSongStep::Open);
    EXPECT_EQ(step.Item, 1);
    EXPECT_EQ(step.LosesImage, 2);
    EXPECT_EQ(list.PlaylistPos, 2);
    list.PlaylistPos = 2;
    step = PreviousSongStep(list.Order(), 4, false, list.FileExists());
    EXPECT_EQ(step.Action, TSongStep::Skip); // item 1 is missing: the form posts the skip back
    EXPECT_EQ(list.FirstMissingIndex, 0);

    list.PlaylistPos = 4;
    // With shuffle on and no history there is no way back, even from position 4.
    EXPECT_EQ(PreviousSongStep(list.Order(), 4, true, list.FileExists()).Action, TSongStep::Nothing);
    // The history is read from its end: 99 is dropped and 2 opens item 1; the next call drops 0,
    // and 3 opens item 2, which empties it.
    for (int n : {3, 0, 2, 99}) list.History.Push(n); // 0 and 99 name no item
    step = PreviousSongStep(list.Order(), 4, true, list.FileExists());
    EXPECT_EQ(step.Action, TSongStep::Open);
    EXPECT_EQ(step.Item, 1);
    EXPECT_EQ(step.LosesImage, 3);
    EXPECT_EQ(list.PlaylistPos, 2);
    step = PreviousSongStep(list.Order(), 4, true, list.FileExists());
    EXPECT_EQ(step.Item, 2);
    EXPECT_EQ(list.History.Count(), 0);
}

TEST(SequenceJumps, FormatTwoSongsStepThroughTheirSequences) {
    auto song = MakeSong(96, {{Note(0, 0, 60, 90), NoteOff(100, 0, 60)},
                              {Note(101, 0, 62, 90), NoteOff(200, 0, 62)},
                              {Text(201, 1, "no notes"), EndOfTrack(250)},
                              {Note(251, 0, 64, 90), NoteOff(300, 0, 64)}});
    // The flags are set by hand, and the third track is left without one, so its start at tick 201
    // is no target for a jump in either direction.
    song->Tracks[0]->HasNotes = song->Tracks[1]->HasNotes = song->Tracks[3]->HasNotes = true;
    song->Header[1] = 2;
    EXPECT_EQ(NextSequenceTick(*song, 50), 101);
    EXPECT_EQ(NextSequenceTick(*song, 150), 251); // the track without notes is passed over
    EXPECT_EQ(NextSequenceTick(*song, 260), std::nullopt);
    // Goes to the start of the sequence before the current one, not of the current one: tick 260
    // lies in the one from 251, so the result is 101.
    EXPECT_EQ(PreviousSequenceTick(*song, 260), 101);
    EXPECT_EQ(PreviousSequenceTick(*song, 150), 0);
    EXPECT_EQ(PreviousSequenceTick(*song, 50), std::nullopt);
    // The same ticks in a format 1 song give no jump, since its tracks are not separate sequences.
    song->Header[1] = 1;
    EXPECT_EQ(NextSequenceTick(*song, 50), std::nullopt);
    EXPECT_EQ(PreviousSequenceTick(*song, 260), std::nullopt);
}

TEST(SongEnd, AdvanceMessagesAndThePause) {
    struct Case {
        WPARAM wParam;
        LPARAM lParam;
        bool repeatOne, loaded;
        TAdvance kind;
    } cases[] = {
        {.wParam = 0, .lParam = 10, .repeatOne = true, .loaded = true, .kind = TAdvance::RepeatOne},
        {.wParam = WPARAM(-1), .lParam = -1, .repeatOne = true, .loaded = true, .kind = TAdvance::RepeatOne},
        {.wParam = 0, .lParam = 10, .repeatOne = true, .loaded = false, .kind = TAdvance::NextShuffle},
        {.wParam = WPARAM(-1), .lParam = -1, .repeatOne = false, .loaded = true, .kind = TAdvance::Previous},
        {.wParam = 0, .lParam = 79, .repeatOne = false, .loaded = true, .kind = TAdvance::StartUpPlay},
        {.wParam = 0, .lParam = 0, .repeatOne = false, .loaded = true, .kind = TAdvance::Next},
    };
    // Repeating one song overrides the direction, even for a step back, but only while a song is
    // loaded; otherwise lParam 10 still yields the shuffled next.
    for (const Case& c : cases) EXPECT_EQ(AdvanceKind(c.wParam, c.lParam, c.repeatOne, c.loaded), c.kind);
    EXPECT_TRUE(AdvanceAtOnce(0, false));
    EXPECT_TRUE(AdvanceAtOnce(2000, true));
    // A pause is waited out only when it is above zero and the flag is off.
    EXPECT_FALSE(AdvanceAtOnce(2000, false));
}
