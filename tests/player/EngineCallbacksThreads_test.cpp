// The engine's callbacks on a thread of their own while the main thread seeks, starts and stops
// and switches the meters: the words they share are read without the sequencer's clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/EngineCallbacks.h"
#include "platform/vst2/Vst2.h"
#include "playback/cmpOrvanel.h"
#include "sequence/unitMidiGlobals.h"

TEST(EngineCallbacksThreads, TheCallbacksReadWhileTheSequencerMoves) {
    TOrvanel seq;
    CallbackSequencer = &seq;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> rounds{0};
    std::thread audio([&] {
        vst2::VstTimeInfo t{};
        t.sampleRate = 44100;
        std::vector<int16_t> block(256, 1000);
        while (!stop) {
            VstTimeInfoProc(1, 8, 0, 0, &t);
            VstTimeInfoProc(2, 8, 0, 0, &t);
            RecordDspProc(0, 0, block.data(), uint32_t(block.size() * 2), nullptr);
            ++rounds;
        }
    });
    for (int i = 0; i < 500 || rounds < 100; ++i) {
        seq.SetPosition(i % 97);
        TransportChanged = true;
        VuMetersOn = i % 2 == 0;
        seq.TempoPercent = 1.0 + (i % 5) * 0.1;
        if (i > 100000) break;
    }
    stop = true;
    audio.join();
    EXPECT_GE(rounds.load(), 100u);
    VuMetersOn = true;
    CallbackSequencer = nullptr;
}
