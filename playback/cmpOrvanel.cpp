#include "playback/cmpOrvanel.h"

#include <cmath>

std::atomic<int32_t> CallbackGuard{0};

namespace {

void OrvanelTimerProc(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
    reinterpret_cast<TOrvanel*>(user)->TimerTick();
}

} // namespace

// Holds the sequencer's clock for a scope.
class TClockGuard {
public:
    explicit TClockGuard(TOrvanel& seq, std::thread::id self = std::this_thread::get_id()) : Seq(seq) {
        Seq.LockClock(self);
    }
    ~TClockGuard() { Seq.UnlockClock(); }
    TClockGuard(const TClockGuard&) = delete;
    TClockGuard& operator=(const TClockGuard&) = delete;

private:
    TOrvanel& Seq;
};

// A seek, start or stop announces itself before it waits for the clock: the timer's step then
// ends its waits at once instead of running each to its time-out. A seek made by the handler of
// the very message the step waits on (the main window's loop jump) spares that wait: the step
// then has its answer, as the main window meant.
class TPendingMove {
public:
    explicit TPendingMove(TOrvanel& seq, bool spareAnsweredWait = false)
        : Seq(seq), Raised(!(spareAnsweredWait && InSendMessageWith(seq.MoveCancel))) {
        ++Seq.MoveCount;
        if (Raised) Seq.MoveCancel.Raise();
    }
    ~TPendingMove() {
        if (Raised) Seq.MoveCancel.Lower();
    }
    TPendingMove(const TPendingMove&) = delete;
    TPendingMove& operator=(const TPendingMove&) = delete;

private:
    TOrvanel& Seq;
    const bool Raised;
};

TChannelState::TChannelState() {
    for (size_t c = 0; c < Controllers.size(); ++c) Controllers[c] = DefaultControllerValues[c];
}

TOrvanel::TOrvanel() {
    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR) MinTimerPeriod = caps.wPeriodMin;
    FTimerPeriod = MinTimerPeriod;
    Iterator = std::make_unique<TMidiIterator>(this);
}

TOrvanel::~TOrvanel() {
    Stop();
    // A song end may still be stopping on the timer thread, which let go of its timer: wait for
    // it to leave, unless this is that thread.
    while (TickThread.load() != std::thread::id() && TickThread.load() != std::this_thread::get_id())
        std::this_thread::yield();
}

// ClockHolder is only ever compared with the reading thread's own id, which no other thread can
// write: relaxed order is enough, and spares the timer two full fences a tick.
void TOrvanel::LockClock(std::thread::id self) {
    ClockLock.lock();
    if (ClockDepth++ == 0) ClockHolder.store(self, std::memory_order_relaxed);
}

void TOrvanel::UnlockClock() {
    if (--ClockDepth == 0) {
        ClockHolder.store(std::thread::id(), std::memory_order_relaxed);
        if (Iterator) {
            constexpr auto r = std::memory_order_relaxed;
            Published.Tick.store(Iterator->Tick, r);
            Published.TimeMs.store(Iterator->Time, r);
            Published.MsPerQuarter.store(Iterator->MsPerQuarter, r);
            Published.Numerator.store(Iterator->Numerator, r);
            Published.DenominatorPower.store(Iterator->DenominatorPower, r);
            Published.PPQN.store(Iterator->PPQN, r);
        }
    }
    ClockLock.unlock();
}

bool TOrvanel::ReleaseClockForWait() {
    if (ClockHolder.load(std::memory_order_relaxed) != std::this_thread::get_id() || ClockDepth != 1)
        return false;
    UnlockClock();
    return true;
}

void TOrvanel::ReacquireClock() {
    LockClock(std::this_thread::get_id());
}

void TOrvanel::ClearChaseTimes() {
    TClockGuard lock(*this);
    ChaseTimes.fill(TChaseTimes{});
}

void TOrvanel::SetState(uint8_t s) {
    if (State.exchange(s) == s) return;
    const TNotifyEvent* event = s == psStopped       ? &OnStop
                                : s == psPaused      ? &OnPause
                                : s == psPlaying     ? &OnPlay
                                : s == psFastForward ? &OnFastForward
                                                     : nullptr;
    if (event && *event) (*event)(*this);
}

void TOrvanel::SetPlay(bool value) {
    uint8_t s = State;
    if (s == psStopped && value)
        Start();
    else if ((s == psPaused || s == psFastForward) && value)
        SetState(psPlaying);
    else if (s == psPlaying && !value)
        Stop();
    TransportChanged = true;
}

void TOrvanel::SetFastForward(bool value) {
    uint8_t s = State;
    if (s == psStopped && value)
        Start();
    else if ((s == psPaused || s == psPlaying) && value)
        SetState(psFastForward);
    else if (s == psFastForward && !value)
        Stop();
}

