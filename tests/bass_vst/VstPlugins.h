// Where the tests find their plug-ins: the fixture plug-ins of ours and Debian's VST 2 packages.
#pragma once

#include "tests/InstalledFiles.h"
#include "tests/bass_vst/fixtures/FixtureState.h"

#include <cmath>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

inline std::string FixturePath(const std::string& variant) {
    return std::string(VST_FIXTURE_DIR) + "/vst_fixture_" + variant + ".so";
}

// The state of a fixture that is loaded now; null when it is not.
inline TFixtureState* FixtureStateOf(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOLOAD | RTLD_LAZY);
    if (handle == nullptr) return nullptr;
    auto* state = static_cast<TFixtureState*>(::dlsym(handle, "FixtureState"));
    ::dlclose(handle); // the instance keeps it mapped
    return state;
}

// Debian's packages: dpf-plugins-vst, zynaddsubfx-vst, dragonfly-reverb-vst, lsp-plugins-vst.
inline const std::string Kars = "/usr/lib/vst/Kars-vst.so";
inline const std::string Nekobi = "/usr/lib/vst/Nekobi-vst.so";
inline const std::string MVerb = "/usr/lib/vst/MVerb-vst.so";
inline const std::string ThreeBandEQ = "/usr/lib/vst/3BandEQ-vst.so";
inline const std::string ZynAddSubFX = "/usr/lib/vst/ZynAddSubFX.so";
inline const std::string DragonflyRoom = "/usr/lib/lxvst/DragonflyRoomReverb-vst.so";
inline const std::string LspCompressor = "/usr/lib/vst/lsp-plugins/compressor-stereo.so";

// Keeps a third-party plug-in mapped for the rest of the run, so that the leak checker can still
// name the library of a leak it reports at exit (see LeakSuppressions.cpp).
// LSP's plug-ins are stubs that load one core library of their folder, which is kept too.
inline void KeepMapped(const std::string& path) {
    ::dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE);
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(path).parent_path(), ec))
        if (entry.path().filename().string().starts_with("lsp-plugins-vst2-"))
            ::dlopen(entry.path().c_str(), RTLD_NOW | RTLD_NODELETE);
}

// Root mean square of interleaved stereo frames [from, to).
inline double Rms(const std::vector<float>& stereo, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from * 2; i < to * 2; ++i) sum += double(stereo[i]) * stereo[i];
    return to > from ? std::sqrt(sum / double((to - from) * 2)) : 0.0;
}
