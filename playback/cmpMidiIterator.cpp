// The position arithmetic of TMidiPosition: the tempo map is read from track 0 only, walking
// forward from a cursor; any move backwards starts again from the beginning.
#include <algorithm>
#include <climits>
#include <cmath>
#include <tuple>

#include "playback/cmpMidiIterator.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "playback/ChannelFilter.h"
#include "playback/cmpOrvanel.h"
#include "playback/cmpTrackOutputs.h"

std::atomic<int32_t> LastBar{0};

namespace {

// Halves to the even neighbour (the default rounding mode), clamped to the 32-bit range so
// that a crafted song far beyond any real length cannot overflow a tick.
int64_t RoundClamped(double x) {
    if (!(x == x)) return 0;
    x = std::nearbyint(x);
    if (x > double(INT32_MAX)) return INT32_MAX;
    if (x < double(INT32_MIN)) return INT32_MIN;
    return static_cast<int64_t>(x);
}

int32_t Clamp32(int64_t x) {
    return static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
}

// Ticks per beat for a denominator power, or 0 when the power leaves no whole tick.
int32_t TicksPerBeatFor(int32_t ppqn, int32_t power) {
    if (power >= 2) return power - 2 >= 31 ? 0 : ppqn >> (power - 2);
    return ppqn << (2 - power);
}

const uint8_t* MetaBlock(const TMidiEventData& e, uint8_t type, int minLen) {
    if (e.Event.Status != 0xFF || e.Len < minLen) return nullptr;
    const uint8_t* block = e.Event.Data();
    return block != nullptr && block[0] == type ? block : nullptr;
}

} // namespace

bool IsTempoEvent(const TMidiEventData& e, double& msPerQuarter) {
    // A truncated tempo meta has fewer than three data bytes: not a tempo.
    const uint8_t* b = MetaBlock(e, 0x51, 4);
    if (b == nullptr) return false;
    uint32_t us = uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    if (us == 0) // a tempo of 0 would stop time and divide by zero: keep the one in force
        return false;
    msPerQuarter = us * 0.001;
    return true;
}

bool IsTimeSignatureEvent(const TMidiEventData& e, int& numerator, int& denominatorPower) {
    const uint8_t* b = MetaBlock(e, 0x58, 3);
    if (b == nullptr) return false;
    numerator = b[1];
    denominatorPower = b[2];
    return true;
}

TMidiPosition::TMidiPosition() {
    Reset();
}

TMidiTrackStream* TMidiPosition::TempoTrack() const {
    return MidiData ? MidiData->GetTrack(0) : nullptr;
}

void TMidiPosition::Reset() {
    ++Moves;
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
    if (!IsTempoEvent(e, ms)) return;
    TempoTime += (double(e.Time) - TempoTick) * MsPerQuarter / PPQN;
    TempoTick = Clamp32(e.Time);
    MsPerQuarter = ms;
}

void TMidiPosition::PassTimeSignature(const TMidiEventData& e) {
    int numerator = 0, power = 0;
    if (!IsTimeSignatureEvent(e, numerator, power)) return;
    // A numerator of 0 or a denominator that leaves no tick per beat would divide by zero:
    // the meter in force stays.
    if (numerator == 0 || TicksPerBeatFor(PPQN, power) == 0) return;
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
    ++Moves;
    if (target < Tick) Reset();
    if (int64_t(target) - BarStartTick < 0) return;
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

int64_t TMidiPosition::TicksAfterTempo() const {
    return RoundClamped((Time - TempoTime) * PPQN / MsPerQuarter);
}

void TMidiPosition::MoveToTime(double ms) {
    ++Moves;
    if (ms < Time) Reset();
    Time = ms;
    int64_t rel = TicksAfterTempo();
    TMidiTrackStream* t = TempoTrack();
    if (MidiData == nullptr) return;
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
    if (data == MidiData) return;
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
    ++Moves;
    if (std::tie(bar, beat, tick) < std::tie(Bar, Beat, BeatTick)) Reset();
    auto relFor = [&] {
        return (int64_t(bar) - BarBase) * TicksPerBar + int64_t(beat) * TicksPerBeat + tick;
    };
    int64_t rel = relFor();
    if (rel < 0) return;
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
            if (t == nullptr || t->Count < 1) continue;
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
            if (t == nullptr) continue;
            for (int j = 0; j + 1 < t->Count; ++j) {
                const TMidiEventData* e = t->GetEvent(j);
                if ((e->Event.Status & 0xF0) == 0x90) {
                    if (first < 0 || e->Time < first) first = e->Time;
                    break;
                }
            }
        }
    }
    if (first < 0) return 0;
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

