#include "core/MidiinTidyThread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>

TMidiinTidyThread::TMidiinTidyThread(std::function<void()> requeue,
                                     std::function<void(const std::string&)> report)
    : FRequeue(std::move(requeue)), FReport(std::move(report)), FThread([this] { Execute(); }) {}

TMidiinTidyThread::~TMidiinTidyThread() {
    {
        std::lock_guard lock(FLock);
        FTerminated = true;
    }
    FWake.notify_one();
    FThread.join();
}

void TMidiinTidyThread::Signal() {
    ++FSignals;
    {
        std::lock_guard lock(FLock);
        FSignalled = true;
    }
    FWake.notify_one();
}

void TMidiinTidyThread::Execute() {
    pthread_setname_np(pthread_self(), "midiin-tidy");
    // Above its peers, so buffers are back with the device quickly in a burst of SysEx; a raise
    // the user may not make is left out.
    setpriority(PRIO_PROCESS, uint32_t(gettid()), -2);
    for (;;) {
        {
            std::unique_lock lock(FLock);
            FWake.wait(lock, [this] { return FSignalled || FTerminated; });
            if (FTerminated) return;
            FSignalled = false;
        }
        // A pass that raises must not end the thread (nor, from here, the process): without it
        // no buffer would come back to the device again.
        try {
            FRequeue();
        } catch (const std::exception& e) {
            if (!FReported && FReport) FReport(e.what());
            FReported = true;
        } catch (...) {
            if (!FReported && FReport) FReport("unknown exception");
            FReported = true;
        }
        ++FPasses;
    }
}
