/*
 * Loads a shared library by absolute path and looks up its symbols. The path is derived from the
 * running executable on first use, unless one was set before, and one mutex guards it; loading
 * works on a copy, outside the lock.
 */
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

#include "platform/sfman/SFMan.h"

namespace {

std::mutex PathLock;
std::string Path;
bool PathSet = false;

std::string ProgramFolder() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    // readlink writes no terminator, so its count sets the length; /opt/app/run then gives
    // /opt/app.
    std::string exe(buffer, size_t(n));
    return exe.substr(0, exe.rfind('/'));
}

} // namespace

std::string SFManLibraryPath() {
    std::lock_guard lock(PathLock);
    if (!PathSet) {
        std::string folder = ProgramFolder();
        Path = folder.empty() ? std::string() : folder + "/" + SFManLibraryName;
        PathSet = true;
    }
    return Path;
}

void SetSFManLibraryPath(std::string path) {
    std::lock_guard lock(PathLock);
    Path = std::move(path);
    // An empty path clears the flag, so the next lookup derives the default again.
    PathSet = !Path.empty();
}

void* SFManLoadLibrary() {
    std::string path = SFManLibraryPath();
    // dlopen searches LD_LIBRARY_PATH and the system folders for any name without a slash.
    if (path.empty() || path[0] != '/') return nullptr;
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* SFManGetProcAddress(void* module, const char* name) {
    return module ? dlsym(module, name) : nullptr;
}

void SFManFreeLibrary(void* module) {
    if (module) dlclose(module);
}