// ---- TMidiIterator: the event dispatcher ---------------------------------------------------------

namespace {

// The MIDI-clock count last sent.
int32_t LastClockCount = 0;

bool IsNoteOff(const uint8_t* msg) {
    return (msg[0] & 0xF0) == 0x80 || ((msg[0] & 0xF0) == 0x90 && msg[2] == 0);
}
bool IsNote(uint8_t status) { // 8x or 9x
    return (status & 0xE0) == 0x80;
}

bool MetaText(const TMidiEventData& e, const char* text) {
    size_t n = std::strlen(text);
    return e.Len == n + 1 && std::memcmp(e.Event.Data() + 1, text, n) == 0;
}

} // namespace

struct TMidiIterator::TDispatch {
    TOrvanel& Seq;
    std::shared_lock<std::shared_mutex>& OutputsLock;
    uint32_t OutputsGeneration;
    int64_t Time = 0; // of the event
    uint8_t Port = 0; // the track's MIDI port
};

TMidiIterator::TMidiIterator(TOrvanel* owner) : Owner(owner) {
    Reset();
}

void TMidiIterator::Reset() {
    TMidiPosition::Reset();
    AllEnded = true;
    DispatchedTick = 0;
    NextDue.Valid = false;
    if (TrackOutputs == nullptr) return;
    std::shared_lock lock(TrackOutputs->Lock);
    TrackOutputs->ResetNextIndexes();
    for (int i = 0; i < TrackOutputs->GetOutputCount(); ++i) {
        TTrackOutput* out = TrackOutputs->GetOutput(i);
        if (out->Track && out->Track->Count > 0) {
            AllEnded = false;
            break;
        }
    }
}

void TMidiIterator::SetTrackOutputs(TTrackOutputs* outputs) {
    TrackOutputs = outputs;
    ++Moves;
    NextDue.Valid = false;
    if (outputs) {
        std::shared_lock lock(outputs->Lock);
        SeenGeneration = outputs->Generation;
        outputs->ResetNextIndexes();
    }
}

// Outputs rebuilt while the clock runs (the reset command) would start at the song's first event
// and replay every note up to here in one step: they start where the old ones stood instead. A
// seek or start from stopped keeps them at the first event, so that it sends the song's state again.
void TMidiIterator::PlaceRebuiltOutputs() {
    const uint32_t generation = TrackOutputs->Generation;
    if (generation == SeenGeneration) return;
    SeenGeneration = generation;
    NextDue.Valid = false;
    if (!Advancing) return;
    for (int i = 0; i < TrackOutputs->GetOutputCount(); ++i) {
        TTrackOutput& output = *TrackOutputs->GetOutput(i);
        if (output.Track == nullptr) continue;
        PMidiEventData events = output.Track->Events();
        auto first =
            std::lower_bound(events, events + output.Track->Count, DispatchedTick,
                             [](const TMidiEventData& e, int64_t tick) { return int64_t(e.Time) < tick; });
        output.NextIndex = static_cast<int32_t>(first - events);
    }
}

void TMidiIterator::Advance(double ms) {
    Advancing = true;
    SetTime(Time + ms);
    Advancing = false;
}

