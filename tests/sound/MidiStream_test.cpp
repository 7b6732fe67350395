// libbassmidi.so's stream through its entry points: channel layout, the raw parser's channel
// offset and port, the event filter, preset resolution, system resets, the effect buses.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "tests/sound/SoundLibraries.h"

namespace {

class MidiStream : public NoSoundDevice {
protected:
    void SetUp() override {
        NoSoundDevice::SetUp();
        SKIP_WITHOUT(TimGM6mb);
        ASSERT_TRUE(LoadBassMidiLibrary(SoundLibFolder + "/libbassmidi.so"));
        Font = BASS_MIDI_FontInit(TimGM6mb.c_str(), BASS_UNICODE);
        ASSERT_NE(Font, 0u);
        BASS_MIDI_FONTEX entry{Font, -1, -1, -1, 0, 0};
        ASSERT_TRUE(BASS_MIDI_StreamSetFonts(0, &entry, 1 | BASS_MIDI_FONT_EX));
        Stream = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, 44100);
        ASSERT_NE(Stream, 0u);
    }
    void TearDown() override {
        if (Stream) BASS_StreamFree(Stream);
        if (Font) BASS_MIDI_FontFree(Font);
        BASS_MIDI_StreamSetFonts(0, nullptr, 0);
        NoSoundDevice::TearDown();
    }
    // RMS of the next `ms` milliseconds of the stream.
    double Rms(int ms) {
        std::vector<float> buf(size_t(441) * ms / 10 * 2);
        BASS_ChannelGetData(Stream, buf.data(), DWORD(buf.size() * 4) | BASS_DATA_FLOAT);
        double sum = 0;
        for (float v : buf) sum += double(v) * v;
        return std::sqrt(sum / double(buf.size()));
    }
    DWORD Raw(DWORD mode, std::vector<uint8_t> bytes) {
        return BASS_MIDI_StreamEvents(Stream, mode, bytes.data(), DWORD(bytes.size()));
    }
    HSOUNDFONT Font = 0;
    HSTREAM Stream = 0;
};

// What the filter saw.
struct TSeen {
    std::vector<BASS_MIDI_EVENT> Events;
    BOOL Answer = TRUE;
    DWORD NewParam = 0xFFFFFFFF;
    static BOOL Filter(HSTREAM, int track, BASS_MIDI_EVENT* e, BOOL seeking, void* user) {
        auto* s = static_cast<TSeen*>(user);
        EXPECT_EQ(track, 0);
        EXPECT_FALSE(seeking);
        s->Events.push_back(*e);
        if (s->NewParam != 0xFFFFFFFF) e->param = s->NewParam;
        return s->Answer;
    }
};

TEST_F(MidiStream, DrumChannelsArePortsTenthChannels) {
    for (DWORD chan = 0; chan < 64; ++chan) {
        BASS_MIDI_FONT f;
        ASSERT_TRUE(BASS_MIDI_StreamGetPreset(Stream, chan, &f)) << chan;
        EXPECT_EQ(f.font, Font);
        EXPECT_EQ(f.bank, chan % 16 == 9 ? 128 : 0) << chan;
        EXPECT_EQ(f.preset, 0);
    }
    EXPECT_FALSE(BASS_MIDI_StreamGetPreset(Stream, 64, nullptr));
    // A drum flag moves a channel to the kits and back.
    ASSERT_TRUE(BASS_MIDI_StreamEvent(Stream, 3, MIDI_EVENT_DRUMS, 1));
    BASS_MIDI_FONT f;
    BASS_MIDI_StreamGetPreset(Stream, 3, &f);
    EXPECT_EQ(f.bank, 128);
    EXPECT_FALSE(BASS_MIDI_StreamEvent(Stream, 64, MIDI_EVENT_NOTE, 60));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
}

