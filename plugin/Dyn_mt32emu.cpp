#include "plugin/Dyn_mt32emu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <link.h>

#define MT32EMU_DEFINE_VARIABLE(name, result, args) result(*name) args = nullptr;
MT32EMU_FUNCTIONS(MT32EMU_DEFINE_VARIABLE)
#undef MT32EMU_DEFINE_VARIABLE

std::mutex LibraryLoadLock;
std::atomic<int32_t> InstanceCount{0};

namespace {

void* LibraryHandle = nullptr;

// Each variable beside the symbol name it binds, in binding order.
struct TBinding {
    const char* Name;
    void** Variable;
};
#define MT32EMU_BINDING(name, result, args) {#name, reinterpret_cast<void**>(&name)},
const TBinding Bindings[] = {MT32EMU_FUNCTIONS(MT32EMU_BINDING)};
#undef MT32EMU_BINDING
static_assert(std::size(Bindings) == 50);

void ClearVariables() {
    for (const TBinding& b : Bindings) *b.Variable = nullptr;
}

} // namespace

bool Mt32emuLibraryLoaded() {
    return LibraryHandle != nullptr;
}

bool LoadMt32emuLibrary(const std::string& path) {
    if (LibraryHandle != nullptr) return true;
    // Local binding: the library's names must not resolve another module's symbols, nor ours.
    LibraryHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (LibraryHandle == nullptr) return false;
    bool complete = true;
    for (const TBinding& b : Bindings) {
        *b.Variable = ::dlsym(LibraryHandle, b.Name);
        if (*b.Variable == nullptr && std::strcmp(b.Name, Mt32emuOptionalFunction) != 0) complete = false;
    }
    if (!complete) UnloadMt32emuLibrary();
    return complete;
}

void UnloadMt32emuLibrary() {
    // Cleared, so that a call after the unload finds null rather than unmapped code.
    ClearVariables();
    if (LibraryHandle == nullptr) return;
    ::dlclose(LibraryHandle);
    LibraryHandle = nullptr;
}

namespace {

// The module's file as the host named it when it loaded it; empty when the code is linked into a
// program (tests, benchmarks), whose entry has no name.
std::string LoadedModulePath() {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&LoadedModulePath), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) == 0 ||
        map == nullptr || map->l_name == nullptr)
        return {};
    return map->l_name;
}

std::string Beside(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1) + Mt32emuLibraryName;
}

} // namespace

std::string PluginModulePath() {
    const std::string loaded = LoadedModulePath();
    char resolved[PATH_MAX];
    return ::realpath(loaded.empty() ? "/proc/self/exe" : loaded.c_str(), resolved) != nullptr
               ? std::string(resolved)
               : std::string();
}

std::string Mt32emuLibraryPath() {
    return Beside(PluginModulePath());
}

std::vector<std::string> Mt32emuLibraryCandidates() {
    std::vector<std::string> paths;
    for (const std::string& path : {Beside(LoadedModulePath()), Mt32emuLibraryPath()})
        if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
    paths.emplace_back(Mt32emuLibraryName);
    return paths;
}
