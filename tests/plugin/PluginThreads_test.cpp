// Hosts create and close instances on several threads at once: the library is loaded once,
// counted by every instance that holds it and unloaded with the last.
#include "plugin/uPlugin.h"
#include "tests/plugin/PluginInstance.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

intptr_t QuietHost(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == vst2::audioMasterVersion ? vst2::kVstVersion : 0;
}

TEST(PluginThreads, InstancesMadeAndClosedAtOnceShareOneLibrary) {
    const std::string library = Mt32emuLibraryPath();
    std::atomic<int> withoutEmulators{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t)
        hosts.emplace_back([&withoutEmulators] {
            for (int n = 0; n < 25; ++n) {
                vst2::AEffect* e = VstPluginEntry(&QuietHost);
                void* data = nullptr;
                if (e->dispatcher(e, vst2::effGetChunk, 0, 0, &data, 0) != 603) ++withoutEmulators;
                e->setParameter(e, ParamOutputGain, 0.5f);
                e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0);
            }
        });
    for (std::thread& h : hosts) h.join();
    EXPECT_EQ(withoutEmulators, 0);
    EXPECT_EQ(InstanceCount.load(), 0);
    EXPECT_FALSE(LibraryIsLoaded(library));
    EXPECT_EQ(mt32emu_create_context, nullptr); // the variables went with the library
}

// The host's audio thread renders and sends events while its GUI thread switches the render
// thread on and off, changes parameters and the sample rate, and asks for program names.
TEST(PluginThreads, SettingsChangeWhileTheAudioThreadRendersAndSendsEvents) {
    TOpenInstance i;
    SetSignal(i.Plugin->Synth1, 0.125f, 0.125f);
    SetSignal(i.Plugin->Synth2, 0.25f, 0.25f);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<float> left, right;
        while (!stop.load()) {
            auto on = Midi(0x90, 60, 100), off = Midi(0x80, 60, 0);
            std::vector<uint8_t> gm = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
            auto reset = SysEx(gm);
            if (blocks % 50 == 0)
                i.Send({Ev(reset)});
            else
                i.Send({Ev(on), Ev(off)});
            i.Render(left, right, 256);
            const float v = left[0];
            // Synth1 alone, or both, by whether Synth2's part made it in time; never anything else.
            if (v != float(0.125 + 1e-24) && v != float(0.375 + 1e-24) && v != float(1e-24) && v != 0.0f)
                ADD_FAILURE() << v;
            ++blocks;
        }
    });
    for (int n = 0; n < 40; ++n) {
        i.SetParam(ParamMultithreaded, n % 2 == 0 ? 1.0f : 0.0f);
        i.SetParam(ParamOutputGain, 0.5f);
        i.SetParam(ParamReverbMode, n % 2 == 0 ? 0.5f : 0.0f);
        i.Host(vst2::effSetBypass, 0, n % 3 == 0);
        i.Host(vst2::effSetBypass, 0, 0);
        vst2::MidiProgramName name{};
        i.Host(vst2::effGetCurrentMidiProgram, 1, 0, &name);
        i.Host(vst2::effHasMidiProgramsChanged, n % 16);
        (void)i.Plugin->LcdText();
        if (n % 10 == 0) i.Host(vst2::effSetSampleRate, 0, 0, nullptr, n % 20 == 0 ? 48000.0f : 44100.0f);
        // Each round waits for the audio thread to have rendered a block more.
        const int seen = blocks.load();
        while (blocks.load() == seen) std::this_thread::yield();
    }
    stop = true;
    audio.join();
    EXPECT_GT(blocks.load(), 40);
}

// A render thread that overruns the wait: its block and the next go without Synth2, buffer 2
// stays its own, and the late result is dropped; Synth2 is touched again only once it is done.
TEST(PluginThreads, ALateRenderThreadCostsBlocksTheirSecondSynthOnly) {
    std::vector<float> real = Defaults();
    real[ParamMultithreaded] = 1;
    TOpenInstance i(real);
    ASSERT_TRUE(i.Plugin->RenderThreadRunning());
    SetSignal(i.Plugin->Synth1, 0.25f, 0.25f);
    SetSignal(i.Plugin->Synth2, 0.5f, 0.5f);
    std::vector<float> left, right;
    i.Render(left, right, 64);
    EXPECT_EQ(left[0], float(0.75 + 1e-24));
    HoldRender(i.Plugin->Synth2, true);
    i.Render(left, right, 64); // waits the 250 ms
    EXPECT_EQ(left, std::vector<float>(64, float(0.25 + 1e-24)));
    WaitForHeldRender();
    i.Render(left, right, 64); // the thread still has Synth2: no wait, no Synth2
    EXPECT_EQ(right, std::vector<float>(64, float(0.25 + 1e-24)));
    // A setting from the host's other thread waits until the thread has let Synth2 go.
    std::atomic<bool> changed{false};
    std::thread gui([&] {
        i.SetParam(ParamOutputGain, 0.25f);
        changed = true;
    });
    HoldRender(i.Plugin->Synth2, false);
    gui.join();
    EXPECT_TRUE(changed);
    i.Render(left, right, 64);
    EXPECT_EQ(left[0], float(0.75 + 1e-24));
    // Closing waits for the thread too.
}

// Synth2 reports a reconfiguration from inside its render on the render thread, while the audio
// thread holds RenderLock and waits: the block still gets Synth2, and nothing hangs after.
TEST(PluginThreads, ACallbackOnTheRenderThreadNeitherWaitsNorHangs) {
    std::vector<float> real = Defaults();
    real[ParamMultithreaded] = 1;
    TOpenInstance i(real);
    SetSignal(i.Plugin->Synth1, 0.25f, 0.25f);
    SetSignal(i.Plugin->Synth2, 0.5f, 0.5f);
    ReconfigOnNextRender(i.Plugin->Synth2);
    std::vector<float> left, right;
    i.Render(left, right, 64);
    EXPECT_EQ(left[0], float(0.75 + 1e-24));
    i.SetParam(ParamOutputGain, 0.25f); // would wait for ever for a thread stuck in the callback
    i.Render(left, right, 64);
    EXPECT_EQ(left[0], float(0.75 + 1e-24));
    EXPECT_TRUE(i.Plugin->RenderThreadRunning());
}

} // namespace