TEST_F(MidiStream, RawChannelOffsetLandsOnPortTimesSixteenPlusChannel) {
    TSeen seen;
    ASSERT_TRUE(BASS_MIDI_StreamSetFilter(Stream, FALSE, TSeen::Filter, &seen));
    struct TCase {
        DWORD Low; // the mode's low word
        uint8_t Status;
        DWORD Expected;
    } cases[] = {
        {0 * 16 + 0 + 1, 0xE0, 0},  {0 * 16 + 5 + 1, 0xB5, 5},   {1 * 16 + 5 + 1, 0xB5, 21},
        {2 * 16 + 9 + 1, 0xE9, 41}, {3 * 16 + 15 + 1, 0xBF, 63}, {0, 0xB7, 7}, // no offset: port 0
    };
    for (const TCase& c : cases) {
        seen.Events.clear();
        uint8_t d1 = (c.Status & 0xF0) == 0xB0 ? 7 : 0;
        EXPECT_EQ(Raw(BASS_MIDI_EVENTS_FILTER | BASS_MIDI_EVENTS_RAW | c.Low, {c.Status, d1, 64}), 1u);
        ASSERT_EQ(seen.Events.size(), 1u);
        EXPECT_EQ(seen.Events[0].chan, c.Expected) << "low word " << c.Low;
    }
    // A raw program change on port 1 channel 3 is the program of synthesizer channel 19 alone.
    Raw(BASS_MIDI_EVENTS_RAW | (16 + 3 + 1), {0xC3, 40});
    BASS_MIDI_FONT f;
    BASS_MIDI_StreamGetPreset(Stream, 19, &f);
    EXPECT_EQ(f.preset, 40);
    BASS_MIDI_StreamGetPreset(Stream, 3, &f);
    EXPECT_EQ(f.preset, 0);
}