// Waits on the main window. The timer's step lets go of the clock meanwhile, so that the main
// window can seek, and gives up at once when a seek or stop is pending; a seek keeps the clock
// (the main window runs its handlers directly on the seeking thread). False when the position or
// the outputs changed meanwhile, or a mover came: the caller's view is stale and the call must
// end at once (whoever moved the position has dispatched from there).
bool TMidiIterator::WaitOnMainWindow(TDispatch& d, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMs,
                                     LRESULT* result, TMessageData data) {
    HWND window = MainWindowHandle;
    if (result) *result = 0;
    if (!IsWindow(window)) return true;
    const bool advancing = Advancing;
    TSendCancel* cancel = advancing ? &d.Seq.MoveCancel : nullptr;
    const uint32_t moves = Moves, movers = d.Seq.MoveCount;
    if (cancel && cancel->Raised()) return false;
    d.OutputsLock.unlock();
    bool released = advancing && d.Seq.ReleaseClockForWait();
    LRESULT ok = SendMessageTimeout(window, msg, wParam, lParam, SMTO_NORMAL, timeoutMs, result,
                                    std::move(data), cancel);
    if (!ok && result) *result = 0;
    if (released) d.Seq.ReacquireClock();
    d.OutputsLock.lock();
    Advancing = advancing;
    return Moves == moves && (!advancing || d.Seq.MoveCount == movers) && TrackOutputs &&
           TrackOutputs->Generation == d.OutputsGeneration;
}

// Sends a channel message through the track's port and keeps the channel state and the
// displays informed. False when the message was not sent.
bool TMidiIterator::SendChannelMessage(TDispatch& d, TTrackOutput& output, uint8_t* msg, bool sendNotes) {
    TOrvanel& seq = d.Seq;
    uint8_t kind = msg[0] & 0xF0, ch = msg[0] & 0x0F;
    if (!sendNotes && IsNote(msg[0])) return false;
    if (kind == 0xC0 && d.Port == 0) seq.Channels[ch].RequestedProgram = msg[1];
    output.Port->OutputMidiEvent(msg, d.Port);
    kind = msg[0] & 0xF0;
    ch = msg[0] & 0x0F;
    TChannelState& state = seq.Channels[ch];
    if (IsNote(msg[0])) {
        // The MIDI-input thread counts here too: no update may be lost.
        std::atomic<uint8_t>& count = state.SoundingNotes[msg[1] & 0x7F];
        const bool off = IsNoteOff(msg);
        uint8_t c = count.load();
        while (!count.compare_exchange_weak(c, off ? uint8_t(c > 0 ? c - 1 : 0)
                                                   : uint8_t(c < 127 ? c + 1 : 127))) {
        }
    } else if (d.Port == 0) {
        switch (kind) {
        case 0xC0:
            state.Program = msg[1];
            break;
        case 0xB0:
            state.Controllers[msg[1] & 0x7F] = msg[2];
            if (msg[1] == 0)
                state.BankMSB = msg[2];
            else if (msg[1] == 32)
                state.BankLSB = msg[2];
            else if (msg[1] == 121) {
                state.Controllers[1] = 0;
                state.Controllers[11] = 127;
                state.Controllers[64] = 0;
                state.PitchBend = 8192;
            }
            break;
        case 0xE0:
            state.PitchBend = uint16_t(msg[1] + msg[2] * 128);
            break;
        }
    }
    const bool netSend = NetSend.load();
    bool notice = netSend;
    if (!notice && seq.PostAllEvents)
        notice =
            IsNote(msg[0]) || (kind == 0xB0 && msg[1] >= 120 && msg[1] <= 123) || ch == seq.SelectedChannel;
    if (notice) {
        uint8_t status = (kind == 0x90 && msg[2] == 0) ? uint8_t(0x80 | ch) : msg[0];
        const WPARAM wParam = WPARAM(msg[2]) * 256 + msg[1];
        // The display may wait for its frame; the network peer hears each event when it plays.
        if (netSend)
            PostMessage(MainWindowHandle, WM_MIDI_EVENT, wParam, status);
        else
            PostQuietMessage(MainWindowHandle, WM_MIDI_EVENT, wParam, status, TOrvanel::DisplayFrameMs);
    }
    return true;
}

