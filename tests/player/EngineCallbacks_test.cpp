// The engine's callbacks without the sound libraries: the level measurement and the balance,
// the meters' pacing, the synthesizer's event filter and the plug-ins' time info.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <tuple>

#include "core/EngineCallbacks.h"
#include "core/ResetSysEx.h"
#include "platform/vst2/Vst2.h"
#include "platform/windows/MMTimer.h"
#include "platform/windows/Messages.h"
#include "playback/cmpOrvanel.h"
#include "playback/unitBassOutput.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/player/DisplayRecorder.h"

namespace {

TEST(EngineCallbacks, LevelsOfSixteenBitAndFloatBuffers) {
    std::vector<int16_t> silent(64, 0), full = {32767, -32768, -32768, 32767};
    EXPECT_EQ(MeasurePeaks16(silent.data(), uint32_t(silent.size() * 2), 0), (TLevels{0, 0}));
    EXPECT_EQ(MeasurePeaks16(full.data(), uint32_t(full.size() * 2), 0), (TLevels{100, 100}));
    std::vector<float> loud = {1.5f, -0.25f, -0.5f, 0.1f};
    EXPECT_EQ(MeasurePeaksFloat(loud.data(), uint32_t(loud.size() * 4), 0), (TLevels{150, 25}));
}

TEST(EngineCallbacks, TheBalanceAttenuatesOneSideInPlace) {
    std::vector<int16_t> samples = {1001, 1001, -3, -3};
    MeasurePeaks16(samples.data(), 8, 0.5f);
    EXPECT_EQ(samples, (std::vector<int16_t>{500, 1001, -2, -3})); // halves to the even neighbour
    MeasurePeaks16(samples.data(), 8, -0.5f);
    EXPECT_EQ(samples, (std::vector<int16_t>{500, 500, -2, -2}));
    std::vector<int16_t> kept = {1001, -7};
    MeasurePeaks16(kept.data(), 4, 0);
    EXPECT_EQ(kept, (std::vector<int16_t>{1001, -7}));
    std::vector<float> f = {1.0f, 1.0f};
    MeasurePeaksFloat(f.data(), 8, 0.25f);
    EXPECT_FLOAT_EQ(f[0], 0.75f);
    EXPECT_FLOAT_EQ(f[1], 1.0f);
}

// Level messages every 40 ms of output at either update period; the balance reaches the sound
// while the meters are off, and a VST instrument clears it.
TEST(EngineCallbacks, TheMetersArePacedAndTheBalanceWorksWithoutThem) {
    TDisplayRecorder window;
    const bool wasFloat = Use32bitFloat;
    const int32_t period = BassUpdatePeriod;
    Use32bitFloat = false;
    for (const auto& [update, calls, messages] : {std::tuple{5, 16, 2}, std::tuple{10, 16, 4}}) {
        BassUpdatePeriod = update;
        LevelCallCount = 0;
        VuMetersOn = true;
        std::vector<int16_t> block = {16384, 0, 0, 0};
        for (int i = 0; i < calls; ++i) RecordDspProc(0, 0, block.data(), 8, nullptr);
        const std::vector<TMessage> sent = window.Take();
        ASSERT_EQ(int(sent.size()), messages) << update;
        EXPECT_EQ(sent[0].Msg, WM_VU_LEVELS);
        EXPECT_EQ(sent[0].WParam, 999u);
        EXPECT_EQ(sent[0].LParam, LPARAM(50) << 16);
    }
    VuMetersOn = false;
    UseSysExVol = true;
    SysExBalance = 0.5f;
    std::vector<int16_t> block = {1000, 1000};
    RecordDspProc(0, 0, block.data(), 4, nullptr);
    EXPECT_EQ(block[0], 500);
    EXPECT_TRUE(window.Take().empty());
    VSTiActive = true;
    VuMetersOn = true;
    RecordDspProc(0, 0, block.data(), 4, nullptr);
    EXPECT_EQ(SysExBalance, 0.0f);
    EXPECT_EQ(block[0], 500);
    VSTiActive = false;
    UseSysExVol = false;
    Use32bitFloat = wasFloat;
    BassUpdatePeriod = period;
}

// A level message waits for the window's next wake-up, and the rendering itself wakes the window
// once it has waited a display frame, so the meters keep moving while no song plays.
TEST(EngineCallbacks, ALevelMessageWakesTheWindowWithinADisplayFrame) {
    TVirtualMMTimerScope clock;
    TDisplayRecorder window;
    int wakes = 0;
    window.Receiver.SetWakeUp([&] { ++wakes; });
    const int32_t period = BassUpdatePeriod;
    BassUpdatePeriod = 10;
    LevelCallCount = 0;
    VuMetersOn = true;
    std::vector<int16_t> block = {16384, 0};
    auto render = [&] { std::thread([&] { RecordDspProc(0, 0, block.data(), 4, nullptr); }).join(); };
    render(); // the level message
    clock.Timer().Advance(TOrvanel::DisplayFrameMs - 1);
    render();
    EXPECT_EQ(wakes, 0);
    clock.Timer().Advance(1);
    render();
    EXPECT_EQ(wakes, 1);
    render();
    EXPECT_EQ(wakes, 1) << "woken once";
    ASSERT_EQ(window.Take().size(), 1u);
    BassUpdatePeriod = period;
}

TEST(EngineCallbacks, TheFilterTamesVibratoAndHearsSystemResets) {
    TDisplayRecorder window;
    struct {
        DWORD Event, Param;
        int32_t ResetType;
        DWORD After;
    } rows[] = {{MIDI_EVENT_VIBRATO_DEPTH, 100, 2, 80}, {MIDI_EVENT_VIBRATO_DEPTH, 70, 2, 64},
                {MIDI_EVENT_VIBRATO_RATE, 20, 2, 0},    {MIDI_EVENT_VIBRATO_RATE, 64, 3, 40},
                {MIDI_EVENT_VIBRATO_RATE, 20, 1, 20},   {MIDI_EVENT_DRUMS, 1, 2, 1}};
    for (const auto& r : rows) {
        ResetType = r.ResetType;
        BASS_MIDI_EVENT e{r.Event, r.Param, 0, 0, 0};
        EXPECT_TRUE(BassMidiEventFilter(0, 0, &e, FALSE, nullptr));
        EXPECT_EQ(e.param, r.After) << r.Event << " " << r.Param;
    }
    ResetType = rtGS;
    BASS_MIDI_EVENT gm{MIDI_EVENT_SYSTEM, 1, 0, 0, 0}, gs{MIDI_EVENT_SYSTEM, 3, 0, 0, 0};
    BassMidiEventFilter(0, 0, &gm, FALSE, nullptr);
    EXPECT_TRUE(window.Take().empty());
    BassMidiEventFilter(0, 0, &gs, FALSE, nullptr);
    const std::vector<TMessage> sent = window.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Msg, WM_ENGINE_SYSTEM_RESET);
    EXPECT_EQ(sent[0].WParam, 7u);
}

