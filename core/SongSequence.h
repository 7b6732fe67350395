// Which playlist item plays next: the next and previous commands with shuffle, its played-marks
// and history, repeat all, the skipping of files that are missing or do not load, the sequence
// jumps inside a format 2 song, and what a song end or an advance message asks for. The main
// form carries out each step on its controls.
// A song that exists but does not load is skipped like a missing file, so a list of broken files
// ends after one round; a shuffle history entry that names no item is passed over by Previous.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>

#include "platform/windows/WinTypes.h"
#include "sequence/unitMidiGlobals.h"

class TMidiData;

// The marks' first size; they grow with the list, one mark for each item number.
inline constexpr int ShuffleMarkCount = 8192;
// Draws before the shuffle gives up and takes the last item.
inline constexpr int ShuffleDraws = 0x4000;

// A uniform random integer in 0 .. n - 1, for n >= 1.
using TRandomIndex = std::function<int(int n)>;

// The shuffle's generator; seeded from the clock whenever shuffle is switched on.
class TShuffleRandom {
public:
    void Seed(uint64_t seed) { FEngine.seed(seed); }
    int operator()(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FEngine); }

private:
    std::mt19937_64 FEngine;
};

// The main form's fields that the order lives in, by reference.
struct TPlaylistOrder {
    int32_t& PlaylistPos;       // 1-based current item, 0 when none
    int32_t& FirstMissingIndex; // 0-based first missing item of the present run of skips, -1 none
    TMyBits& ShuffleMarks;
    TIntStack& History;
};

// Who asked for the next song: none is a quiet advance that never starts playback and goes idle
// at the end of the list; the "Shuffle" menu item may shuffle; the Play button is the start-up
// play; any other sender is a plain advance.
enum class TNextSender { None, Shuffle, PlayButton, Other };

// One step of the playlist for the form to carry out.
struct TSongStep {
    enum TAction {
        Nothing,
        Open,      // open Item (PlaylistPos is already its number), then start as Start says
        Skip,      // Item's file is missing: post the skip message
        StayPut,   // every file of the run is missing: stop skipping
        Rewind,    // the first item again, not reloaded: rewind and start as Start says
        EndOfList, // the pause, a full stop, then NextSong with no sender
        Idle,      // enter the idle state
    };
    TAction Action = Nothing;
    int Item = -1;       // 0-based item that gets the current image
    int LosesImage = -1; // 0-based item that loses it
    bool ScrollToTop = false;
    bool FastSysEx = false; // short SysEx pauses: the start-up play
    bool Start = false;     // start when "Autoplay" is on and the song loaded
};

// Marks item number playlistPos as played by the shuffle (a song was opened with shuffle on).
void MarkPlayed(TMyBits& marks, int32_t playlistPos);
// Shuffle switched on: no history, no marks but the current item's.
void StartShuffle(TPlaylistOrder order);

// NextSong after the sequence jump. fileExists is asked for 0-based indices below count.
TSongStep NextSongStep(TPlaylistOrder order, int count, TNextSender sender, bool shuffle, bool repeatAll,
                       const std::function<bool(int)>& fileExists, const TRandomIndex& random);
// PreviousSong after the sequence jump and the idle test.
TSongStep PreviousSongStep(TPlaylistOrder order, int count, bool shuffle,
                           const std::function<bool(int)>& fileExists);
// The skip rule for the item at index whose file is missing or did not load: true when the skip
// message is to be posted; a run of skips ends when it comes round to its first item.
bool SkipMissing(int32_t& firstMissingIndex, int index);
// After Open: a loaded song ends the run of skips; one that failed is skipped like a missing
// file. True when the skip message is to be posted.
bool AfterOpen(int32_t& firstMissingIndex, int index, bool loaded);

// The tick of the next sequence of a format 2 song: the first track (of two or more) that begins
// after position and has notes; none otherwise.
std::optional<int32_t> NextSequenceTick(const TMidiData& song, int32_t position);
// The start of the previous sequence: the last track that ends before position and has notes.
std::optional<int32_t> PreviousSequenceTick(const TMidiData& song, int32_t position);

// WM_ADVANCE_SONG's parameters: wParam AdvanceBack (with lParam -1) goes to the previous song;
// with wParam 0 lParam says which comes next: AdvanceNext, the next in shuffle order, or the
// playlist's current song at start-up, played as by the play button.
inline constexpr WPARAM AdvanceBack = WPARAM(-1);
inline constexpr LPARAM AdvanceNext = 0, AdvanceShuffle = 10, AdvanceStartUp = 79;
// What WM_ADVANCE_SONG asks for, after the per-channel replays.
enum class TAdvance { RepeatOne, Previous, NextShuffle, StartUpPlay, Next };
TAdvance AdvanceKind(WPARAM wParam, LPARAM lParam, bool repeatOne, bool songLoaded);
// WM_SONG_ENDED: advance at once, or wait the pause between songs first.
bool AdvanceAtOnce(int pauseMs, bool repeatOne);
