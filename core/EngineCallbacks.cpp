#include "core/EngineCallbacks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "core/RecordingState.h"
#include "core/ResetSysEx.h"
#include "platform/vst2/Vst2.h"
#include "platform/windows/Messages.h"
#include "playback/Dynamic_Bass.h"
#include "playback/cmpOrvanel.h"
#include "playback/unitBassOutput.h"
#include "sequence/unitMidiGlobals.h"

namespace {

constexpr auto Relaxed = std::memory_order_relaxed;
constexpr DWORD VstActionGetTime = 8;

// The transport's starts and stops as a count: each plug-in keeps the count it last saw, so
// every one of them hears of a change, not only the first that asks. Handles are never reused
// and a freed plug-in asks no more: a new one takes the slot asked for longest ago, since live
// plug-ins ask every block and are far fewer than the slots.
std::atomic<uint32_t> TransportGeneration{0};
std::atomic<uint64_t> Asks{0};
struct TSeenSlot {
    std::atomic<DWORD> Handle{0};
    std::atomic<uint32_t> Seen{0};
    std::atomic<uint64_t> LastAsked{0};
};
std::array<TSeenSlot, 32> SeenSlots;

// True when the plug-in has not seen the latest change yet.
bool TransportChangedFor(DWORD plugin) {
    if (TransportChanged.exchange(false)) TransportGeneration.fetch_add(1, Relaxed);
    const uint32_t now = TransportGeneration.load(Relaxed);
    const uint64_t ask = Asks.fetch_add(1, Relaxed) + 1;
    for (TSeenSlot& slot : SeenSlots)
        if (slot.Handle.load(Relaxed) == plugin) {
            slot.LastAsked.store(ask, Relaxed);
            return slot.Seen.exchange(now, Relaxed) != now;
        }
    for (int tries = 0; tries < 4; ++tries) {
        TSeenSlot* oldest = &SeenSlots[0];
        for (TSeenSlot& slot : SeenSlots)
            if (slot.LastAsked.load(Relaxed) < oldest->LastAsked.load(Relaxed)) oldest = &slot;
        DWORD h = oldest->Handle.load(Relaxed);
        if (h != plugin && oldest->Handle.compare_exchange_strong(h, plugin)) {
            oldest->Seen.store(now, Relaxed);
            oldest->LastAsked.store(ask, Relaxed);
            return true; // a new plug-in learns the state it meets
        }
    }
    return false; // lost every race for a slot: it asks again next block
}

template <typename T> void Attenuate(T& left, T& right, float balance, bool rounded) {
    auto scale = [rounded](T sample, float factor) {
        const float v = float(sample) * factor;
        return rounded ? T(std::nearbyint(v)) : T(v);
    };
    if (balance > 0) left = scale(left, 1 - balance);
    if (balance < 0) right = scale(right, 1 + balance);
}

} // namespace

TLevels PeakToPercent(uint32_t leftPeak, uint32_t rightPeak) {
    return {int32_t((leftPeak * 100) >> 15), int32_t((rightPeak * 100) >> 15)};
}

TLevels MeasurePeaks16(int16_t* buffer, uint32_t lengthBytes, float balance) {
    uint32_t left = 0, right = 0;
    for (uint32_t i = 0; i + 1 < lengthBytes / 2; i += 2) {
        Attenuate(buffer[i], buffer[i + 1], balance, true);
        left = std::max(left, uint32_t(std::abs(int32_t(buffer[i]))));
        right = std::max(right, uint32_t(std::abs(int32_t(buffer[i + 1]))));
    }
    return PeakToPercent(left + 1, right + 1);
}

TLevels MeasurePeaksFloat(float* buffer, uint32_t lengthBytes, float balance) {
    float left = 0, right = 0;
    for (uint32_t i = 0; i + 1 < lengthBytes / 4; i += 2) {
        Attenuate(buffer[i], buffer[i + 1], balance, false);
        left = std::max(left, std::fabs(buffer[i]));
        right = std::max(right, std::fabs(buffer[i + 1]));
    }
    return {int32_t(left * 100), int32_t(right * 100)};
}