TEST_F(MidiStream, PortMetaEventHoldsAcrossCallsUntilReset) {
    TSeen seen;
    BASS_MIDI_StreamSetFilter(Stream, FALSE, TSeen::Filter, &seen);
    DWORD mode = BASS_MIDI_EVENTS_FILTER | BASS_MIDI_EVENTS_RAW;
    EXPECT_EQ(Raw(mode, {0xFF, 0x21, 0x01, 0x02, 0xB3, 7, 100}), 1u);
    EXPECT_EQ(Raw(mode, {0xB3, 7, 90}), 1u); // the next call is still on port 2
    Raw(BASS_MIDI_EVENTS_RAW, {0xFF, 0x21, 0x01, 0x00});
    Raw(mode, {0xB3, 7, 80});
    ASSERT_EQ(seen.Events.size(), 3u);
    EXPECT_EQ(seen.Events[0].chan, 35u);
    EXPECT_EQ(seen.Events[1].chan, 35u);
    EXPECT_EQ(seen.Events[2].chan, 3u);
    // A system reset after a port prefix is reported once, on that port's first channel.
    seen.Events.clear();
    Raw(mode | 0x10000, {0xFF, 0x21, 0x01, 0x01, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    Raw(BASS_MIDI_EVENTS_RAW, {0xFF, 0x21, 0x01, 0x00});
    ASSERT_EQ(seen.Events.size(), 1u);
    EXPECT_EQ(seen.Events[0].event, MIDI_EVENT_SYSTEM);
    EXPECT_EQ(seen.Events[0].param, MIDI_SYSTEM_GM1);
    EXPECT_EQ(seen.Events[0].chan, 16u);
}

// A meta event is passed over by its length; one whose length runs past the data, or takes more
// than four digits, ends the reading there.
TEST_F(MidiStream, RawMetaEventsArePassedOverOrEndTheReading) {
    const struct {
        std::vector<uint8_t> Bytes;
        DWORD Events;
    } cases[] = {
        {{0xFF, 0x01, 0x02, 'a', 'b', 0x90, 60, 100}, 1},
        {{0xFF, 0x01, 0x80, 0x00, 0x90, 60, 100}, 1},
        {{0xFF, 0x01, 0x05, 'a', 0x90, 60, 100}, 0},
        {{0xFF, 0x01, 0x81, 0x81, 0x81, 0x81, 0x00, 0x90, 60, 100}, 0},
        {{0x90, 60, 100, 0xFF, 0x01}, 1},
        {{0x90, 60, 100, 0xFF}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Raw(BASS_MIDI_EVENTS_RAW, c.Bytes), c.Events) << int(c.Bytes.size());
}

TEST_F(MidiStream, FilterSeesDecodedEventsOnlyFromFlaggedData) {
    TSeen seen;
    BASS_MIDI_StreamSetFilter(Stream, FALSE, TSeen::Filter, &seen);
    DWORD mode = BASS_MIDI_EVENTS_FILTER | BASS_MIDI_EVENTS_RAW | 1;
    Raw(mode, {0xB0, 76, 70});                                     // vibrato rate
    Raw(mode, {0xB0, 77, 80});                                     // vibrato depth
    Raw(mode, {0xB0, 99, 1, 0xB0, 98, 9, 0xB0, 6, 90});            // NRPN 01 09 data entry
    Raw(BASS_MIDI_EVENTS_RAW | 1, {0xB0, 76, 70});                 // not flagged
    BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_VIBRATO_RATE, 40); // single events never pass
    Raw(BASS_MIDI_EVENTS_FILTER | BASS_MIDI_EVENTS_RAW,
        {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
    std::vector<std::pair<DWORD, DWORD>> got;
    for (auto& e : seen.Events)
        if (e.event < 1000) got.push_back({e.event, e.param});
    EXPECT_EQ(got, (std::vector<std::pair<DWORD, DWORD>>{{MIDI_EVENT_VIBRATO_RATE, 70},
                                                         {MIDI_EVENT_VIBRATO_DEPTH, 80},
                                                         {MIDI_EVENT_VIBRATO_DEPTH, 90},
                                                         {MIDI_EVENT_SYSTEM, MIDI_SYSTEM_GS}}));
    // FALSE drops the event: a dropped program change leaves the preset.
    seen.Answer = FALSE;
    Raw(mode, {0xC0, 33});
    BASS_MIDI_FONT f;
    BASS_MIDI_StreamGetPreset(Stream, 0, &f);
    EXPECT_EQ(f.preset, 0);
    // A changed parameter is what is applied.
    seen.Answer = TRUE;
    seen.NewParam = 25;
    Raw(mode, {0xC0, 33});
    BASS_MIDI_StreamGetPreset(Stream, 0, &f);
    EXPECT_EQ(f.preset, 25);
}

TEST_F(MidiStream, PresetResolutionFollowsBankMappingAndMode) {
    // The font as bank 1 of the list: bank 1 plays the font's bank 0; bank 0 has nothing.
    BASS_MIDI_FONTEX entry{Font, -1, -1, -1, 1, 0};
    ASSERT_TRUE(BASS_MIDI_StreamSetFonts(Stream, &entry, 1 | BASS_MIDI_FONT_EX));
    BASS_MIDI_FONT f;
    BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_BANK, 1);
    BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_PROGRAM, 5);
    ASSERT_TRUE(BASS_MIDI_StreamGetPreset(Stream, 0, &f));
    EXPECT_EQ(f.bank, 0);
    EXPECT_EQ(f.preset, 5);
    BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_BANK, 0);
    BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_PROGRAM, 5);
    EXPECT_FALSE(BASS_MIDI_StreamGetPreset(Stream, 0, &f));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    // Back to bank 0; a missing bank falls back to bank 0 of the font; GM1 ignores bank select.
    entry.dbank = 0;
    BASS_MIDI_StreamSetFonts(Stream, &entry, 1 | BASS_MIDI_FONT_EX);
    BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_BANK, 8);
    BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_PROGRAM, 7);
    ASSERT_TRUE(BASS_MIDI_StreamGetPreset(Stream, 0, &f));
    EXPECT_EQ(f.bank, 0);
    EXPECT_EQ(f.preset, 7);
    // Raw bank selects are the layer's: controller 0 then a program change.
    BASS_MIDI_StreamEvent(Stream, 1, MIDI_EVENT_SYSTEM, MIDI_SYSTEM_XG);
    Raw(BASS_MIDI_EVENTS_RAW | 2, {0xB1, 0, 127, 0xC1, 0});
    ASSERT_TRUE(BASS_MIDI_StreamGetPreset(Stream, 1, &f));
    EXPECT_EQ(f.bank, 128); // XG's bank 127 makes a drum channel
}

