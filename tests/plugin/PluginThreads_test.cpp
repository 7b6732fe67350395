// Hosts create and close instances on several threads at once: the library is loaded once,
// counted by every instance that holds it and unloaded with the last.
#include "plugin/uPlugin.h"
#include "tests/plugin/PluginTestSupport.h"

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

} // namespace
