// The stream's frame clock on a made-up render at 48 kHz: blocks of 480 frames, two back to back
// every 20 ms (as PortAudio over JACK renders them), after a start that may render a few blocks
// ahead at once. A click arrives every 250 ms at its exact time and is placed as the render
// places a queued event: in the first block whose frames reach its frame, at that block's start
// when its frame has passed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/bassmidi/FrameClock.h"

namespace {

constexpr int64_t Ms = 1'000'000; // in nanoseconds
constexpr uint32_t Block = 480;

struct TRender {
    int Ahead = 0;        // blocks rendered at once at the start
    double Slow = 0;      // how much slower than the wall clock the device plays
    int64_t StallAt = -1; // no blocks for a while (their frames are lost)
    int64_t Late = 0;     // each pair of blocks comes up to this much late, unevenly
    int64_t StallFor = 0;
    int64_t FirstClick = 10 * Ms; // after the first block
    int Clicks = 40;
    std::vector<std::pair<int64_t, int64_t>> Silent; // spans in which no click is sent
};

struct TPlaced {
    std::vector<int64_t> Arrival, Frame;
    // Frames from the start of the first block after its arrival to where it was placed.
    std::vector<int64_t> Lead;
    int Behind = 0; // placed at a block's start because its frame had passed
};

TPlaced Play(const TRender& r) {
    TFrameClock clock(48000);
    std::vector<int64_t> arrivals;
    for (int i = 0; i < r.Clicks; ++i) {
        const int64_t at = r.FirstClick + i * 250 * Ms;
        const bool silent = std::any_of(r.Silent.begin(), r.Silent.end(),
                                        [&](const auto& s) { return at >= s.first && at < s.second; });
        if (!silent) arrivals.push_back(at);
    }
    TPlaced placed;
    uint64_t rendered = 0;
    size_t next = 0, seen = 0;
    std::vector<int64_t> seenAt;
    for (int k = 0; next < arrivals.size(); ++k) {
        int64_t at = k < r.Ahead ? k * 50'000 : (k - r.Ahead) / 2 * 20 * Ms + (k - r.Ahead) % 2 * 50'000;
        at = int64_t(double(at) * (1 + r.Slow));
        if (k >= r.Ahead) at += (k - r.Ahead) / 2 * 7919 % 17 * r.Late / 16;
        if (r.StallAt >= 0 && at >= r.StallAt) at += r.StallFor;
        clock.Advance(at, rendered, Block);
        for (; seen < arrivals.size() && arrivals[seen] <= at; ++seen) seenAt.push_back(int64_t(rendered));
        while (next < seen) {
            const int64_t frame = clock.Frame(arrivals[next]) - int64_t(rendered);
            if (frame >= int64_t(Block)) break;
            placed.Arrival.push_back(arrivals[next]);
            placed.Behind += frame < 0;
            placed.Frame.push_back(int64_t(rendered) + std::max<int64_t>(frame, 0));
            placed.Lead.push_back(placed.Frame.back() - seenAt[next]);
            ++next;
        }
        rendered += Block;
    }
    return placed;
}

double WorstIntervalErrorMs(const TPlaced& p) {
    double worst = 0;
    for (size_t i = 1; i < p.Frame.size(); ++i)
        worst = std::max(worst, std::fabs(double(p.Frame[i] - p.Frame[i - 1]) / 48.0 - 250));
    return worst;
}

// Every interval keeps the song's within a millisecond (and a frame): from the first click on, whether the
// render starts at once or ahead, and across a stall, which shifts what follows instead of
// rushing it.
TEST(FrameClock, EveryIntervalKeepsTheSongsFromTheFirstNoteAndAcrossAStall) {
    struct TCase {
        const char* Name;
        int Ahead;
        double Slow;
        int64_t StallAtMs, StallForMs, FirstClickMs;
    } cases[] = {
        {"steady", 0, 0, -1, 0, 10},
        {"four blocks ahead at the start", 4, 0, -1, 0, 10},
        {"200 ms stall", 0, 0, 5010, 200, 10},
        {"20 ms stall", 0, 0, 3333, 20, 10},
        {"280 ms stall over a click", 0, 0, 5200, 280, 10},
        {"a device 0.3 % slow", 0, 0.003, -1, 0, 10},
    };
    for (const TCase& c : cases) {
        TRender r;
        r.Ahead = c.Ahead;
        r.Slow = c.Slow;
        r.StallAt = c.StallAtMs * Ms;
        r.StallFor = c.StallForMs * Ms;
        r.FirstClick = c.FirstClickMs * Ms;
        const TPlaced p = Play(r);
        ASSERT_EQ(p.Frame.size(), size_t(r.Clicks)) << c.Name;
        EXPECT_LE(WorstIntervalErrorMs(p), 1.05) << c.Name;
    }
}

// The delay is as short as it may be: no event comes too late for its frame, however the blocks
// come (late, unevenly, in bursts, ahead at the start), and on time blocks keep none waiting
// longer than the burst it arrives before and a block and a quarter.
TEST(FrameClock, NoEventFallsBehindTheRenderAndNoneWaitsLongerThanItMust) {
    struct TCase {
        const char* Name;
        int Ahead;
        int64_t LateMs;
    } cases[] = {
        {"steady", 0, 0},
        {"four blocks ahead at the start", 4, 0},
        {"up to 8 ms late", 0, 8},
        {"up to 15 ms late, ahead at the start", 4, 15},
    };
    for (const TCase& c : cases) {
        TRender r;
        r.Ahead = c.Ahead;
        r.Late = c.LateMs * Ms;
        r.FirstClick = 10 * Ms + 250'000; // every other click just after a pair's second block began
        const TPlaced p = Play(r);
        ASSERT_EQ(p.Frame.size(), size_t(r.Clicks)) << c.Name;
        EXPECT_EQ(p.Behind, 0) << c.Name;
        // A late block takes in what came meanwhile further ahead, at its own times.
        if (c.LateMs == 0) {
            EXPECT_LE(*std::max_element(p.Lead.begin(), p.Lead.end()), int64_t(Block * 2.25) + 1) << c.Name;
        }
    }
}

// Half a second without blocks is a pause (the song stopped with it): the click after it plays
// as soon after its arrival as one sent before it, not later by the pause.
TEST(FrameClock, AfterAPauseTheClockStartsAgain) {
    TRender r;
    r.StallAt = 4000 * Ms;
    r.StallFor = 3000 * Ms;
    r.Silent = {{3900 * Ms, 7100 * Ms}};
    const TPlaced p = Play(r);
    const auto after =
        std::find_if(p.Arrival.begin(), p.Arrival.end(), [](int64_t at) { return at >= 7100 * Ms; });
    ASSERT_TRUE(after != p.Arrival.begin() && after != p.Arrival.end());
    const size_t i = size_t(after - p.Arrival.begin());
    EXPECT_NEAR(double(p.Lead[i]), double(p.Lead[i - 1]), 48 * 10.0);
}

// A device slower than the wall clock by more than the clock's pace (1.5 %, a server on a
// starved machine) leaves events waiting no more than 0.4 s longer than at the start, however
// long it plays.
TEST(FrameClock, EventsOnADriftingDeviceWaitNoLongerAndLonger) {
    TRender r;
    r.Slow = 0.015;
    r.Clicks = 320;
    const TPlaced p = Play(r);
    ASSERT_EQ(p.Lead.size(), size_t(r.Clicks));
    EXPECT_LT(p.Lead.back() - p.Lead.front(), int64_t(48000 * 0.4 + 2 * Block));
}

} // namespace