// A stream that does not render keeps what its senders queue only up to a bound, and refuses the
// rest (code 11) rather than growing without end; once it plays, the queue takes events again.
TEST_F(MidiStream, AStreamThatDoesNotRenderRefusesEventsPastItsQueue) {
    HSTREAM s = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT, 44100);
    ASSERT_NE(s, 0u);
    BASS_ChannelFlags(s, BASS_MIDI_ASYNC, BASS_MIDI_ASYNC);
    long taken = 0;
    while (taken < 100000 && BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_NOTE, 60 | 100 << 8)) ++taken;
    EXPECT_EQ(taken, 16384);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_UNKNOWN);
    const uint8_t cc[] = {0xB0, 7, 100};
    EXPECT_EQ(BASS_MIDI_StreamEvents(s, BASS_MIDI_EVENTS_RAW, cc, 3), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_UNKNOWN);
    // Playing, it empties its queue into the engine; the senders are heard from again.
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
    while (!BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_NOTE, 60)) std::this_thread::yield(); // a block's time
    // Stopped for good, it drops the notes it would never play, and keeps the rest.
    ASSERT_TRUE(BASS_ChannelStop(s));
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // a stream is stopped after 500 ms
    for (int i = 0; i < 20000; ++i)
        ASSERT_TRUE(BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_NOTE, 60 | 100 << 8)) << i;
    EXPECT_TRUE(BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_PROGRAM, 5));
    BASS_StreamFree(s);
}

// A mode of 2^31 or more is XG, as the highest mode, not a negative one.
TEST_F(MidiStream, AHugeSystemModeIsTheHighest) {
    ASSERT_TRUE(BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_SYSTEM, 0x80000000u));
    Raw(BASS_MIDI_EVENTS_RAW, {0xB0, 0, 127, 0xC0, 0});
    BASS_MIDI_FONT f;
    ASSERT_TRUE(BASS_MIDI_StreamGetPreset(Stream, 0, &f));
    EXPECT_EQ(f.bank, 128); // XG's bank 127 makes a drum channel
}

TEST_F(MidiStream, SystemResetCutsSoundingNotes) {
    BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_PROGRAM, 19); // organ: sustains while held
    BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_NOTE, 60 | 100 << 8);
    BASS_MIDI_StreamEvent(Stream, 1, MIDI_EVENT_NOTE, 64 | 100 << 8);
    double before = Rms(200);
    ASSERT_GT(before, 0.01);
    Raw(BASS_MIDI_EVENTS_RAW, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    Rms(10);
    EXPECT_LT(Rms(50), before * 1e-3);
    BASS_MIDI_FONT f;
    BASS_MIDI_StreamGetPreset(Stream, 0, &f);
    EXPECT_EQ(f.preset, 0); // programs back to 0
    BASS_MIDI_StreamGetPreset(Stream, 25, &f);
    EXPECT_EQ(f.bank, 128); // and every port's drum channel a drum channel again
}