// A loop end, by controller or marker. False when the main window jumped back (or the position
// moved meanwhile): the call must end.
bool TMidiIterator::LoopEnd(TDispatch& d, bool checkFormat) {
    if (++LoopStartHits > 1) return true; // only the first loop end after a loop start acts
    if (checkFormat && MidiData && MidiData->GetFormat() == 2 && MidiData->GetTrackCount() > 1)
        LoopStartTrack = -1;
    if (LoopsLeft > 0) {
        LRESULT reply = 0;
        if (!WaitOnMainWindow(d, WM_LOOP_QUERY, 0, 0, 750, &reply) || reply == 11) return false;
    } else {
        LoopStartTick = -1;
    }
    return true;
}

// One event on its way out: a copy of its bytes, so that remapping and transposing on the way
// out never change the song.
struct TMidiIterator::TOutEvent {
    const TMidiEventData& Source;
    int Track; // the track output's index
    TTrackOutput& Output;
    uint8_t Msg[3];
    const uint8_t* Block; // meta or SysEx data; null when there is none
    uint8_t Kind() const { return Msg[0] & 0xF0; }
    uint8_t Channel() const { return Msg[0] & 0x0F; }
};

TMidiIterator::TStep TMidiIterator::DispatchEvent(TDispatch& d, int index, TTrackOutput& output,
                                                  const TMidiEventData& e) {
    d.Time = e.Time;
    const uint8_t status = e.Event.Status;
    TOutEvent ev{e,
                 index,
                 output,
                 {status, e.Event.Data1, e.Event.Data2},
                 (status >= 0xF0 && e.Len > 0) ? e.Event.Data() : nullptr};

    // A loop jump with LoopOnly sends nothing of what lies before the loop start.
    if (LoopJumping && LoopOnly) return stDone;
    if (status == 0xFF) return DispatchMeta(d, ev);
    if (status == 0xF0 || status == 0xF7) return DispatchSysEx(d, ev);
    if (!IsChannelStatus(status)) return stDone; // other system messages are never sent
    if (!ApplyChannelScheme(ev.Msg) || !PassesChaseFilter(d, ev.Msg)) return stDone;
    if (TStep step = LoopController(d, ev); step != stGoOn) return step;
    if (IsNote(ev.Kind())) {
        if (!MapNoteKey(d.Seq, ev.Msg, &d.Seq.FKeyMap, d.Seq.Transpose)) return stDone;
        if (TStep step = MuteAndSolo(d, ev); step != stGoOn) return step;
    }
    if (IsForced(d.Seq.Channels[ev.Channel()], ev.Msg)) return stDone;
    // A seek sends the state, not notes.
    SendChannelMessage(d, output, ev.Msg, Advancing);
    return stDone;
}

// Channel schemes drop note-ons with velocity only; scheme 2 also moves channel 16 to 10. False
// when the event is dropped.
bool TMidiIterator::ApplyChannelScheme(uint8_t* msg) const {
    const uint8_t ch = msg[0] & 0x0F;
    const bool noteOn = (msg[0] & 0xF0) == 0x90 && msg[2] > 0;
    const int scheme = MSChannels;
    if (noteOn) {
        if (scheme == 1 && ch >= 10) return false;
        if ((scheme == 3 || (scheme == 4 && MidiData && MidiData->MSChannelMarker)) && ch == 15) return false;
        if (scheme == 2 && ch <= 11) return false;
    }
    if (scheme == 2 && ch == 15) msg[0] = uint8_t((msg[0] & 0xF0) | 9);
    return true;
}

