// Prints the sound devices the player's sound library lists here and now, one a line: the number
// the settings store for it, a tab, its name. A journey stores a device by its number with it.
#include <dlfcn.h>

#include <cstdio>

#include "platform/bass/include/bass.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) return 1;
    using TGetDeviceInfo = BOOL (*)(DWORD, BASS_DEVICEINFO*);
    auto getDeviceInfo = reinterpret_cast<TGetDeviceInfo>(dlsym(library, "BASS_GetDeviceInfo"));
    if (!getDeviceInfo) return 1;
    BASS_DEVICEINFO info{};
    for (DWORD i = 0; getDeviceInfo(i, &info); ++i)
        std::printf("%u\t%s\n", unsigned(i), info.name ? info.name : "");
    std::fflush(stdout);
    return 0; // the library's JACK client and PortAudio go with the process
}
