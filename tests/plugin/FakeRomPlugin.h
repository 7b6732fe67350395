// An instance of the plug-in made in this process (no module), for benchmarks, fuzz targets and
// the editor gallery: a host that answers only the version query, and the emulators opened on fake
// ROM files that the stand-in library beside the program recognises by their first line.
#pragma once

#include "plugin/uPlugin.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

inline intptr_t QuietHost(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == vst2::audioMasterVersion ? vst2::kVstVersion : 0;
}

// The ROM files are written in folder, their first lines after "STANDIN-ROM " as given (a name
// after the id is what the editor shows). Null without the stand-in library; the caller checks
// RomsLoaded.
inline std::unique_ptr<APlugin> OpenWithFakeRoms(const std::filesystem::path& folder,
                                                 const std::string& controlLine = "control ctrl_mt32_1_07",
                                                 const std::string& pcmLine = "pcm pcm_mt32") {
    std::unique_ptr<APlugin> plugin(APlugin::Create(&QuietHost));
    if (plugin->Synth1 == nullptr) return nullptr;
    std::filesystem::create_directories(folder);
    const std::string control = (folder / "control.rom").string(), pcm = (folder / "pcm.rom").string();
    std::ofstream(control) << "STANDIN-ROM " << controlLine << "\n";
    std::ofstream(pcm) << "STANDIN-ROM " << pcmLine << "\n";
    void* data = nullptr;
    plugin->getChunk(&data, false);
    std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + ChunkSize);
    std::memcpy(chunk.data(), control.c_str(), control.size() + 1);
    std::memcpy(chunk.data() + ChunkPathSize, pcm.c_str(), pcm.size() + 1);
    plugin->setChunk(chunk.data(), int32_t(chunk.size()), false);
    return plugin;
}