// Chase filter: a seek while playing or paused keeps only the newest value of each controller,
// program and bend of a channel, across tracks. False when the event is older.
bool TMidiIterator::PassesChaseFilter(TDispatch& d, const uint8_t* msg) const {
    const uint8_t kind = msg[0] & 0xF0;
    if (Advancing || d.Seq.State == psStopped || !(kind == 0xB0 || kind == 0xC0 || kind == 0xE0)) return true;
    TChaseTimes& chase = d.Seq.ChaseTimes[msg[0] & 0x0F];
    int32_t& entry = kind == 0xB0   ? chase.ControllerTicks[msg[1] & 0x7F]
                     : kind == 0xC0 ? chase.ProgramTick
                                    : chase.PitchBendTick;
    if (d.Time < entry) return false;
    entry = static_cast<int32_t>(std::min<int64_t>(d.Time, INT32_MAX));
    return true;
}

// Metas: the port meta, texts to the slots, loop markers; none is ever sent.
TMidiIterator::TStep TMidiIterator::DispatchMeta(TDispatch& d, TOutEvent& ev) {
    if (ev.Block == nullptr) return stDone;
    const uint8_t type = ev.Block[0];
    if (type == 0x21) {
        if (ev.Source.Len >= 2) ev.Output.Track->Port = MultiPortActive ? (ev.Block[1] & 3) : 0;
        return stDone;
    }
    if (type >= 1 && type <= 15 && d.Seq.TextDisplay && !HandOverText(d, ev)) return stEndCall;
    if (type != 6 || !UseLoopPoints) return stDone;
    return LoopMarker(d, ev);
}

// Texts to the slots. Only the main window frees a slot, by taking its text: it may answer the
// hand-over before it takes them, so a slot it has not taken is never cleared here, and a text
// that finds all eight in use is lost. False when the call must end.
bool TMidiIterator::HandOverText(TDispatch& d, TOutEvent& ev) {
    TOrvanel& seq = d.Seq;
    bool stored = false, noneFree = true;
    {
        std::lock_guard lock(seq.TextSlotsLock);
        for (TTextSlot& slot : seq.TextSlots) {
            if (slot.Length != 0) continue;
            noneFree = false;
            if (ev.Source.Len > 1) {
                slot.Text.assign(reinterpret_cast<const char*>(ev.Block + 1), size_t(ev.Source.Len) - 1);
                slot.Length = int32_t(ev.Source.Len) - 1;
                slot.MetaType = ev.Block[0];
                slot.Track = ev.Track;
                stored = true;
            }
            break;
        }
    }
    return !(stored || noneFree) || WaitOnMainWindow(d, WM_TEXT_EVENT, 0, 0, 40, nullptr);
}

TMidiIterator::TStep TMidiIterator::LoopMarker(TDispatch& d, TOutEvent& ev) {
    if (MetaText(ev.Source, "loopStart")) {
        if (LoopJumping) return stDone;
        LoopStartHits = 0;
        if (d.Time == LoopStartTick && LoopsLeft > 0) {
            --LoopsLeft;
            return stDone;
        }
        LoopStartTick = static_cast<int32_t>(std::min<int64_t>(d.Time, INT32_MAX));
        LoopsLeft = MaxLoopCount.load();
        return stDone;
    }
    if (LoopStartTick != -1 && MetaText(ev.Source, "loopEnd")) {
        if (LoopJumping) return stDone;
        return LoopEnd(d, false) ? stDone : stEndCall;
    }
    return stDone;
}

