// The tidy thread on its real thread: one pass per wake (wakes during a pass collapse), a pass
// that raises is reported once and the thread goes on, and shut-down ends it from its wait.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "core/MidiinTidyThread.h"

namespace {

struct TPassLog {
    std::mutex Lock;
    std::condition_variable Changed;
    int Passes = 0;
    bool Hold = false; // a pass waits while set
    // Waits for the state; the pass counter of the thread is counted after the pass, unseen by
    // the condition, so the wait looks again every millisecond.
    template <class F> bool WaitFor(F done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::unique_lock lock(Lock);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Changed.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }
};

TEST(MidiinTidyThread, OnePassPerWakeAndWakesDuringAPassCollapse) {
    TPassLog log;
    TMidiinTidyThread thread(
        [&] {
            std::unique_lock lock(log.Lock);
            ++log.Passes;
            log.Changed.notify_all();
            log.Changed.wait(lock, [&] { return !log.Hold; });
        },
        nullptr);
    {
        std::lock_guard lock(log.Lock);
        log.Hold = true;
    }
    thread.Signal();
    ASSERT_TRUE(log.WaitFor([&] { return log.Passes == 1; }));
    for (int i = 0; i < 5; ++i) thread.Signal(); // during the pass: one more pass in all
    {
        std::lock_guard lock(log.Lock);
        log.Hold = false;
    }
    log.Changed.notify_all();
    ASSERT_TRUE(log.WaitFor([&] { return log.Passes == 2; }));
    ASSERT_TRUE(log.WaitFor([&] { return thread.Passes() == 2; }));
    EXPECT_EQ(log.Passes, 2);
}

TEST(MidiinTidyThread, APassThatRaisesIsReportedOnceAndTheThreadGoesOn) {
    TPassLog log;
    std::vector<std::string> reports;
    TMidiinTidyThread thread(
        [&] {
            std::lock_guard lock(log.Lock);
            ++log.Passes;
            log.Changed.notify_all();
            if (log.Passes <= 2) throw std::runtime_error("device gone");
        },
        [&](const std::string& what) {
            std::lock_guard lock(log.Lock);
            reports.push_back(what);
        });
    for (int pass = 1; pass <= 3; ++pass) {
        thread.Signal();
        ASSERT_TRUE(log.WaitFor([&] { return log.Passes == pass; }));
        ASSERT_TRUE(log.WaitFor([&] { return int(thread.Passes()) == pass; }));
    }
    std::lock_guard lock(log.Lock);
    EXPECT_EQ(reports, std::vector<std::string>{"device gone"});
}

TEST(MidiinTidyThread, ShutDownEndsItFromItsWait) {
    int passes = 0;
    {
        TMidiinTidyThread thread([&] { ++passes; }, nullptr);
    }
    EXPECT_EQ(passes, 0); // terminating is no pass
}

} // namespace