TEST_F(MidiStream, ReverbLevelSysExScalesTheReverbTail) {
    auto tail = [&](std::vector<uint8_t> levelSysEx) {
        Raw(BASS_MIDI_EVENTS_RAW, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
        Raw(BASS_MIDI_EVENTS_RAW, levelSysEx);
        Raw(BASS_MIDI_EVENTS_RAW | 1, {0xB0, 91, 127});
        BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_NOTE, 60 | 120 << 8);
        Rms(100);
        BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_NOTE, 60);
        Rms(700); // the piano's release is over, the reverb's tail is not
        return Rms(300);
    };
    double normal = tail({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x33, 0x40, 0x0C, 0xF7});
    double none = tail({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x33, 0x00, 0x0C, 0xF7});
    double xgNone = tail({0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x0C, 0x00, 0xF7});
    EXPECT_GT(normal, 2e-5) << none << " " << xgNone;
    EXPECT_LT(none, normal * 0.05);
    EXPECT_LT(xgNone, normal * 0.05);
}

TEST_F(MidiStream, NoteOffOneInstanceHoldsAKeyUntilItsLastRelease) {
    for (bool oneInstance : {false, true}) {
        BASS_ChannelFlags(Stream, oneInstance ? BASS_MIDI_NOTEOFF1 : 0, BASS_MIDI_NOTEOFF1);
        BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_PROGRAM, 19);
        BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_NOTE, 60 | 100 << 8);
        BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_NOTE, 60 | 100 << 8);
        Rms(100);
        BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_NOTE, 60);
        Rms(500);
        double after = Rms(100);
        if (oneInstance)
            EXPECT_GT(after, 0.01);
        else
            EXPECT_LT(after, 0.001);
        BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_NOTE, 60);
        Rms(500);
    }
}

TEST_F(MidiStream, EffectChannelCarriesTheSendsThroughItsChain) {
    HSTREAM reverb = BASS_MIDI_StreamGetChannel(Stream, DWORD(BASS_MIDI_CHAN_REVERB));
    ASSERT_NE(reverb, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_MIDI_StreamGetChannel(Stream, DWORD(BASS_MIDI_CHAN_REVERB)), reverb);
    EXPECT_EQ(BASS_MIDI_StreamGetChannel(Stream, 5), 0u);
    static double seenRms;
    seenRms = 0;
    HDSP dsp = BASS_ChannelSetDSP(
        reverb,
        [](HDSP, DWORD, void* buffer, DWORD length, void*) {
            auto* f = static_cast<float*>(buffer);
            for (DWORD i = 0; i < length / 4; ++i) seenRms += double(f[i]) * f[i];
        },
        nullptr, 0);
    ASSERT_NE(dsp, 0u);
    Raw(BASS_MIDI_EVENTS_RAW | 1, {0xB0, 91, 127});
    BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_NOTE, 60 | 100 << 8);
    Rms(100);
    EXPECT_GT(seenRms, 0.0);
    // A freed effect channel is dead; the stream renders on.
    ASSERT_TRUE(BASS_StreamFree(reverb));
    EXPECT_FALSE(BASS_ChannelRemoveDSP(reverb, dsp));
    Rms(20);
    EXPECT_NE(BASS_MIDI_StreamGetChannel(Stream, DWORD(BASS_MIDI_CHAN_REVERB)), reverb);
}