// Loop points by controller; the controller itself is then sent like any other.
TMidiIterator::TStep TMidiIterator::LoopController(TDispatch& d, TOutEvent& ev) {
    if (ev.Kind() != 0xB0 || !UseLoopPoints) return stGoOn;
    const uint8_t c = ev.Msg[1], v = ev.Msg[2];
    if (((c == 2 || c == 111) && v == 0) || c == 116 || c == 118) {
        if (LoopJumping) return stDone;
        LoopStartHits = 0;
        if (LoopStartTrack != -1 && LoopStartTrack != ev.Track) return stDone; // the loop is another track's
        if (d.Time == LoopStartTick && LoopsLeft > 0) {
            --LoopsLeft;
            return stDone;
        }
        if (d.Time <= LoopStartTick) return stDone;
        LoopStartTick = static_cast<int32_t>(std::min<int64_t>(d.Time, INT32_MAX));
        LoopStartTrack = ev.Track;
        LoopsLeft =
            ((c == 116 || c == 118) && v > 0) ? std::min<int32_t>(v, MaxLoopCount) : MaxLoopCount.load();
    } else if (LoopStartTick != -1 && (c == 4 || c == 117 || c == 119) && (v == 0 || v == 127)) {
        if (LoopJumping) return stDone;
        if (!LoopEnd(d, true)) return stEndCall;
        if (LoopStartHits > 1) return stDone;
    }
    return stGoOn;
}

// A note left out by mute or solo that sounded before the mute is still ended.
TMidiIterator::TStep TMidiIterator::MuteAndSolo(TDispatch& d, TOutEvent& ev) {
    if (PassesMuteAndSolo(d.Seq, ev.Msg)) return stGoOn;
    if (IsNoteOff(ev.Msg) && ev.Output.Port->SoundingNotes[d.Port & 3][ev.Channel()][ev.Msg[1]] > 0)
        SendChannelMessage(d, ev.Output, ev.Msg, Advancing);
    return stDone;
}

// SysEx (F0) and escapes (F7, sent as they stand): during a seek only when the song holds part
// SysEx or the option asks for it; each followed by a refresh of the main window's counters.
TMidiIterator::TStep TMidiIterator::DispatchSysEx(TDispatch& d, TOutEvent& ev) {
    const bool escape = ev.Source.Event.Status == 0xF7;
    if (ev.Block == nullptr || !d.Seq.SendSysEx ||
        !(Advancing || (MidiData && MidiData->PartSysEx) || ChaseSysEx))
        return stDone;
    ev.Output.Port->OutputSysex(ev.Block, ev.Source.Len, !escape, d.Port);
    if (!escape && d.Seq.TextDisplay && !SendDisplayText(d, ev.Block, ev.Source.Len)) return stEndCall;
    if (!WaitOnMainWindow(d, WM_MIDI_EVENT, 0, 0xF0, 100, nullptr)) return stEndCall;
    if ((ChaseSysEx || !Advancing) && !SynthRenders())
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // paces SysEx during a chase
    return stDone;
}

// The XG, MT-32 and GS display texts of a SysEx (b the bytes after F0, n of them) to the main
// window. False when the call must end.
bool TMidiIterator::SendDisplayText(TDispatch& d, const uint8_t* b, size_t n) {
    const TDisplayTextSpan text = FindDisplayText(b, n);
    return text.Kind == 0 || WaitOnMainWindow(d, WM_TEXT_EVENT, text.Kind, 0, 40, nullptr,
                                              TMessageData(b + text.From, b + text.From + text.Count));
}

// A muted track moves on without sending, so that unmuting does not replay what it skipped; only
// the ends of its sounding notes go out, remapped as they were when they began.
void TMidiIterator::EndMutedTrackNote(TDispatch& d, TTrackOutput& output, const TMidiEventData& e) {
    uint8_t msg[3] = {e.Event.Status, e.Event.Data1, e.Event.Data2};
    if (!IsChannelStatus(msg[0]) || !IsNoteOff(msg)) return;
    ApplyChannelScheme(msg);
    if (MapNoteKey(d.Seq, msg, &d.Seq.FKeyMap, d.Seq.Transpose) &&
        output.Port->SoundingNotes[d.Port][msg[0] & 0x0F][msg[1]] > 0)
        SendChannelMessage(d, output, msg, Advancing);
}