void TOrvanel::SetPaused(bool value) {
    uint8_t s = State;
    if (value && (s == psPlaying || s == psFastForward)) SetState(psPaused);
}

int32_t TOrvanel::Position() {
    TClockGuard lock(*this);
    return Iterator->Tick;
}

int32_t TOrvanel::Time() {
    TClockGuard lock(*this);
    return static_cast<int32_t>(std::nearbyint(Iterator->Time));
}

std::array<uint8_t, 132> TOrvanel::KeyMap() {
    TClockGuard lock(*this);
    return FKeyMap;
}

void TOrvanel::SetKeyMap(const std::array<uint8_t, 132>& keys) {
    TClockGuard lock(*this);
    FKeyMap = keys;
}

void TOrvanel::SetTimerPeriod(uint32_t value) {
    if (value != FTimerPeriod) FTimerPeriod = std::max(value, MinTimerPeriod);
}

void TOrvanel::Start() {
    if (FTrackOutputs == nullptr || !FTrackOutputs->Active()) {
        State = psPlaying;
        SetState(psStopped);
        return;
    }
    CallbackGuard = 0;
    {
        TPendingMove move(*this);
        TClockGuard lock(*this);
        Iterator->SetMidiData(FTrackOutputs->MidiData());
        int32_t tick = Iterator->Tick;
        Iterator->SetPosition(ResumeTick);
        State = psPaused;
        // Chases what lies between the two ticks (from 0 when the position is before ResumeTick).
        Iterator->SetPosition(tick);
        int64_t frequency = 0;
        if (QueryPerformanceFrequency(&frequency) && frequency > 0) {
            MsPerCount = 1 / (frequency * 0.001);
            QueryPerformanceCounter(&LastCounter);
            FTimerResolution = 1;
        } else {
            MsPerCount = 0;
            LastTimeGetTime = timeGetTime();
            FTimerResolution = 2;
        }
    }
    TimerId = timeSetEvent(FTimerResolution, 0, OrvanelTimerProc, reinterpret_cast<uintptr_t>(this),
                           TIME_PERIODIC | TimerKillSync);
    SetState(TimerId != 0 ? psPlaying : psStopped);
}

void TOrvanel::TimerTick() {
    if (CallbackGuard.exchange(1) != 0) return;
    const std::thread::id self = std::this_thread::get_id(); // once: a call into libc each
    TickThread = self;
    bool ended = false;
    {
        TClockGuard lock(*this, self);
        // A seek or stop on its way: this step gives way to it.
        if (State != psPaused && !MoveCancel.Raised()) {
            if (MsPerCount > 0) {
                int64_t now = 0;
                QueryPerformanceCounter(&now);
                Elapsed = double(now - LastCounter) * MsPerCount;
                LastCounter = now;
            } else {
                uint32_t now = timeGetTime();
                Elapsed = double(uint32_t(now - LastTimeGetTime));
                LastTimeGetTime = now;
            }
            // A stall (the clock held, the system suspended) is not caught up.
            if (Elapsed > 40 || Elapsed < 0) Elapsed = FTimerResolution;
            Iterator->Advance(Elapsed * TempoPercent);
            // A step cut short by a mover has not reached the end, whatever it left behind.
            ended = Iterator->AllEnded && !Iterator->CutShort;
        }
    }
    // Without the clock: stopping and the loop query must not hold what a seek needs.
    if (ended && !MoveCancel.Raised()) EndOfSong();
    WakeQuietMessages(MainWindowHandle, DisplayFrameMs);
    CallbackGuard = 0;
    TickThread = std::thread::id(); // the last touch of this object
}

void TOrvanel::EndOfSong() {
    if (AutoStop && (LoopStartTick == -1 || (LoopsLeft >= 128 && !RepeatOne))) {
        // The natural end: no All Sound Off, so that the sound rings out.
        LoopJumping = true;
        Stop();
        LoopJumping = false;
    } else if (LoopStartTick != -1 && (RepeatOne || LoopsLeft < 128)) {
        if (LoopsLeft > 0) {
            LRESULT reply = 0;
            HWND window = MainWindowHandle;
            uint32_t moves = MoveCount;
            LRESULT answered =
                SendMessageTimeout(window, WM_LOOP_QUERY, 0, 0, SMTO_NORMAL, 750, &reply, {}, &MoveCancel);
            // A seek or stop that came meanwhile (the main window's jump among them) decides.
            if ((!answered || reply != 11) && MoveCount == moves) Stop();
        } else {
            LoopStartTick = -1;
            Stop();
        }
    }
}

