/*
 * Tests the multimedia timer calls first against the machine's clock, then against a virtual clock
 * that moves only when a test advances or stalls it. Each callback receives the address of an
 * object on the test's stack through its user argument and records what happened there, under that
 * object's mutex; the test waits on its condition variable. A real timer therefore has to be dead
 * before the object goes out of scope. Under the virtual clock the tick counts are exact numbers,
 * not lower bounds.
 */
#include "platform/windows/MMTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Shared by the test and the timer's callback. Count and Killed change under Lock; the two atomics
// are used without it.
struct TCounter {
    std::mutex Lock;
    std::condition_variable Changed;
    int Count = 0;
    uint32_t KillAt = 0; // kill own timer at this count (from inside the callback)
    bool Killed = false;
    std::atomic<bool> AfterKill{false};
    std::atomic<bool> LateCall{false};
};

void CountTick(uint32_t id, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
    auto* c = reinterpret_cast<TCounter*>(user);
    // Looked at before anything else, so a tick that begins after the test has set AfterKill
    // leaves a trace.
    if (c->AfterKill) c->LateCall = true;
    bool kill = false;
    {
        std::lock_guard lock(c->Lock);
        ++c->Count;
        // Decided under the lock but acted on after it: with KillAt 3, ticks 1 and 2 leave this
        // false and tick 3 makes it true. Lock is not recursive, so it must be free again before
        // the kill branch takes it.
        kill = c->KillAt != 0 && uint32_t(c->Count) == c->KillAt && !c->Killed;
    }
    if (kill) {
        EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
        // Notified under the lock: the waiter may free the counter as soon as it sees Killed.
        std::lock_guard lock(c->Lock);
        c->Killed = true;
        c->Changed.notify_all();
        return;
    }
    c->Changed.notify_all();
}

TEST(MMTimer, RealPeriodicTimerFiresAndKillIsSynchronous) {
    TCounter c;
    uint32_t id =
        timeSetEvent(1, 0, CountTick, reinterpret_cast<uintptr_t>(&c), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    ASSERT_NE(id, 0u);
    {
        std::unique_lock lock(c.Lock);
        // The predicate also covers ticks that came before the wait began, so no notification can
        // be missed.
        c.Changed.wait(lock, [&] { return c.Count >= 5; });
    }
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    // Set only once the kill has returned, so LateCall can come only from a callback that ran
    // after it.
    c.AfterKill = true;
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOCANDO);
    std::this_thread::yield();
    EXPECT_FALSE(c.LateCall);
}

TEST(MMTimer, RealTimerKilledFromInsideItsCallback) {
    TCounter c;
    c.KillAt = 3;
    uint32_t id =
        timeSetEvent(1, 0, CountTick, reinterpret_cast<uintptr_t>(&c), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    ASSERT_NE(id, 0u);
    // Held to the end of the test, so Count is read under the lock that guards it.
    std::unique_lock lock(c.Lock);
    c.Changed.wait(lock, [&] { return c.Killed; });
    EXPECT_EQ(c.Count, 3);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOCANDO);
}

// A handshake in three steps, each under Lock: the callback sets Entered, the test sets Release,
// the callback sets Finished.
struct TBlocking {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Entered = false, Release = false, Finished = false;
};

void BlockTick(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
    auto* b = reinterpret_cast<TBlocking*>(user);
    std::unique_lock lock(b->Lock);
    // The timer is periodic, so a further tick may come after the first has finished; it must not
    // start the handshake again.
    if (b->Finished) return;
    b->Entered = true;
    b->Changed.notify_all();
    // Waiting gives up the lock, which lets the test and the killer thread take it while the
    // callback is still running.
    b->Changed.wait(lock, [&] { return b->Release; });
    b->Finished = true;
}