// Only a step of the clock skips: a seek or start goes over every track, so that it also sees
// edits made while the clock stood.
bool TMidiIterator::NothingDue() const {
    return Advancing && NextDue.Valid && Tick <= NextDue.Time && NextDue.Edits == Edits &&
           NextDue.IgnoreEnd == IgnoreEndofTrack.load(std::memory_order_relaxed) &&
           NextDue.SoundingTrackMuted != nullptr &&
           !NextDue.SoundingTrackMuted->load(std::memory_order_relaxed);
}

void TMidiIterator::DoEvents() {
    CutShort = false;
    if (TrackOutputs == nullptr || Owner == nullptr) {
        AllEnded = true;
        return;
    }
    // Written only when the call runs to its end: a call cut short has not seen every track.
    bool allEnded = true;
    const uint32_t moves = Moves;
    TOrvanel& seq = *Owner;
    std::shared_lock outputsLock(TrackOutputs->Lock);
    TDispatch d{seq, outputsLock, TrackOutputs->Generation};
    PlaceRebuiltOutputs();
    const int outputs = TrackOutputs->GetOutputCount();

    // MIDI clock: one whenever the 24th of a quarter note the position falls in changes.
    if (SendRTStartStop && !UseBassMidi && !VSTiActive) {
        int32_t count = static_cast<int32_t>(BeatTick / (PPQN * (1.0 / 24)));
        if (count != LastClockCount) {
            if (outputs > 0)
                if (HMIDIOUT h = TrackOutputs->GetOutput(0)->Port->GetHandle()) midiOutShortMsg(h, 0xF8);
            LastClockCount = count;
        }
    }

    // Every event is later than the position, and a track that keeps the song going still
    // sounds: a pass would send nothing and change nothing.
    if (NothingDue()) {
        DispatchedTick = Tick;
        return;
    }
    NextDue.Valid = false;
    const bool ignoreEnd = IgnoreEndofTrack;
    const uint32_t edits = Edits;
    int64_t nextDue = INT64_MAX;
    const std::atomic<bool>* soundingTrackMuted = nullptr;

    for (int i = 0; i < outputs; ++i) {
        TTrackOutput& output = *TrackOutputs->GetOutput(i);
        TMidiTrackStream* track = output.Track;
        if (track == nullptr) continue;
        int32_t last = track->Count;
        if (ignoreEnd && last > 1) {
            const TMidiEventData& e = track->Events()[last - 1];
            if (e.Event.Status == 0xFF && e.Len > 0 && e.Event.Data()[0] == 0x2F) --last;
        }
        int32_t index = std::max(0, output.NextIndex);
        const bool muted = track->Muted;
        PMidiEventData events = track->Events();
        while (index < last && int64_t(events[index].Time) < Tick) {
            const TMidiEventData& e = events[index];
            d.Port = track->Port & 3;
            if (muted) {
                EndMutedTrackNote(d, output, e);
                ++index;
                continue;
            }
            if (DispatchEvent(d, i, output, e) == stEndCall) {
                // Unless the position moved, this event was dealt with: the next call goes on after it.
                if (Moves == moves && TrackOutputs && TrackOutputs->Generation == d.OutputsGeneration)
                    output.NextIndex = index + 1;
                NextDue.Valid = false;
                CutShort = true;
                return;
            }
            ++index;
        }
        output.NextIndex = index;
        if (index < last) {
            nextDue = std::min<int64_t>(nextDue, events[index].Time);
            if (!muted) {
                allEnded = false;
                soundingTrackMuted = &track->Muted;
            }
        }
    }
    AllEnded = allEnded;
    DispatchedTick = Tick;
    NextDue = {true, nextDue, soundingTrackMuted, ignoreEnd, edits};
}
