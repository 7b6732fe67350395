// The position arithmetic of TMidiPosition: the tempo map is read from track 0 only, walking
// forward from a cursor; any move backwards starts again from the beginning.
#include <algorithm>
#include <climits>
#include <cmath>
#include <tuple>

#include "playback/cmpMidiIterator.h"

std::atomic<int32_t> LastBar{0};

namespace {

// Halves to the even neighbour (the default rounding mode), clamped to the 32-bit range so
// that a crafted song far beyond any real length cannot overflow a tick.
int64_t RoundClamped(double x) {
    if (!(x == x))
        return 0;
    x = std::nearbyint(x);
    if (x > double(INT32_MAX))
        return INT32_MAX;
    if (x < double(INT32_MIN))
        return INT32_MIN;
    return static_cast<int64_t>(x);
}

int32_t Clamp32(int64_t x) { return static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)); }

// Ticks per beat for a denominator power, or 0 when the power leaves no whole tick.
int32_t TicksPerBeatFor(int32_t ppqn, int32_t power) {
    if (power >= 2)
        return power - 2 >= 31 ? 0 : ppqn >> (power - 2);
    return ppqn << (2 - power);
}

const uint8_t* MetaBlock(const TMidiEventData& e, uint8_t type, int minLen) {
    if (e.Event.Status != 0xFF || e.Len < minLen)
        return nullptr;
    const uint8_t* block = e.Event.Data();
    return block != nullptr && block[0] == type ? block : nullptr;
}

} // namespace

bool IsTempoEvent(const TMidiEventData& e, double& msPerQuarter) {
    // A truncated tempo meta has fewer than three data bytes: not a tempo.
    const uint8_t* b = MetaBlock(e, 0x51, 4);
    if (b == nullptr)
        return false;
    uint32_t us = uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    if (us == 0) // a tempo of 0 would stop time and divide by zero: keep the one in force
        return false;
    msPerQuarter = us * 0.001;
    return true;
}

bool IsTimeSignatureEvent(const TMidiEventData& e, int& numerator, int& denominatorPower) {
    const uint8_t* b = MetaBlock(e, 0x58, 3);
    if (b == nullptr)
        return false;
    numerator = b[1];
    denominatorPower = b[2];
    return true;
}

TMidiPosition::TMidiPosition() { Reset(); }

TMidiTrackStream* TMidiPosition::TempoTrack() const { return MidiData ? MidiData->GetTrack(0) : nullptr; }

void TMidiPosition::Reset() {
    // A division of 0 (possible in a crafted header) would divide by zero everywhere.
    PPQN = MidiData ? std::max(1, MidiData->PPQN()) : 180;
    Tick = 0;
    Time = 0;
    TempoTick = 0;
    TempoTime = 0;
    BarStartTick = 0;
    BarBase = 0;
    Bar = 0;
    Beat = 0;
    BeatTick = 0;
    TempoCursor = 0;
    MsPerQuarter = 500;
    DenominatorPower = 2;
    Numerator = 4;
    UpdateMeter();
}

void TMidiPosition::UpdateMeter() {
    TicksPerBeat = TicksPerBeatFor(PPQN, DenominatorPower);
    TicksPerBar = TicksPerBeat * Numerator;
}

void TMidiPosition::SetBarFields(int64_t rel) {
    rel = std::clamp<int64_t>(rel, 0, int64_t(INT32_MAX) - BarStartTick);
    Tick = static_cast<int32_t>(BarStartTick + rel);
    uint32_t beats = uint32_t(rel) / uint32_t(TicksPerBeat);
    BeatTick = static_cast<int32_t>(uint32_t(rel) % uint32_t(TicksPerBeat));
    Bar = Clamp32(int64_t(BarBase) + beats / uint32_t(Numerator));
    Beat = static_cast<int32_t>(beats % uint32_t(Numerator));
}

void TMidiPosition::PassTempo(const TMidiEventData& e) {
    double ms = 0;
    if (!IsTempoEvent(e, ms))
        return;
    TempoTime += (double(e.Time) - TempoTick) * MsPerQuarter / PPQN;
    TempoTick = Clamp32(e.Time);
    MsPerQuarter = ms;
}

void TMidiPosition::PassTimeSignature(const TMidiEventData& e) {
    int numerator = 0, power = 0;
    if (!IsTimeSignatureEvent(e, numerator, power))
        return;
    // A numerator of 0 or a denominator that leaves no tick per beat would divide by zero:
    // the meter in force stays.
    if (numerator == 0 || TicksPerBeatFor(PPQN, power) == 0)
        return;
    int64_t span = std::max<int64_t>(0, int64_t(e.Time) - BarStartTick);
    int64_t bars = span / TicksPerBar + (span % TicksPerBar != 0 ? 1 : 0);
    BarBase = Clamp32(BarBase + bars);
    BarStartTick = Clamp32(e.Time);
    Numerator = numerator;
    DenominatorPower = power;
    UpdateMeter();
}

void TMidiPosition::UpdateTimeFromTick() {
    Time = double(RoundClamped(TempoTime + (double(Tick) - TempoTick) * MsPerQuarter / PPQN));
}

void TMidiPosition::MoveToTick(int32_t target) {
    if (target < Tick)
        Reset();
    if (int64_t(target) - BarStartTick < 0)
        return;
    if (TMidiTrackStream* t = TempoTrack()) {
        PMidiEventData ev = t->Events();
        while (TempoCursor < t->Count && int64_t(ev[TempoCursor].Time) <= target) {
            const TMidiEventData& e = ev[TempoCursor++];
            PassTempo(e);
            PassTimeSignature(e);
        }
    }
    SetBarFields(int64_t(target) - BarStartTick);
    UpdateTimeFromTick();
}

