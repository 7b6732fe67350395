// The plug-in's chunk as a host hands it back (a project file's bytes): any input is either
// refused whole or taken, and what the plug-in then writes is a well-formed chunk of its values.
// The stand-in emulator library sits beside this program (built with it).
#include "plugin/uPlugin.h"
#include "tests/plugin/FakeRomPlugin.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static APlugin* plugin = APlugin::Create(&QuietHost);
    if (plugin->Synth1 == nullptr) std::abort(); // no stand-in: nothing would be fuzzed
    std::vector<uint8_t> bytes(data, data + size);
    const int32_t answer = plugin->setChunk(bytes.data(), int32_t(bytes.size()), false);
    if (answer != (size < ChunkLateParamsOffset ? 0 : int32_t(size))) std::abort();
    void* out = nullptr;
    if (plugin->getChunk(&out, false) != int32_t(ChunkSize)) std::abort();
    const auto* chunk = static_cast<const uint8_t*>(out);
    if (chunk[ChunkPathSize - 1] != 0 || chunk[2 * ChunkPathSize - 1] != 0 || chunk[ChunkBlankOffset] != 0x20)
        std::abort();
    if (plugin->TestChannel < 0 || plugin->TestChannel > 15) std::abort();
    for (int32_t i = 0; i < PluginParameterCount; ++i) {
        const float v = plugin->getParameter(i);
        if (!(v >= 0.0f && v <= 1.0f)) std::abort();
    }
    return 0;
}
