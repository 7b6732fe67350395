// The no-sound device: a clock thread that pulls the mix every 10 ms on absolute deadlines of the
// monotonic clock, as a device callback would, and drops it.
#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/bass/BassInternal.h"

namespace bass {

namespace {

class TNullDevice : public TDevice {
public:
    explicit TNullDevice(DWORD freq) : Freq(freq) {}
    ~TNullDevice() override { Stop(); }

    bool Start() override {
        Running = true;
        Thread = std::thread([this] { Run(); });
        return true;
    }
    void Stop() override {
        Running = false;
        if (Thread.joinable()) Thread.join();
    }
    DWORD Rate() const override { return Freq; }
    DWORD LatencyMs() const override { return 10; }

private:
    void Run() {
        EnterRenderThread();
        std::vector<float> buffer(2 * (Freq / 100 + 2));
        double carry = 0;
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (Running.load(std::memory_order_relaxed)) {
            DWORD frames = PeriodFrames(Freq, 10, carry);
            RenderMix(Interleaved(buffer.data()), frames);
            next.tv_nsec += 10000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            // After a stall the missed periods are skipped, not rendered in a burst.
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > next.tv_sec + 1) next = now;
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }

    DWORD Freq;
    std::atomic<bool> Running{false};
    std::thread Thread;
};

} // namespace

std::unique_ptr<TDevice> CreateNullDevice(DWORD freq) {
    return std::make_unique<TNullDevice>(freq);
}

} // namespace bass
