// What the plug-in's tests share: a fake host (a recording host callback and a raw dispatcher over
// a module or an instance), the stand-in library's call log, fake ROM files and module copies.
#pragma once

#include "platform/vst2/Vst2.h"
#include "tests/TempFolder.h"

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

// The module and the stand-in library variants, as the build leaves them.
inline const std::string PluginModule = std::string(ORVANEL_BIN_DIR) + "/RoskelVsti.so";
inline std::string StandInVariant(const std::string& variant) {
    return std::string(STANDIN_DIR) + "/" + variant + "/libmt32emu.so.2";
}

// ---- The fake host: every call the plug-in makes, and the answer to the version query.
struct THostCall {
    int32_t Opcode, Index;
    intptr_t Value;
    float Opt;
};
inline std::vector<THostCall> HostCalls;
inline intptr_t HostVersionAnswer = vst2::kVstVersion;

inline intptr_t RecordingHost(vst2::AEffect*, int32_t opcode, int32_t index, intptr_t value, void*,
                              float opt) {
    HostCalls.push_back({opcode, index, value, opt});
    return opcode == vst2::audioMasterVersion ? HostVersionAnswer : 0;
}
inline std::vector<THostCall> AutomateCalls() {
    std::vector<THostCall> calls;
    for (const THostCall& c : HostCalls)
        if (c.Opcode == vst2::audioMasterAutomate) calls.push_back(c);
    return calls;
}

// The dispatcher of an effect record, raw; closes the effect at the end unless told it is closed.
struct TFakeHostEffect {
    vst2::AEffect* Effect = nullptr;
    explicit TFakeHostEffect(vst2::AEffect* effect) : Effect(effect) {}
    ~TFakeHostEffect() { Close(); }
    TFakeHostEffect(const TFakeHostEffect&) = delete;
    TFakeHostEffect& operator=(const TFakeHostEffect&) = delete;
    intptr_t operator()(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                        float opt = 0) {
        return Effect->dispatcher(Effect, opcode, index, value, ptr, opt);
    }
    std::string Text(int32_t opcode, int32_t index = 0) {
        char buffer[256];
        std::memset(buffer, 'x', sizeof buffer);
        buffer[255] = 0;
        (*this)(opcode, index, 0, buffer);
        return buffer;
    }
    void Close() {
        if (Effect != nullptr) (*this)(vst2::effClose);
        Effect = nullptr;
    }
};

// A loaded plug-in module, unloaded at the end.
struct TPluginModuleHandle {
    void* Handle = nullptr;
    vst2::VstPluginMainProc Entry = nullptr;
    explicit TPluginModuleHandle(const std::string& path) {
        Handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (Handle != nullptr)
            Entry = reinterpret_cast<vst2::VstPluginMainProc>(::dlsym(Handle, vst2::kEntryName));
    }
    ~TPluginModuleHandle() {
        if (Handle != nullptr) ::dlclose(Handle);
    }
    TPluginModuleHandle(const TPluginModuleHandle&) = delete;
    TPluginModuleHandle& operator=(const TPluginModuleHandle&) = delete;
};

// ---- The stand-in library's log, of the copy at path (which must be loaded); empty when not.
inline bool LibraryIsLoaded(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
}
inline std::vector<std::string> StandInLog(const std::string& path) {
    std::vector<std::string> lines;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return lines;
    auto log = reinterpret_cast<const char* (*)()>(::dlsym(handle, "StandInLog"));
    std::istringstream text(log != nullptr ? log() : "");
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ::dlclose(handle);
    return lines;
}
inline void ClearStandInLog(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return;
    if (auto clear = reinterpret_cast<void (*)()>(::dlsym(handle, "StandInClearLog"))) clear();
    ::dlclose(handle);
}
// The lines of the log that start with prefix.
inline std::vector<std::string> LinesStarting(const std::vector<std::string>& log,
                                              const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : log)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

// ---- Fake ROM files the stand-in recognises by their first line.
inline std::string WriteControlRom(const TempFolder& folder, const std::string& name = "control.rom") {
    return folder.Write(name, std::string("STANDIN-ROM control ctrl_mt32_1_07\n"));
}
inline std::string WritePcmRom(const TempFolder& folder, const std::string& name = "pcm.rom") {
    return folder.Write(name, std::string("STANDIN-ROM pcm pcm_mt32\n"));
}

// A copy of the module in folder, beside a copy of the stand-in variant (none: no library).
inline std::string InstallPlugin(const std::filesystem::path& folder, const std::string& variant) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    fs::copy_file(PluginModule, folder / "RoskelVsti.so", fs::copy_options::overwrite_existing);
    if (!variant.empty())
        fs::copy_file(StandInVariant(variant), folder / "libmt32emu.so.2",
                      fs::copy_options::overwrite_existing);
    return (folder / "RoskelVsti.so").string();
}
