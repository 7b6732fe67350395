/*
 * Decides the next playlist step from the current position, the shuffle marks and history, and the
 * run of missing files, and returns it as a value for the caller to carry out. TPlaylistOrder is
 * passed by value but holds references, so each decision has already moved the owner's position
 * when it returns. Positions count from 1 and items from 0, so the current position is also the
 * index of the item after it. The outcome of an Open step belongs in AfterOpen, since opening
 * alone does not end a run of skips.
 */
#include "core/SongSequence.h"

#include "sequence/cmpMidiData.h"

namespace {

bool Exists(const std::function<bool(int)>& fileExists, int index, int count) {
    return index >= 0 && index < count && fileExists(index);
}

bool Marked(TMyBits& marks, int number) {
    if (marks.Size() < ShuffleMarkCount) marks.SetSize(ShuffleMarkCount);
    // Numbers past the end of the marks count as not played.
    return number >= 0 && number < marks.Size() && marks.GetBit(number);
}

// Open the item when its file is there, else skip it.
void OpenOrSkip(TSongStep& step, TPlaylistOrder& order, int count,
                const std::function<bool(int)>& fileExists) {
    if (Exists(fileExists, step.Item, count))
        step.Action = TSongStep::Open;
    else
        step.Action = SkipMissing(order.FirstMissingIndex, step.Item) ? TSongStep::Skip : TSongStep::StayPut;
}

} // namespace

void MarkPlayed(TMyBits& marks, int32_t playlistPos) {
    if (marks.Size() < ShuffleMarkCount) marks.SetSize(ShuffleMarkCount);
    // Position 0 sets a bit that the shuffle does not test, because it looks up pos + 1, which is
    // at least 1.
    if (playlistPos >= 0) marks.SetBit(playlistPos, true);
}

void StartShuffle(TPlaylistOrder order) {
    order.History.Clear();
    if (order.ShuffleMarks.Size() < ShuffleMarkCount) order.ShuffleMarks.SetSize(ShuffleMarkCount);
    order.ShuffleMarks.ClearAll();
    MarkPlayed(order.ShuffleMarks, order.PlaylistPos);
}

TSongStep NextSongStep(TPlaylistOrder order, int count, TNextSender sender, bool shuffle, bool repeatAll,
                       const std::function<bool(int)>& fileExists, const TRandomIndex& random) {
    TSongStep step;
    step.FastSysEx = sender == TNextSender::PlayButton;
    int32_t& pos = order.PlaylistPos;
    if (pos < count) {
        // With position 3 of 10, index 2 loses the image, index 3 is played, and the position
        // becomes 4.
        if (pos > 0) step.LosesImage = pos - 1;
        // During a run of skips the list is walked in order; random draws might not lead back to
        // the first missing item, which is what ends the run.
        if (shuffle && sender == TNextSender::Shuffle && order.FirstMissingIndex == -1) {
            order.History.Push(pos);
            // Candidates range over every item but the last, which closes each round.
            int draws = 0;
            do {
                // With 5 items the draw gives indices 0 to 3. The generator needs n of at least 1,
                // so a single item is taken without a draw.
                pos = count > 1 ? random(count - 1) : 0;
                ++draws;
            } while (Marked(order.ShuffleMarks, pos + 1) && draws < ShuffleDraws);
            // Reaching the limit stands for a finished round. The position then becomes count, so
            // the next call does not draw: it wraps to the first item or ends the list.
            if (draws == ShuffleDraws) {
                pos = count - 1;
                order.ShuffleMarks.ClearAll();
            }
        }
        step.Item = pos;
        ++pos;
        step.Start = sender != TNextSender::None;
        OpenOrSkip(step, order, count, fileExists);
        return step;
    }
    // Here the position is at or past the end: past it when the list has shrunk, 0 when the list
    // is empty.
    if (pos != count || pos == 0 || sender == TNextSender::None) {
        if (sender == TNextSender::None) step.Action = TSongStep::Idle;
        order.FirstMissingIndex = -1;
        return step;
    }
    if (repeatAll) {
        pos = 1;
        step.Item = 0;
        // With a single item the image stays where it is. FirstMissingIndex is kept across the
        // wrap so that a run of skips can meet its first item again.
        if (count >= 2) step.LosesImage = count - 1;
        step.ScrollToTop = true;
        step.Start = true;
        OpenOrSkip(step, order, count, fileExists);
        return step;
    }
    // The position stays at count, so a following call with sender None ends in Idle.
    step.Action = TSongStep::EndOfList;
    order.FirstMissingIndex = -1;
    return step;
}

