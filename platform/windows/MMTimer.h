// Multimedia timer and high-resolution counter: periodic callbacks on a timer thread, in the
// vocabulary of timeSetEvent/timeKillEvent. The clock and the timer can be replaced, so that tests
// drive playback in virtual time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

using MMRESULT = uint32_t;
// uTimerID, uMsg, dwUser, dw1, dw2
using LPTIMECALLBACK = void (*)(uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t);

inline constexpr uint32_t TIME_ONESHOT = 0x0000;
inline constexpr uint32_t TIME_PERIODIC = 0x0001;
inline constexpr uint32_t TIME_KILL_SYNCHRONOUS = 0x0100;
inline constexpr MMRESULT TIMERR_NOERROR = 0;
inline constexpr MMRESULT TIMERR_NOCANDO = 97; // no such timer, or bad arguments

struct TIMECAPS {
    uint32_t wPeriodMin;
    uint32_t wPeriodMax;
};

// The source of time: a monotonic counter and a millisecond clock.
class TMMClock {
public:
    virtual ~TMMClock() = default;
    // Counts per second; 0 when there is no high-resolution counter.
    virtual int64_t Frequency() = 0;
    virtual int64_t Counter() = 0;
    virtual uint32_t Milliseconds() = 0;
};

// The source of periodic callbacks.
class TMMTimerService {
public:
    virtual ~TMMTimerService() = default;
    // A timer id above 0, or 0 when none could be made.
    virtual uint32_t SetEvent(uint32_t delayMs, LPTIMECALLBACK callback, uintptr_t user, uint32_t flags) = 0;
    // Waits for a running callback unless called from inside that very callback.
    virtual MMRESULT KillEvent(uint32_t id) = 0;
};

// The real ones: steady_clock in nanoseconds, and one thread per timer with absolute deadlines.
TMMClock& SystemMMClock();
TMMTimerService& SystemMMTimerService();

// Replace the clock or the timer (null restores the real one). Not for use while a timer runs.
void SetMMClock(TMMClock* clock);
void SetMMTimerService(TMMTimerService* service);

// The calls the engine makes; they go to the clock and timer currently set.
uint32_t timeSetEvent(uint32_t uDelay, uint32_t uResolution, LPTIMECALLBACK fptc, uintptr_t dwUser,
                      uint32_t fuEvent);
MMRESULT timeKillEvent(uint32_t uTimerID);
MMRESULT timeGetDevCaps(TIMECAPS* ptc, uint32_t cbtc);
uint32_t timeGetTime();
bool QueryPerformanceFrequency(int64_t* frequency);
bool QueryPerformanceCounter(int64_t* count);

// Virtual time for tests: a clock that moves only when told, and timers that fire on the thread
// that moves it. Counter counts microseconds (frequency 1 MHz), or none with SetHighResolution(false).
class TVirtualMMTimer : public TMMClock, public TMMTimerService {
public:
    TVirtualMMTimer();
    ~TVirtualMMTimer() override;

    int64_t Frequency() override;
    int64_t Counter() override;
    uint32_t Milliseconds() override;
    uint32_t SetEvent(uint32_t delayMs, LPTIMECALLBACK callback, uintptr_t user, uint32_t flags) override;
    MMRESULT KillEvent(uint32_t id) override;

    // Moves the clock ms forward in 1 ms steps, firing every timer whose deadline is reached.
    void Advance(uint32_t ms);
    // Moves the clock without firing, as a stalled timer thread would see it; the next due
    // deadline then fires once.
    void Stall(uint32_t ms);
    void SetHighResolution(bool on) { HighResolution = on; }
    int ActiveTimers();
    int64_t NowMicroseconds() const { return NowUs; }

private:
    struct TEntry {
        uint32_t DelayMs;
        LPTIMECALLBACK Callback;
        uintptr_t User;
        uint32_t Flags;
        int64_t DueUs;
    };
    void FireDue();

    std::mutex Lock;
    std::map<uint32_t, TEntry> Timers;
    uint32_t NextId = 1;
    int64_t NowUs = 0;
    bool HighResolution = true;
};

// Installs a virtual timer as both clock and timer for the lifetime of the object.
class TVirtualMMTimerScope {
public:
    TVirtualMMTimerScope();
    ~TVirtualMMTimerScope();
    TVirtualMMTimer& Timer() { return *VirtualTimer; }

private:
    std::unique_ptr<TVirtualMMTimer> VirtualTimer;
};