void RecordDspProc(HDSP, DWORD channel, void* buffer, DWORD length, void*) {
    if (RouterVSTiLoaded) return; // the sound card's capture records and meters then
    const bool instrument = VSTiActive;
    if (!instrument) {
        float voices = 0;
        if (BassLibHandle && BASS_ChannelGetAttribute(channel, BASS_ATTRIB_MIDI_VOICES_ACTIVE, &voices)) {
            ActiveVoices.store(voices, Relaxed);
            if (voices > MaxActiveVoices.load(Relaxed)) MaxActiveVoices.store(voices, Relaxed);
        }
    }
    // Every 10 ms the bars decay and every 40 ms a level message goes, at either update period.
    const uint32_t barMask = BassUpdatePeriod == 10 ? 0 : 1, levelMask = BassUpdatePeriod == 10 ? 3 : 7;
    const uint32_t count = LevelCallCount.load(Relaxed);
    if ((count & barMask) == 0 && ChannelBarsShown.load(Relaxed) && SpectMode.load(Relaxed) == 3)
        for (size_t ch = 0; ch < 16; ++ch) {
            const uint8_t v = ChannelVelocity[ch].load(Relaxed);
            if (v > (ChannelNoteCount[ch].load(Relaxed) != 0 ? 15 : 1))
                ChannelVelocity[ch].store(v - 1, Relaxed);
        }
    TLevels levels;
    const bool meters = VuMetersOn.load(Relaxed);
    if (meters || (UseSysExVol && !instrument && SysExBalance.load(Relaxed) != 0)) {
        if (instrument) SysExBalance.store(0, Relaxed);
        const float balance = SysExBalance.load(Relaxed);
        levels = Use32bitFloat ? MeasurePeaksFloat(static_cast<float*>(buffer), length, balance)
                               : MeasurePeaks16(static_cast<int16_t*>(buffer), length, balance);
    }
    if (meters) {
        const int32_t left = std::max(LevelPeakLeft.load(Relaxed), levels.Left),
                      right = std::max(LevelPeakRight.load(Relaxed), levels.Right);
        LevelPeakLeft.store(left, Relaxed);
        LevelPeakRight.store(right, Relaxed);
        const HWND window = MainWindowHandle.load();
        if ((count & levelMask) == 0) {
            // A display message: it waits for the window's next wake-up, at most a display frame.
            PostQuietMessage(window, WM_VU_LEVELS, 999, LPARAM(left) << 16 | LPARAM(right & 0xFFFF),
                             TOrvanel::DisplayFrameMs);
            LevelPeakLeft.store(0, Relaxed);
            LevelPeakRight.store(0, Relaxed);
        }
        // Also while the sequencer's timer, which looks after the frame too, does not run.
        WakeQuietMessages(window, TOrvanel::DisplayFrameMs);
    }
    LevelCallCount.store(count + 1, Relaxed);
    CurrentRecording.RecordEngineBlock(buffer, length, Use32bitFloat);
}

BOOL BassMidiEventFilter(HSTREAM handle, int, BASS_MIDI_EVENT* event, BOOL, void*) {
    switch (event->event) {
    case MIDI_EVENT_VIBRATO_DEPTH:
        event->param = std::max<DWORD>(64, DWORD(std::lround(event->param * 0.8)));
        break;
    case MIDI_EVENT_VIBRATO_RATE:
        if (ResetType.load(Relaxed) > 1) event->param = event->param > 24 ? event->param - 24 : 0;
        break;
    case MIDI_EVENT_SYSTEM:
        if (event->param > 1) PostMessage(MainWindowHandle.load(), WM_ENGINE_SYSTEM_RESET, 7, 7);
        if (BassLibHandle) BASS_ChannelSetAttribute(handle, BASS_ATTRIB_MIDI_REVERB, 1.0f);
        break;
    default:
        break;
    }
    return TRUE;
}

DWORD VstTimeInfoProc(DWORD vstHandle, DWORD action, intptr_t, intptr_t, void* data) {
    TOrvanel* seq = CallbackSequencer.load();
    if (action != VstActionGetTime || !data || !seq) return 0;
    auto& t = *static_cast<vst2::VstTimeInfo*>(data);
    const TPublishedTransport& p = seq->Published;
    const double bpm = TempoToBPM(p.MsPerQuarter.load(Relaxed), p.DenominatorPower.load(Relaxed));
    t.tempo = std::nearbyint(bpm * seq->TempoPercent.load(Relaxed) * 100) * 0.01;
    t.samplePos = t.sampleRate * std::nearbyint(p.TimeMs.load(Relaxed)) * 0.001;
    if (seq->Play()) {
        t.flags |= vst2::kVstTransportPlaying;
    } else {
        t.flags &= ~vst2::kVstTransportPlaying;
        if (t.samplePos == 0) SongPositionMs = 0;
    }
    // From the tick, so that a tempo change on the way does not shift it.
    t.flags |= vst2::kVstBarsValid;
    const int32_t ppqn = p.PPQN.load(Relaxed);
    t.barStartPos = ppqn > 0 ? double(p.Tick.load(Relaxed)) / ppqn : 0;
    t.timeSigNumerator = p.Numerator.load(Relaxed);
    const int32_t power = p.DenominatorPower.load(Relaxed);
    t.timeSigDenominator = power >= 0 && power < 31 ? 1 << power : 0;
    if (TransportChangedFor(vstHandle))
        t.flags |= vst2::kVstTransportChanged;
    else
        t.flags &= ~vst2::kVstTransportChanged;
    return 1;
}
