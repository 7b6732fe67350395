// Live MIDI on its real threads: a keyboard playing into the input's thread while the window
// drains its messages, the tidy thread giving buffers back, and the feedback alert closing the
// ports while the input still sends.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/MidiinTidyThread.h"
#include "tests/player/LiveMidiForm.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <class F> bool PumpUntil(TOrvanelfmMain& form, F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        form.Receiver.WaitMessage(10);
        form.Receiver.ProcessMessages();
        QCoreApplication::processEvents();
    }
    return true;
}

TEST_F(TLiveMidiTest, AKeyboardPlaysIntoTheInputThreadWhileTheWindowDrains) {
    TOrvanelfmMain& form = Make();
    form.Engine.Orvanel1.TextDisplay = true;
    const uint32_t wakes = form.LiveMidiState().TidyThread->Signals(); // the start-up's reset wakes it too
    constexpr int Rounds = 300;
    std::thread keyboard([&] {
        Bytes xg = {0xF0, 0x43, 0x10, 0x4C, 0x06, 0x00, 0x00, 'H', 'i', 0xF7};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; i < Rounds; ++i) {
            // No faster than the input gives its SysEx buffers back, as a keyboard's cable is: with
            // none queued a SysEx is lost, and a loaded machine may run the tidy thread late.
            while (form.LiveMidiState().MidiInSysExCount.load() < i - MidiInBuffersPerDevice / 2 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            Inputs->Feed(0, {0x90, uint8_t(40 + i % 40), 100});
            Inputs->Feed(0, {0x80, uint8_t(40 + i % 40), 0});
            Inputs->Feed(0, {0xB0, 7, uint8_t(i % 128)});
            Inputs->Feed(0, xg);
        }
    });
    const bool done = PumpUntil(form, [&] { return form.LiveMidiState().MidiInCount.load() == 4 * Rounds; });
    keyboard.join();
    ASSERT_TRUE(done) << form.LiveMidiState().MidiInCount << " of " << 4 * Rounds << " messages, "
                      << form.LiveMidiState().MidiInSysExCount << " SysEx";
    PumpUntil(form, [&] { return form.Receiver.QueuedCount() == 0; });
    EXPECT_EQ(form.LiveMidiState().MidiInSysExCount, Rounds);
    EXPECT_EQ(form.LiveMidiState().TidyThread->Signals(), wakes + uint32_t(Rounds / 4));
}

TEST_F(TLiveMidiTest, TheFeedbackAlertClosesThePortsWhileTheInputStillSends) {
    TOrvanelfmMain& form = Make();
    std::atomic<bool> stop{false};
    std::atomic<int> fed{0};
    std::thread keyboard([&] {
        while (!stop) {
            Inputs->Feed(0, {0x90, 60, 100});
            ++fed;
        }
    });
    PumpUntil(form, [&] { return fed.load() > 100; });
    form.FeedbackLoopMessage();
    stop = true;
    keyboard.join();
    EXPECT_FALSE(form.Engine.MOut1.Active());
    EXPECT_FALSE(form.Engine.Min1.DeviceOpen(0));
    EXPECT_EQ(Services.Boxes.size(), 1u);
}

} // namespace