TSongStep PreviousSongStep(TPlaylistOrder order, int count, bool shuffle,
                           const std::function<bool(int)>& fileExists) {
    TSongStep step;
    int32_t& pos = order.PlaylistPos;
    if (shuffle) {
        // An entry left by items deleted since (or the 0 pushed by a shuffle from no item) names
        // no item: it is passed over.
        int number = order.History.Pop();
        while (number != -1 && (number < 1 || number > count)) number = order.History.Pop();
        // With no usable entry the step is Nothing and the position stays as it was.
        if (number == -1) return step;
        step.Item = number - 1;
        if (pos > 0) step.LosesImage = pos - 1;
        pos = number;
        step.Start = true;
        OpenOrSkip(step, order, count, fileExists);
        return step;
    }
    if (pos < 2) {
        if (count > 0 && fileExists(0)) {
            step.Action = TSongStep::Rewind;
            step.Start = true;
        }
        order.FirstMissingIndex = -1;
        return step;
    }
    // From position 4 this plays index 2, takes the image from index 3 and leaves position 3.
    step.Item = pos - 2;
    step.LosesImage = pos - 1;
    --pos;
    step.Start = true;
    OpenOrSkip(step, order, count, fileExists);
    return step;
}

bool SkipMissing(int32_t& firstMissingIndex, int index) {
    // With three missing files and repeat all, indices 0, 1 and 2 are skipped; the wrap brings 0
    // again, which equals the stored index and stops the run.
    if (index == firstMissingIndex) return false;
    if (firstMissingIndex == -1) firstMissingIndex = index;
    return true;
}

bool AfterOpen(int32_t& firstMissingIndex, int index, bool loaded) {
    if (!loaded) return SkipMissing(firstMissingIndex, index);
    firstMissingIndex = -1;
    return false;
}

std::optional<int32_t> NextSequenceTick(const TMidiData& song, int32_t position) {
    if (song.GetFormat() != 2 || song.GetTrackCount() < 2) return std::nullopt;
    for (int i = 0; i < song.GetTrackCount(); ++i) {
        const TMidiTrackStream* track = song.GetTrack(i);
        const TMidiEventData* first = track ? track->GetEvent(0) : nullptr;
        // The comparison is strict and the first fitting track wins: with starts at 0, 480 and
        // 960, position 480 leads to 960.
        if (first && int64_t(first->Time) > position && track->HasNotes) return int32_t(first->Time);
    }
    return std::nullopt;
}

std::optional<int32_t> PreviousSequenceTick(const TMidiData& song, int32_t position) {
    if (song.GetFormat() != 2) return std::nullopt;
    for (int i = song.GetTrackCount() - 1; i >= 0; --i) {
        const TMidiTrackStream* track = song.GetTrack(i);
        const TMidiEventData* last = track ? track->GetEvent(track->Count - 1) : nullptr;
        // The test uses the track's last event, the result its first. With tracks spanning 0-400,
        // 480-900 and 960-1400, position 1000 gives 480, so the sequence now playing is not
        // restarted.
        if (last && int64_t(last->Time) < position && track->HasNotes)
            return int32_t(track->GetEvent(0)->Time);
    }
    return std::nullopt;
}

TAdvance AdvanceKind(WPARAM wParam, LPARAM lParam, bool repeatOne, bool songLoaded) {
    // Repeating one song comes before the direction, so even a request for the previous song
    // repeats it while a song is loaded. An lParam not listed below means a plain next.
    if (repeatOne && songLoaded) return TAdvance::RepeatOne;
    if (wParam != 0) return TAdvance::Previous;
    if (lParam == AdvanceShuffle) return TAdvance::NextShuffle;
    if (lParam == AdvanceStartUp) return TAdvance::StartUpPlay;
    return TAdvance::Next;
}

bool AdvanceAtOnce(int pauseMs, bool repeatOne) {
    return pauseMs == 0 || repeatOne;
}
