// The channel view on its real multimedia timer: frames are drawn while the window is shown,
// hidden and switched between its sizes three hundred times, while the main thread changes what the
// frames read (mode, levels, names, the font list). Run under ThreadSanitizer in its tree.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <thread>

#include "dialogs/SpectForm.h"
#include "playback/BassFonts.h"
#include "player/MainForm.h"
#include "tests/player/FormTest.h"

namespace {

// The engine's reads as they are; the request for names is counted instead of posted, since the
// main window's message wake-up goes through Qt's queued calls, whose hand-over (Qt's own lock in
// an uninstrumented library) ThreadSanitizer cannot see.
struct TCountingEngineSource : TEngineSpectSource {
    using TEngineSpectSource::TEngineSpectSource;
    void RequestChannelNames() override { ++Requests; }
    std::atomic<int> Requests{0};
};

struct SpectThreads : TFormTest {
    // Runs the event loop until done() holds, at most 20 s.
    template <typename F> bool WaitFor(F done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }
};

} // namespace

TEST_F(SpectThreads, FramesWhileShownHiddenAndResized) {
    TOrvanelfmMain main(Services, {});
    TCountingEngineSource source(main.Engine.Orvanel1);
    TSpectForm spect(main, Services, &source);
    spect.SetFrameDelay(5);
    spect.SetProgramNames(true);
    std::atomic<bool> stop{false};
    // Another thread changes what the frames read, as the engine and the input threads do.
    std::thread changer([&] {
        for (uint32_t i = 0; !stop; ++i) {
            ChannelVelocity[i % 16] = uint8_t(i % 128);
            ChannelNamesChanged = true;
            {
                std::lock_guard<std::mutex> lock(ChannelNamesLock);
                ChannelPatchNames[i % 16] = std::to_string(i % 1000) + " Name";
            }
            {
                std::lock_guard<std::mutex> lock(BassFontsLock);
                BassFonts[1].font = i % 2 ? 0 : 12345; // a font handle that comes and goes
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // a load, not a wait
        }
    });
    for (int i = 0; i < 300; ++i) {
        spect.show();
        SpectMode = i % 10 == 0 ? 3 : i % 4; // the engine's modes draw nothing without its data
        SpectDisplayInfo = i % 3 != 0;
        if (i % 10 == 0) {
            const uint32_t frames = spect.FramesShown;
            EXPECT_TRUE(WaitFor([&] { return spect.FramesShown > frames; })) << i;
        }
        if (i % 2) spect.SetMultiplier2(i % 4 == 1);
        if (i % 3 == 0) spect.hide();
        QCoreApplication::processEvents();
    }
    stop = true;
    changer.join();
    spect.close();
    EXPECT_FALSE(spect.HasSurface());
    EXPECT_GT(source.Requests, 0);
    std::lock_guard<std::mutex> lock(BassFontsLock);
    BassFonts[1].font = 0;
}