// The stream sums the channels in FluidSynth while no bus needs them apart; the per-channel mix,
// used once a bus exists (here with an empty chain, which adds nothing), must sound the same,
// reverb and chorus returns included.
TEST_F(MidiStream, OneStereoPairSoundsLikeThePerChannelMix) {
    HSTREAM apart = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, 44100);
    ASSERT_NE(apart, 0u);
    ASSERT_NE(BASS_MIDI_StreamGetChannel(apart, DWORD(BASS_MIDI_CHAN_CHORUS)), 0u);
    std::vector<float> merged(2 * 4410 * 3), split(merged.size());
    for (HSTREAM s : {Stream, apart}) {
        for (DWORD ch : {0u, 9u, 17u}) {
            BASS_MIDI_StreamEvent(s, ch, MIDI_EVENT_CONTROL, 91 | 100 << 8);
            BASS_MIDI_StreamEvent(s, ch, MIDI_EVENT_CONTROL, 93 | 100 << 8);
            BASS_MIDI_StreamEvent(s, ch, MIDI_EVENT_NOTE, (40 + ch) | 100 << 8);
        }
        auto& out = s == Stream ? merged : split;
        // In blocks of 10 ms with a note-off between, as a player sends them.
        for (size_t at = 0; at < out.size(); at += 2 * 441) {
            if (at == out.size() / 2) BASS_MIDI_StreamEvent(s, 17, MIDI_EVENT_NOTE, 57);
            BASS_ChannelGetData(s, out.data() + at, 441 * 8 | BASS_DATA_FLOAT);
        }
    }
    double peak = 0, worst = 0;
    for (size_t i = 0; i < merged.size(); ++i) {
        peak = std::max(peak, double(std::fabs(merged[i])));
        worst = std::max(worst, double(std::fabs(merged[i] - split[i])));
    }
    EXPECT_GT(peak, 0.01);
    EXPECT_LT(worst, 1e-5 * peak);
    BASS_StreamFree(apart);
}

// The first bus of a stream that has been playing takes the channels apart from then on: what the
// channels were set to before (preset, drum kit, volume, pan, bend and its range, sends) still
// holds, so the stream and its bus sound as those of a stream that had the bus from the start.
// (Without internal effects, whose modulation runs on from each engine's own start.)
TEST_F(MidiStream, ABusMadeWhileTheStreamPlaysKeepsWhatTheChannelsHad) {
    HSOUNDFONT dry = BASS_MIDI_FontInit(TimGM6mb.c_str(), BASS_MIDI_FONT_NOFX);
    ASSERT_NE(dry, 0u);
    BASS_MIDI_FONTEX entry{dry, -1, -1, -1, 0, 0};
    HSTREAM apart = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, 44100);
    ASSERT_NE(apart, 0u);
    struct TSide {
        std::vector<float> Out = std::vector<float>(2 * 4410 * 2);
        double Bus = 0; // the reverb bus's energy
    } late, early;
    auto busTap = [](HSTREAM bus, TSide& side) {
        return BASS_ChannelSetDSP(
            bus,
            [](HDSP, DWORD, void* buffer, DWORD length, void* user) {
                auto* f = static_cast<float*>(buffer);
                for (DWORD i = 0; i < length / 4; ++i) static_cast<TSide*>(user)->Bus += double(f[i]) * f[i];
            },
            &side, 0);
    };
    ASSERT_NE(busTap(BASS_MIDI_StreamGetChannel(apart, DWORD(BASS_MIDI_CHAN_REVERB)), early), 0u);
    for (HSTREAM s : {Stream, apart}) {
        TSide& side = s == Stream ? late : early;
        BASS_MIDI_StreamSetFonts(s, &entry, 1 | BASS_MIDI_FONT_EX);
        std::vector<uint8_t> setUp = {0xC0, 40,   0xB0, 7,    80,   0xB0, 10,   20,   0xB0, 91,
                                      100,  0xB0, 101,  0,    0xB0, 100,  0,    0xB0, 6,    12,
                                      0xE0, 0,    0x50, 0xB1, 91,   90,   0xC1, 25};
        BASS_MIDI_StreamEvents(s, BASS_MIDI_EVENTS_RAW, setUp.data(), DWORD(setUp.size()));
        BASS_MIDI_StreamEvent(s, 1, MIDI_EVENT_DRUMS, 1);
        std::vector<float> block(2 * 441);
        BASS_ChannelGetData(s, block.data(), 441 * 8 | BASS_DATA_FLOAT);
        if (s == Stream) {
            ASSERT_NE(busTap(BASS_MIDI_StreamGetChannel(s, DWORD(BASS_MIDI_CHAN_REVERB)), late), 0u);
        }
        BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_NOTE, 60 | 100 << 8);
        BASS_MIDI_StreamEvent(s, 1, MIDI_EVENT_NOTE, 38 | 100 << 8);
        for (size_t at = 0; at < side.Out.size(); at += 2 * 441)
            BASS_ChannelGetData(s, side.Out.data() + at, 441 * 8 | BASS_DATA_FLOAT);
    }
    double peak = 0, worst = 0;
    for (size_t i = 0; i < late.Out.size(); ++i) {
        peak = std::max(peak, double(std::fabs(early.Out[i])));
        worst = std::max(worst, double(std::fabs(late.Out[i] - early.Out[i])));
    }
    EXPECT_GT(peak, 0.01);
    EXPECT_LT(worst, 1e-5 * peak);
    EXPECT_GT(early.Bus, 0.0);
    EXPECT_NEAR(late.Bus, early.Bus, 1e-5 * early.Bus);
    BASS_StreamFree(apart);
    BASS_MIDI_FontFree(dry);
}