TEST(EngineCallbacks, TimeInfoFollowsTheTickAndEveryPluginHearsATransportChange) {
    TOrvanel seq;
    CallbackSequencer = &seq;
    seq.Published.PPQN = 96;
    seq.Published.Tick = 96 * 5;
    seq.Published.TimeMs = 1800; // after a tempo change: 5 quarters are not 2500 ms
    seq.Published.MsPerQuarter = 250;
    seq.Published.Numerator = 3;
    seq.Published.DenominatorPower = 3;
    seq.TempoPercent = 1.3;
    vst2::VstTimeInfo t{};
    t.sampleRate = 44100;
    EXPECT_EQ(VstTimeInfoProc(1, 7, 0, 0, &t), 0u);
    EXPECT_EQ(t.tempo, 0.0);
    TransportChanged = true;
    ASSERT_EQ(VstTimeInfoProc(1, 8, 0, 0, &t), 1u);
    EXPECT_DOUBLE_EQ(t.barStartPos, 5.0);
    EXPECT_DOUBLE_EQ(t.samplePos, 44100 * 1.8);
    EXPECT_NEAR(t.tempo, std::round(TempoToBPM(250, 3) * 130) / 100, 1e-9);
    EXPECT_EQ(t.timeSigNumerator, 3);
    EXPECT_EQ(t.timeSigDenominator, 8);
    EXPECT_TRUE(t.flags & vst2::kVstBarsValid);
    EXPECT_FALSE(t.flags & vst2::kVstTransportPlaying);
    EXPECT_TRUE(t.flags & vst2::kVstTransportChanged);
    // The instrument asked first; the effects hear of the change too, each once.
    vst2::VstTimeInfo effect{};
    VstTimeInfoProc(2, 8, 0, 0, &effect);
    EXPECT_TRUE(effect.flags & vst2::kVstTransportChanged);
    VstTimeInfoProc(1, 8, 0, 0, &t);
    VstTimeInfoProc(2, 8, 0, 0, &effect);
    EXPECT_FALSE(t.flags & vst2::kVstTransportChanged);
    EXPECT_FALSE(effect.flags & vst2::kVstTransportChanged);
    TransportChanged = true;
    VstTimeInfoProc(2, 8, 0, 0, &effect);
    VstTimeInfoProc(1, 8, 0, 0, &t);
    EXPECT_TRUE(effect.flags & vst2::kVstTransportChanged);
    EXPECT_TRUE(t.flags & vst2::kVstTransportChanged);
    CallbackSequencer = nullptr;
}

// Every rebuild of the instrument stream or an effect brings a new handle: long after the first
// 32 are gone, a new plug-in still hears starts and stops.
TEST(EngineCallbacks, PluginsOfLaterHandlesStillHearTheTransport) {
    TOrvanel seq;
    CallbackSequencer = &seq;
    vst2::VstTimeInfo t{};
    t.sampleRate = 44100;
    auto changed = [&](DWORD handle) {
        VstTimeInfoProc(handle, 8, 0, 0, &t);
        return (t.flags & vst2::kVstTransportChanged) != 0;
    };
    for (DWORD handle = 100; handle < 200; ++handle) {
        changed(handle); // met at its first block
        EXPECT_FALSE(changed(handle)) << handle;
        TransportChanged = true;
        EXPECT_TRUE(changed(handle)) << handle;
        EXPECT_TRUE(changed(7)) << "a plug-in that stays, at handle " << handle;
        EXPECT_FALSE(changed(handle)) << handle;
    }
    CallbackSequencer = nullptr;
}

} // namespace