// The kill must not return while the callback runs: it is given a generous while to do so
// wrongly, then the callback is let go and the kill must come back after it finished.
TEST(MMTimer, KillWaitsForARunningCallback) {
    TBlocking b;
    uint32_t id =
        timeSetEvent(1, 0, BlockTick, reinterpret_cast<uintptr_t>(&b), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    ASSERT_NE(id, 0u);
    {
        std::unique_lock lock(b.Lock);
        b.Changed.wait(lock, [&] { return b.Entered; });
    }
    bool killReturned = false, finishedWhenKillReturned = false;
    std::thread killer([&] {
        timeKillEvent(id);
        std::lock_guard lock(b.Lock);
        killReturned = true;
        finishedWhenKillReturned = b.Finished;
        b.Changed.notify_all();
    });
    {
        std::unique_lock lock(b.Lock);
        // False here means that 200 ms passed with the kill still waiting.
        EXPECT_FALSE(b.Changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return killReturned; }));
        b.Release = true;
    }
    b.Changed.notify_all();
    killer.join();
    EXPECT_TRUE(killReturned);
    EXPECT_TRUE(finishedWhenKillReturned);
}

TEST(MMTimer, RealClockIsMonotonicWithHighResolution) {
    int64_t f = 0, a = 0, b = 0;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_GT(f, 1000);
    QueryPerformanceCounter(&a);
    QueryPerformanceCounter(&b);
    EXPECT_LE(a, b);
    TIMECAPS caps{};
    EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
    EXPECT_EQ(caps.wPeriodMin, 1u);
    // A period of 0 is refused with id 0, so CountTick never runs with this null user pointer.
    EXPECT_EQ(timeSetEvent(0, 0, CountTick, 0, TIME_PERIODIC), 0u);
}

TEST(MMTimer, VirtualTimerFiresOnDeadlinesOnly) {
    TVirtualMMTimerScope scope;
    TVirtualMMTimer& vt = scope.Timer();
    TCounter one, two;
    uint32_t a = timeSetEvent(1, 0, CountTick, reinterpret_cast<uintptr_t>(&one), TIME_PERIODIC);
    uint32_t b = timeSetEvent(2, 0, CountTick, reinterpret_cast<uintptr_t>(&two), TIME_PERIODIC);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    // Ten milliseconds give the 1 ms timer 10 ticks and the 2 ms timer 5; the counter stands at
    // 10000, or 1000 counts per millisecond.
    vt.Advance(10);
    EXPECT_EQ(one.Count, 10);
    EXPECT_EQ(two.Count, 5);
    EXPECT_EQ(timeGetTime(), 10u);
    int64_t counter = 0;
    QueryPerformanceCounter(&counter);
    EXPECT_EQ(counter, 10000);

    // A stall fires each timer once, not once per missed period.
    vt.Stall(200);
    EXPECT_EQ(one.Count, 11);
    EXPECT_EQ(two.Count, 6);
    // Normal pace resumes after the stall: 11 + 2 = 13 and 6 + 1 = 7.
    vt.Advance(2);
    EXPECT_EQ(one.Count, 13);
    EXPECT_EQ(two.Count, 7);

    EXPECT_EQ(timeKillEvent(a), TIMERR_NOERROR);
    EXPECT_EQ(timeKillEvent(b), TIMERR_NOERROR);
    vt.Advance(5);
    EXPECT_EQ(one.Count, 13);
    EXPECT_EQ(vt.ActiveTimers(), 0);

    vt.SetHighResolution(false);
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

TEST(MMTimer, VirtualTimerKilledFromInsideItsCallback) {
    TVirtualMMTimerScope scope;
    TCounter c;
    c.KillAt = 4;
    ASSERT_NE(timeSetEvent(1, 0, CountTick, reinterpret_cast<uintptr_t>(&c), TIME_PERIODIC), 0u);
    // The fourth tick kills the timer while Advance is still under way, so the remaining 6 ms add
    // nothing.
    scope.Timer().Advance(10);
    EXPECT_EQ(c.Count, 4);
    EXPECT_TRUE(c.Killed);
}

} // namespace