// Only the groups of channels that have had a note are rendered and mixed: the first note of each
// of the 64 channels, merged or per channel, sounds in the block after it is sent.
TEST_F(MidiStream, EveryChannelsFirstNoteSoundsInTheNextBlock) {
    HSTREAM apart = BASS_MIDI_StreamCreate(64, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, 44100);
    ASSERT_NE(apart, 0u);
    ASSERT_NE(BASS_MIDI_StreamGetChannel(apart, DWORD(BASS_MIDI_CHAN_REVERB)), 0u);
    for (HSTREAM s : {Stream, apart}) {
        HSTREAM keep = Stream;
        Stream = s;
        for (DWORD ch = 0; ch < 64; ++ch) BASS_MIDI_StreamEvent(s, ch, MIDI_EVENT_CONTROL, 91); // dry only
        for (DWORD ch = 0; ch < 64; ++ch) {
            double before = Rms(10); // what is left of the previous channel's effects
            BASS_MIDI_StreamEvent(s, ch, MIDI_EVENT_NOTE, 60 | 110 << 8);
            EXPECT_GT(Rms(10), 1e-3 + 4 * before) << "channel " << ch << (s == apart ? " apart" : " merged");
            BASS_MIDI_StreamEvent(s, ch, MIDI_EVENT_CONTROL, 120); // all sound off
            Rms(50);
        }
        Stream = keep;
    }
    BASS_StreamFree(apart);
}

TEST_F(MidiStream, AttributesOfTheSynthesizer) {
    float v = -1;
    EXPECT_TRUE(BASS_ChannelSetAttribute(Stream, BASS_ATTRIB_MIDI_CPU, 55));
    EXPECT_TRUE(BASS_ChannelGetAttribute(Stream, BASS_ATTRIB_MIDI_CPU, &v));
    EXPECT_EQ(v, 55.0f);
    EXPECT_TRUE(BASS_ChannelSetAttribute(Stream, BASS_ATTRIB_MIDI_REVERB, 1.0f));
    BASS_MIDI_StreamEvent(Stream, 0, MIDI_EVENT_NOTE, 60 | 100 << 8);
    Rms(20);
    ASSERT_TRUE(BASS_ChannelGetAttribute(Stream, BASS_ATTRIB_MIDI_VOICES_ACTIVE, &v));
    EXPECT_GE(v, 1.0f);
    EXPECT_FALSE(BASS_ChannelSetAttribute(Stream, 0x12345, 1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    BASS_CHANNELINFO info;
    ASSERT_TRUE(BASS_ChannelGetInfo(Stream, &info));
    EXPECT_EQ(info.ctype, BASSCORE_CTYPE_MIDI);
    EXPECT_EQ(BASS_ChannelFlags(Stream, BASS_MIDI_ASYNC, BASS_MIDI_ASYNC) & BASS_MIDI_ASYNC, BASS_MIDI_ASYNC);
}

} // namespace
