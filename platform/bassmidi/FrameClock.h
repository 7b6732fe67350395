// The stream's frame clock: the frame at which a queued event plays, from its arrival time. It is
// the wall clock less the lag of the frames rendered behind it, plus a constant delay, so that
// the sender's timing survives blocks that come in bursts (PortAudio over JACK renders 10 ms
// blocks on JACK's period, and a few at once as it starts).
//
// The delay is one block and a quarter. No block starts further ahead of the wall clock than the
// lag allows, so an event that arrives while a block renders still lands at or after the end of
// that block, where the next one takes it: one block is enough however late or bunched the blocks
// come. The quarter covers the lag's rise between two blocks and the rounding. Any longer only
// makes every sound later, the first one after Play too.
//
// The lag taken is the least of the blocks': a block rendered further ahead is taken at once, so
// the clock stands where it settles from the first blocks on, and no event lands behind the
// render. It rises by at most 0.4 % of the time rendered: frames lost to a stall (blocks that
// came late, or none for a while) raise the lag for good, and taken in at once they would make
// what follows the stall catch up. Taken in slowly, the stall shifts the song instead: the events
// sent meanwhile keep their spacing, and the intervals after it are short by at most a
// millisecond in 250 ms while the shift wears off (a device clock slower than the wall clock
// raises the lag too, steadily). More than 0.4 s behind the blocks', it rises four times as fast,
// so that events on a device that drifts away wait no longer and longer. Half a second or more
// between two blocks is a pause, after which the clock starts again.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

class TFrameClock {
public:
    explicit TFrameClock(double rate) : Rate(rate) {}

    // At the start of each block, before its events are placed: `rendered` frames so far, this
    // block's `frames` to come.
    void Advance(int64_t now, uint64_t rendered, uint32_t frames) {
        if (!Started) Start = now;
        Delay = std::max(Delay, double(frames) * DelayBlocks);
        const double lag = double(now - Start) * Rate / 1e9 - double(rendered);
        if (!Started || lag < Lag || lag - LastLag > 0.5 * Rate)
            Lag = lag;
        else
            Lag +=
                std::min(lag - Lag, double(frames) * MaxSlew * (lag - Lag > MaxBehindSeconds * Rate ? 4 : 1));
        Started = true;
        LastLag = lag;
    }
    // The frame, counted as `rendered` is, at which an event that arrived at `time` plays.
    int64_t Frame(int64_t time) const {
        return int64_t(std::floor(double(time - Start) * Rate / 1e9 - Lag + Delay));
    }

    static constexpr double MaxSlew = 0.004, MaxBehindSeconds = 0.4;
    static constexpr double DelayBlocks = 1.25; // of the longest block so far

private:
    double Rate;
    int64_t Start = 0;
    double Lag = 0, LastLag = 0;
    double Delay = 0; // frames
    bool Started = false;
};
