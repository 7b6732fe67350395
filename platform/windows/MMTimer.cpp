// The real multimedia timer: one thread per timer, sleeping to absolute deadlines on the
// monotonic clock, so the period does not drift with the callback's own run time.
#include "platform/windows/MMTimer.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

namespace {

// steady_clock's own clock, read without the detour through the C++ library: the timer's step
// reads it first thing after each sleep, when every further page it passes through is cold.
int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class TSystemClock : public TMMClock {
public:
    int64_t Frequency() override { return 1'000'000'000; }
    int64_t Counter() override { return MonotonicNs(); }
    uint32_t Milliseconds() override { return static_cast<uint32_t>(MonotonicNs() / 1'000'000); }
};

struct TTimerRec {
    uint32_t Id = 0;
    std::chrono::nanoseconds Period{};
    LPTIMECALLBACK Callback = nullptr;
    uintptr_t User = 0;
    bool Periodic = false;
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

void RunTimer(std::shared_ptr<TTimerRec> rec) {
    pthread_setname_np(pthread_self(), "mmtimer"); // as profilers and top show it
    // The default 50 us slack would show up as lateness on every tick.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    sched_param param{};
    param.sched_priority = 1;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); // best effort: needs the right

    // clock_nanosleep to an absolute deadline wakes closer to it than a condition variable; a
    // kill is seen at the next deadline, at most one period later.
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const int64_t period = rec->Period.count();
    auto add = [](timespec& t, int64_t ns) {
        ns += t.tv_nsec;
        t.tv_sec += ns / 1'000'000'000;
        t.tv_nsec = ns % 1'000'000'000;
    };
    add(next, period);
    for (;;) {
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        if (rec->Stop) return;
        rec->Callback(rec->Id, 0, rec->User, 0, 0);
        if (!rec->Periodic || rec->Stop) return;
        add(next, period);
        // After a stall, skip the missed ticks instead of firing a burst; the phase is kept.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t behind = (int64_t(now.tv_sec) - next.tv_sec) * 1'000'000'000 + (now.tv_nsec - next.tv_nsec);
        if (behind >= period) add(next, (behind / period) * period);
    }
}

class TSystemTimerService : public TMMTimerService {
public:
    uint32_t SetEvent(uint32_t delayMs, LPTIMECALLBACK callback, uintptr_t user, uint32_t flags) override {
        if (delayMs == 0 || callback == nullptr) return 0;
        auto rec = std::make_shared<TTimerRec>();
        rec->Period = std::chrono::milliseconds(delayMs);
        rec->Callback = callback;
        rec->User = user;
        rec->Periodic = (flags & TIME_PERIODIC) != 0;
        std::lock_guard lock(MapLock);
        do {
            rec->Id = NextId++;
        } while (rec->Id == 0 || Timers.count(rec->Id) != 0);
        try {
            rec->Thread = std::thread(RunTimer, rec);
        } catch (const std::system_error&) {
            return 0;
        }
        Timers[rec->Id] = rec;
        return rec->Id;
    }

    MMRESULT KillEvent(uint32_t id) override {
        std::shared_ptr<TTimerRec> rec;
        {
            std::lock_guard lock(MapLock);
            auto it = Timers.find(id);
            if (it == Timers.end()) return TIMERR_NOCANDO;
            rec = it->second;
            Timers.erase(it);
        }
        rec->Stop = true;
        // From inside its own callback the thread cannot be joined: it ends when the callback
        // returns and owns the record until then.
        if (rec->Thread.get_id() == std::this_thread::get_id())
            rec->Thread.detach();
        else
            rec->Thread.join();
        return TIMERR_NOERROR;
    }

private:
    std::mutex MapLock;
    std::map<uint32_t, std::shared_ptr<TTimerRec>> Timers;
    uint32_t NextId = 1;
};

std::atomic<TMMClock*> CurrentClock{nullptr};
std::atomic<TMMTimerService*> CurrentService{nullptr};

TMMClock& ActiveClock() {
    TMMClock* c = CurrentClock.load();
    return c ? *c : SystemMMClock();
}

TMMTimerService& ActiveService() {
    TMMTimerService* s = CurrentService.load();
    return s ? *s : SystemMMTimerService();
}

} // namespace

// Never destroyed: a timer may still run while static objects go away at exit.
TMMClock& SystemMMClock() {
    static auto* clock = new TSystemClock;
    return *clock;
}

TMMTimerService& SystemMMTimerService() {
    static auto* service = new TSystemTimerService;
    return *service;
}

void SetMMClock(TMMClock* clock) {
    CurrentClock = clock;
}
void SetMMTimerService(TMMTimerService* service) {
    CurrentService = service;
}

uint32_t timeSetEvent(uint32_t uDelay, uint32_t, LPTIMECALLBACK fptc, uintptr_t dwUser, uint32_t fuEvent) {
    return ActiveService().SetEvent(uDelay, fptc, dwUser, fuEvent);
}

MMRESULT timeKillEvent(uint32_t uTimerID) {
    return ActiveService().KillEvent(uTimerID);
}

MMRESULT timeGetDevCaps(TIMECAPS* ptc, uint32_t cbtc) {
    if (ptc == nullptr || cbtc < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
    ptc->wPeriodMin = 1;
    ptc->wPeriodMax = 1000000;
    return TIMERR_NOERROR;
}

uint32_t timeGetTime() {
    return ActiveClock().Milliseconds();
}

bool QueryPerformanceFrequency(int64_t* frequency) {
    int64_t f = ActiveClock().Frequency();
    if (frequency) *frequency = f;
    return f > 0;
}

bool QueryPerformanceCounter(int64_t* count) {
    TMMClock& clock = ActiveClock();
    if (count) *count = clock.Counter();
    return clock.Frequency() > 0;
}
