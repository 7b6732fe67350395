// Crafted songs through position, seek and dispatch: broken tempo and meter metas, zero tracks,
// odd divisions, short blocks. Nothing may crash or read outside a block (the sanitizers watch).
#include "PlaybackFixture.h"

#include <random>

namespace {

// Builds pseudo-random tracks, measures each song with a TMidiPosition, then plays it with random
// seeks and stalls. One generator per seed supplies the settings, the events and the playback
// steps, so adding or moving a single draw changes everything after it for that seed. The song is
// measured before Load takes ownership of it, and the end tick found there bounds the later seeks.
std::vector<TEv> CraftedTrack(std::mt19937& rng, int events) {
    std::vector<TEv> track;
    uint32_t time = 0;
    // Gives 0 to n - 1; n must not be 0, as it is the divisor.
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    auto bytes = [&](int n) {
        std::vector<uint8_t> b(static_cast<size_t>(n), 0);
        for (auto& x : b) x = uint8_t(pick(4) == 0 ? 0 : rng());
        return b;
    };
    static const uint8_t metaTypes[] = {0x51, 0x58, 0x21, 0x06, 0x01, 0x05, 0x2F, 0x7F};
    for (int i = 0; i < events; ++i) {
        // About a third of the events share the previous tick. The others move on by up to 199
        // ticks, or now and then by up to 99999, so times never decrease.
        time += pick(3) == 0 ? 0 : uint32_t(pick(pick(10) == 0 ? 100000 : 200));
        switch (pick(6)) {
        case 0: // meta of any length, also none (a block-less record as a scan leaves it)
            if (pick(8) == 0)
                track.push_back({time, {0xFF}});
            else
                track.push_back(Meta(time, metaTypes[pick(8)], bytes(pick(6))));
            break;
        case 1: {
            // The body is 0 to 13 random bytes and ends in F7 only half the time, so unterminated
            // and empty messages occur. One in four becomes a raw record starting with F7 instead
            // of going through SysEx.
            std::vector<uint8_t> body = bytes(pick(14));
            if (!body.empty() && pick(2)) body[0] = pick(2) ? 0x43 : 0x41;
            if (pick(2)) body.push_back(0xF7);
            track.push_back(pick(4) ? SysEx(time, body) : TEv{time, [&] {
                                                                  body.insert(body.begin(), 0xF7);
                                                                  return body;
                                                              }()});
            break;
        }
        case 2:
            // Half of the controller numbers fall in 111 to 119, which includes the loop
            // controllers 116 and 117, and half of the values are just 0 or 127.
            track.push_back(
                CC(time, pick(16), pick(2) ? pick(128) : 111 + pick(9), pick(2) ? pick(128) : 127 * pick(2)));
            break;
        case 3:
            track.push_back(Text(time, 6, pick(2) ? "loopStart" : "loopEnd"));
            break;
        // Takes two of the six draws. Any channel status from 0x80 to 0xEF gets two data bytes,
        // even program changes, which need one.
        default:
            track.push_back({time, {uint8_t(0x80 + pick(0x70)), uint8_t(pick(128)), uint8_t(pick(128))}});
            break;
        }
    }
    return track;
}

using CraftedSongs = PlaybackTest;

TEST_F(CraftedSongs, PlaySeekAndMeasureWithoutHarm) {
    // With the top bit set, a MIDI division counts frames: 0xE700 is 25 frames a second with 0
    // ticks each, another zero resolution besides plain 0.
    static const int divisions[] = {0, 1, 3, 96, 480, 0xE250, 0xE700, 0x7FFF};
    TStandInMainWindow window(*Seq);
    Seq->TextDisplay = true;
    Seq->PostAllEvents = true;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed);
        MSChannels = int(rng() % 5);
        MaxLoopCount = rng() % 2 ? 2 : INT32_MAX;
        IgnoreEndofTrack = rng() % 2;
        std::vector<std::vector<TEv>> tracks(rng() % 4);
        for (auto& t : tracks) t = CraftedTrack(rng, int(rng() % 60));
        auto song = MakeSong(0, tracks, rng() % 2);
        song->SetPPQN(divisions[rng() % 8]);
        if (rng() % 3 == 0) song->Header[1] = 2; // format 2

        TMidiPosition position;
        position.SetMidiData(song.get());
        position.GotoEnd();
        int32_t end = position.Tick;
        // The draw reaches end + 1, one tick past the song.
        position.SetPosition(int32_t(rng() % uint32_t(end + 2)));
        position.SetTime(double(rng() % 100000));
        position.SetBarBeatTick(int32_t(rng() % 50), int32_t(rng() % 8), int32_t(rng() % 2000));
        position.GetFirstNotePosition();
        EXPECT_GT(position.TicksPerBeat, 0) << seed;
        EXPECT_GT(position.Numerator, 0) << seed;

        Load(std::move(song));
        // These outlive a song, so a loop start found under one seed would otherwise carry into
        // the next.
        LoopStartTick = -1;
        LoopStartTrack = -1;
        Seq->RepeatOne = rng() % 2;
        Seq->TempoPercent = rng() % 2 ? 1.0 : 7.5;
        Seq->SetPlay(true);
        // The step limit matters because RepeatOne or an unlimited MaxLoopCount can keep a song
        // from ever stopping by itself.
        for (int step = 0; step < 6 && Seq->State != psStopped; ++step) {
            Run(1 + rng() % 400);
            if (rng() % 2) Seq->SetPosition(int32_t(rng() % uint32_t(end + 2)));
            if (rng() % 4 == 0) Timer().Stall(1000);
        }
        Seq->Stop();
        Seq->TakeTextSlots();
    }
}

} // namespace