void TOrvanel::Stop() {
    TransportChanged = true;
    TPendingMove move(*this); // the step the kill waits for ends its waits now
    if (State >= psPaused) {
        // Killed without the clock: the kill waits for a running callback, which may need it.
        if (uint32_t id = TimerId.exchange(0)) timeKillEvent(id);
        TClockGuard lock(*this);
        if (FTrackOutputs) FTrackOutputs->AllNotesOff();
        ResumeTick = Iterator->Tick;
    }
    // No tick is left to wake the window for the last display events.
    WakeQuietMessages(MainWindowHandle, 0);
    SetState(psStopped);
}

void TOrvanel::SetPosition(int32_t tick) {
    TPendingMove move(*this, true);
    TClockGuard lock(*this);
    ClearChaseTimes();
    uint8_t old = State;
    if (old > psPaused) State = psPaused; // a callback now does nothing
    // The main window's loop jump holds the state at stopped (no chase filter), yet the notes
    // sounding at the loop end must end: its flags keep All Notes Off and All Sound Off away.
    if ((old != psStopped || LoopJumping) && FTrackOutputs) FTrackOutputs->AllNotesOff();
    Iterator->SetPosition(tick);
    if (State == psPaused) State = old;
}

void TOrvanel::EditTrack(TMidiTrackStream& track, const std::function<int(int next)>& edit) {
    TPendingMove move(*this);
    TClockGuard lock(*this);
    TTrackOutput* output = nullptr;
    for (int i = 0; FTrackOutputs && i < FTrackOutputs->GetOutputCount(); ++i)
        if (TTrackOutput* o = FTrackOutputs->GetOutput(i); o && o->Track == &track) output = o;
    const int next = output ? output->NextIndex : -1;
    Iterator->TracksEdited();
    const int moved = edit(next);
    if (output) output->NextIndex = std::max(0, next + moved);
}

void TOrvanel::Rewind() {
    Stop();
    TPendingMove move(*this);
    TClockGuard lock(*this);
    Iterator->SetBarBeatTick(0, 0, 0);
    ClearChaseTimes();
}

void TOrvanel::AllNotesOff() {
    if (FTrackOutputs) FTrackOutputs->AllNotesOff();
}

void TOrvanel::ReloadMidiData(bool rechase) {
    if (!rechase) Stop();
    TPendingMove move(*this);
    TClockGuard lock(*this);
    TMidiData* data = FTrackOutputs && FTrackOutputs->Active() ? FTrackOutputs->MidiData() : nullptr;
    if (data != Iterator->MidiData) ClearTextSlots(); // their texts are the old song's
    Iterator->SetMidiData(data);
    if (data && rechase) Iterator->ResetToStart();
}

void TOrvanel::SetTrackOutputs(TTrackOutputs* outputs) {
    if (outputs == FTrackOutputs) return;
    Rewind();
    {
        TPendingMove move(*this);
        TClockGuard lock(*this);
        FTrackOutputs = outputs;
        Iterator->SetTrackOutputs(outputs);
    }
    ReloadMidiData(false);
}

int32_t TOrvanel::GetNumerator() {
    TClockGuard lock(*this);
    return Iterator->Numerator;
}

int32_t TOrvanel::GetDenominator() {
    TClockGuard lock(*this);
    return Iterator->DenominatorPower < 31 ? 1 << Iterator->DenominatorPower : 0;
}

std::string TOrvanel::GetTimeSignatureText() {
    return std::to_string(GetNumerator()) + "/" + std::to_string(GetDenominator());
}

void TOrvanel::GetBarBeatTick(int32_t& bar, int32_t& beat, int32_t& tick) {
    TClockGuard lock(*this);
    bar = Iterator->Bar;
    beat = Iterator->Beat;
    tick = Iterator->BeatTick;
}

double TOrvanel::GetMsPerQuarter() {
    TClockGuard lock(*this);
    return Iterator->MsPerQuarter;
}

int32_t TOrvanel::GetDenominatorPower() {
    TClockGuard lock(*this);
    return Iterator->DenominatorPower;
}

bool TOrvanel::GetFinished() {
    TClockGuard lock(*this);
    return Iterator->AllEnded;
}

std::vector<TSlotText> TOrvanel::TakeTextSlots() {
    std::vector<TSlotText> texts;
    std::lock_guard lock(TextSlotsLock);
    for (TTextSlot& slot : TextSlots) {
        if (slot.Length == 0) continue;
        texts.push_back({std::move(slot.Text), slot.MetaType, slot.Track});
        slot = TTextSlot{};
    }
    return texts;
}

void TOrvanel::ClearTextSlots() {
    std::lock_guard lock(TextSlotsLock);
    TextSlots.fill(TTextSlot{});
}
