#include "playback/EngineWarmUp.h"

#include <dlfcn.h>

#include <thread>

#include "platform/bass/include/bass.h"
#include "platform/bass/include/bassmidi.h"
#include "playback/unitBassOutput.h"

namespace {

struct TWarmUp {
    std::thread Worker;
    void* Libraries[2] = {nullptr, nullptr};
    HSOUNDFONT Font = 0;
    BOOL (*FontFree)(HSOUNDFONT) = nullptr;
};

TWarmUp* WarmUp = nullptr; // the main thread's

void Run(TWarmUp& warm, const std::string& folder) {
    // As the binder opens them, so that its open finds them; they are never unmapped.
    const int flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
    warm.Libraries[0] = dlopen((folder + "libbass.so").c_str(), flags);
    warm.Libraries[1] = warm.Libraries[0] ? dlopen((folder + "libbassmidi.so").c_str(), flags) : nullptr;
    dlerror();
    if (!warm.Libraries[0]) return;
    // The font first: the library reads it on a thread of its own, beside the device list, and
    // the reading takes longer than anything before the engine's start.
    if (warm.Libraries[1]) {
        auto init = reinterpret_cast<HSOUNDFONT (*)(const void*, DWORD)>(
            dlsym(warm.Libraries[1], "BASS_MIDI_FontInit"));
        auto load =
            reinterpret_cast<BOOL (*)(HSOUNDFONT, int, int)>(dlsym(warm.Libraries[1], "BASS_MIDI_FontLoad"));
        warm.FontFree =
            reinterpret_cast<BOOL (*)(HSOUNDFONT)>(dlsym(warm.Libraries[1], "BASS_MIDI_FontFree"));
        if (init && load && warm.FontFree && (warm.Font = init(DefaultSoundFont, 0))) load(warm.Font, -1, -1);
    }
    // The device list, as the engine's start asks for it: the library's kept JACK client (whose
    // first look at the server's ports faults in their whole table) and PortAudio's start; the
    // start then opens its device from this list.
    if (auto list = reinterpret_cast<BOOL (*)(DWORD, BASS_DEVICEINFO*)>(
            dlsym(warm.Libraries[0], "BASS_GetDeviceInfo"))) {
        BASS_DEVICEINFO info;
        list(0, &info);
    }
}

} // namespace

void BeginEngineWarmUp(const std::string& libraryFolder) {
    if (WarmUp) return;
    WarmUp = new TWarmUp;
    WarmUp->Worker = std::thread([warm = WarmUp, libraryFolder] { Run(*warm, libraryFolder); });
}

void AwaitEngineWarmUp() {
    if (WarmUp && WarmUp->Worker.joinable()) WarmUp->Worker.join();
}

void EndEngineWarmUp() {
    if (!WarmUp) return;
    AwaitEngineWarmUp();
    if (WarmUp->Font) WarmUp->FontFree(WarmUp->Font);
    for (void* library : WarmUp->Libraries)
        if (library) dlclose(library);
    delete WarmUp;
    WarmUp = nullptr;
}
