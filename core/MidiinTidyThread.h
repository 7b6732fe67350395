// The MIDI input's tidy thread: on each signal it hands the input's finished SysEx buffers back
// to their devices, which the input's own callback must not do.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TMidiinTidyThread {
public:
    // requeue: one pass (the input's RequeueBuffers); report: told once, on this thread, of the
    // first pass that raised (the thread goes on).
    TMidiinTidyThread(std::function<void()> requeue, std::function<void(const std::string&)> report);
    // Asks it to end, wakes it and waits: it ends within the pass it may be in.
    ~TMidiinTidyThread();
    TMidiinTidyThread(const TMidiinTidyThread&) = delete;
    TMidiinTidyThread& operator=(const TMidiinTidyThread&) = delete;

    // Any thread, the input's callback included; never waits. Signals during a pass collapse
    // into one further pass.
    void Signal();
    uint32_t Passes() const { return FPasses.load(); }
    uint32_t Signals() const { return FSignals.load(); }

private:
    void Execute();

    std::function<void()> FRequeue;
    std::function<void(const std::string&)> FReport;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FSignalled = false;
    bool FTerminated = false;
    bool FReported = false;
    std::atomic<uint32_t> FPasses{0}, FSignals{0};
    std::thread FThread; // last: started once everything above exists
};
