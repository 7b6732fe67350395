// Virtual time: the clock moves only when a test moves it, and due timers fire on that thread.
#include "platform/windows/MMTimer.h"

#include <vector>

TVirtualMMTimer::TVirtualMMTimer() = default;
TVirtualMMTimer::~TVirtualMMTimer() = default;

int64_t TVirtualMMTimer::Frequency() {
    return HighResolution ? 1'000'000 : 0;
}
int64_t TVirtualMMTimer::Counter() {
    return NowUs;
}
uint32_t TVirtualMMTimer::Milliseconds() {
    return static_cast<uint32_t>(NowUs / 1000);
}

uint32_t TVirtualMMTimer::SetEvent(uint32_t delayMs, LPTIMECALLBACK callback, uintptr_t user,
                                   uint32_t flags) {
    if (delayMs == 0 || callback == nullptr) return 0;
    std::lock_guard lock(Lock);
    uint32_t id = NextId++;
    Timers[id] = TEntry{delayMs, callback, user, flags, NowUs + int64_t(delayMs) * 1000};
    return id;
}

MMRESULT TVirtualMMTimer::KillEvent(uint32_t id) {
    std::lock_guard lock(Lock);
    return Timers.erase(id) ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

int TVirtualMMTimer::ActiveTimers() {
    std::lock_guard lock(Lock);
    return static_cast<int>(Timers.size());
}

void TVirtualMMTimer::FireDue() {
    std::vector<uint32_t> due;
    {
        std::lock_guard lock(Lock);
        for (auto& [id, e] : Timers)
            if (e.DueUs <= NowUs) due.push_back(id);
    }
    for (uint32_t id : due) {
        TEntry e;
        {
            std::lock_guard lock(Lock);
            auto it = Timers.find(id);
            if (it == Timers.end()) // killed by an earlier callback of this round
                continue;
            e = it->second;
            if (e.Flags & TIME_PERIODIC) {
                // Missed deadlines collapse into this one firing, as on the real timer.
                while (it->second.DueUs <= NowUs) it->second.DueUs += int64_t(e.DelayMs) * 1000;
            } else {
                Timers.erase(it);
            }
        }
        // No lock held: the callback may kill or set timers.
        e.Callback(id, 0, e.User, 0, 0);
    }
}

void TVirtualMMTimer::Advance(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
        NowUs += 1000;
        FireDue();
    }
}

void TVirtualMMTimer::Stall(uint32_t ms) {
    NowUs += int64_t(ms) * 1000;
    FireDue();
}

TVirtualMMTimerScope::TVirtualMMTimerScope() : VirtualTimer(std::make_unique<TVirtualMMTimer>()) {
    SetMMClock(VirtualTimer.get());
    SetMMTimerService(VirtualTimer.get());
}

TVirtualMMTimerScope::~TVirtualMMTimerScope() {
    SetMMTimerService(nullptr);
    SetMMClock(nullptr);
}
