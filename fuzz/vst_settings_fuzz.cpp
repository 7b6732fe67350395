// VST settings files from outside: whatever the file holds, the reader either refuses it whole or
// gives the plug-in only what fits its counts, and never reads past the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "dialogs/DVstFxStore.h"

namespace {

struct TFuzzPlugin : TVstFxPlugin {
    std::vector<uint8_t> Chunk() override { return {}; }
    int32_t ProgramCount() override { return 4; }
    int32_t ParamCount() override { return 3; }
    std::string ProgramName(int32_t) override { return "p"; }
    std::vector<float> ProgramParams(int32_t) override { return {0, 0, 0}; }
    void SetChunk(const std::vector<uint8_t>&) override {}
    void SetProgramParams(int32_t program, const std::vector<float>& values) override {
        if (program < 0 || program >= 4 || values.size() > 3) std::abort();
    }
};

const std::string& File() {
    static const std::string* path = [] {
        char name[] = "/tmp/orvanel-vst-settings-fuzz-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        ::close(fd);
        auto* p = new std::string(name);
        std::atexit([] { std::remove(File().c_str()); });
        return p;
    }();
    return *path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(File().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    TFuzzPlugin plugin;
    BASS_VST_INFO info{};
    info.uniqueID = 0x41424344;
    try {
        ReadVstSettingsFile(plugin, info, File());
    } catch (const Exception&) {
    }
    return 0;
}