int64_t TMidiPosition::TicksAfterTempo() const { return RoundClamped((Time - TempoTime) * PPQN / MsPerQuarter); }

void TMidiPosition::MoveToTime(double ms) {
    if (ms < Time)
        Reset();
    Time = ms;
    int64_t rel = TicksAfterTempo();
    TMidiTrackStream* t = TempoTrack();
    if (MidiData == nullptr)
        return;
    if (t) {
        PMidiEventData ev = t->Events();
        while (TempoCursor < t->Count && int64_t(ev[TempoCursor].Time) <= TempoTick + rel) {
            const TMidiEventData& e = ev[TempoCursor++];
            double tempo = 0;
            if (IsTempoEvent(e, tempo)) {
                PassTempo(e);
                rel = TicksAfterTempo();
            } else {
                PassTimeSignature(e);
            }
        }
    }
    SetBarFields(TempoTick + rel - BarStartTick);
}

void TMidiPosition::SetMidiData(TMidiData* data) {
    if (data == MidiData)
        return;
    MidiData = data;
    int32_t tick = Tick;
    Reset();
    SetPosition(tick);
}

void TMidiPosition::SetPosition(int32_t tick) {
    MoveToTick(tick);
    Advancing = false;
    DoEvents();
}

void TMidiPosition::SetTime(double ms) {
    MoveToTime(ms);
    DoEvents();
    if (Bar != LastBar) {
        SongPositionMs = ms;
        LastBar = Bar;
    }
}

void TMidiPosition::SetBarBeatTick(int32_t bar, int32_t beat, int32_t tick) {
    if (std::tie(bar, beat, tick) < std::tie(Bar, Beat, BeatTick))
        Reset();
    auto relFor = [&] {
        return (int64_t(bar) - BarBase) * TicksPerBar + int64_t(beat) * TicksPerBeat + tick;
    };
    int64_t rel = relFor();
    if (rel < 0)
        return;
    if (TMidiTrackStream* t = TempoTrack()) {
        PMidiEventData ev = t->Events();
        while (TempoCursor < t->Count && int64_t(ev[TempoCursor].Time) <= BarStartTick + rel) {
            const TMidiEventData& e = ev[TempoCursor++];
            int numerator = 0, power = 0;
            if (IsTimeSignatureEvent(e, numerator, power)) {
                PassTimeSignature(e);
                // A meter change inside the wanted bar starts a new bar after it: stop there.
                rel = std::max<int64_t>(0, relFor());
            } else {
                PassTempo(e);
            }
        }
    }
    SetBarFields(rel);
    UpdateTimeFromTick();
    DoEvents();
}

void TMidiPosition::GotoEnd() {
    int64_t end = 0;
    if (MidiData) {
        for (int i = 0; i < MidiData->GetTrackCount(); ++i) {
            TMidiTrackStream* t = MidiData->GetTrack(i);
            if (t == nullptr || t->Count < 1)
                continue;
            const TMidiEventData* last = t->GetEvent(t->Count - 1);
            if (IgnoreEndofTrack && t->Count >= 2 && last->Event.Status == 0xFF && last->Len > 0 &&
                last->Event.Data()[0] == 0x2F)
                last = t->GetEvent(t->Count - 2);
            end = std::max<int64_t>(end, last->Time);
        }
    }
    SetPosition(Clamp32(end));
}

int32_t TMidiPosition::GetFirstNotePosition() const {
    int64_t first = -1;
    if (MidiData) {
        for (int i = 0; i < MidiData->GetTrackCount(); ++i) {
            TMidiTrackStream* t = MidiData->GetTrack(i);
            if (t == nullptr)
                continue;
            for (int j = 0; j + 1 < t->Count; ++j) {
                const TMidiEventData* e = t->GetEvent(j);
                if ((e->Event.Status & 0xF0) == 0x90) {
                    if (first < 0 || e->Time < first)
                        first = e->Time;
                    break;
                }
            }
        }
    }
    if (first < 0)
        return 0;
    return Clamp32(std::max<int64_t>(0, first - PPQN));
}

void TMidiPosition::ResetToStart() {
    MoveToTick(1);
    MoveToTick(0);
}

void TMidiPosition::SetRecordingTime(double ms) {
    Time = ms;
    Tick = Clamp32(BarStartTick + RoundClamped((ms - TempoTime) * PPQN / MsPerQuarter));
}

void TMidiPosition::Assign(const TMidiPosition& source) {
    MidiData = source.MidiData;
    Tick = source.Tick;
    Time = source.Time;
    PPQN = source.PPQN;
    MsPerQuarter = source.MsPerQuarter;
    TempoTick = source.TempoTick;
    TempoTime = source.TempoTime;
    DenominatorPower = source.DenominatorPower;
    Numerator = source.Numerator;
    BarStartTick = source.BarStartTick;
    BarBase = source.BarBase;
    TicksPerBar = source.TicksPerBar;
    TicksPerBeat = source.TicksPerBeat;
    Bar = source.Bar;
    Beat = source.Beat;
    BeatTick = source.BeatTick;
    TempoCursor = source.TempoCursor;
}

// ---- TMidiIterator ------------------------------------------------------------------------------

TMidiIterator::TMidiIterator(TOrvanel* owner) : Owner(owner) { Reset(); }

void TMidiIterator::Reset() {
    TMidiPosition::Reset();
    AllEnded = true;
}

void TMidiIterator::DoEvents() {}

void TMidiIterator::SetTrackOutputs(TTrackOutputs* outputs) { TrackOutputs = outputs; }

void TMidiIterator::Advance(double ms) {
    Advancing = true;
    SetTime(Time + ms);
    Advancing = false;
}
