#include "playback/EngineWarmUp.h"

#include <dlfcn.h>
#include <jack/jack.h>

#include <thread>

#include "platform/bass/include/bassmidi.h"
#include "platform/libnotices/JackClients.h"
#include "playback/unitBassOutput.h"

namespace {

struct TWarmUp {
    std::thread Worker;
    void* Libraries[2] = {nullptr, nullptr};
    HSOUNDFONT Font = 0;
    BOOL (*FontFree)(HSOUNDFONT) = nullptr;
};

TWarmUp* WarmUp = nullptr; // the main thread's

void Run(TWarmUp& warm, const std::string& server, const std::string& folder) {
    // Through the kept client, which the MIDI and capture lists ask later: the table stays mapped
    // while it lives.
    AskJackServer(server, [](jack_client_t* kept) {
        if (const char** ports = jack_get_ports(kept, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0)) jack_free(ports);
    });
    // As the binder opens them, so that its open finds them; they are never unmapped.
    const int flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
    warm.Libraries[0] = dlopen((folder + "libbass.so").c_str(), flags);
    warm.Libraries[1] = warm.Libraries[0] ? dlopen((folder + "libbassmidi.so").c_str(), flags) : nullptr;
    dlerror();
    if (!warm.Libraries[1]) return;
    auto init =
        reinterpret_cast<HSOUNDFONT (*)(const void*, DWORD)>(dlsym(warm.Libraries[1], "BASS_MIDI_FontInit"));
    auto load =
        reinterpret_cast<BOOL (*)(HSOUNDFONT, int, int)>(dlsym(warm.Libraries[1], "BASS_MIDI_FontLoad"));
    warm.FontFree = reinterpret_cast<BOOL (*)(HSOUNDFONT)>(dlsym(warm.Libraries[1], "BASS_MIDI_FontFree"));
    if (!init || !load || !warm.FontFree) return;
    // The library reads it on a thread of its own.
    if ((warm.Font = init(DefaultSoundFont, 0))) load(warm.Font, -1, -1);
}

} // namespace

void BeginEngineWarmUp(const std::string& libraryFolder) {
    if (WarmUp) return;
    WarmUp = new TWarmUp;
    const std::string server = DefaultJackServer();
    WarmUp->Worker =
        std::thread([warm = WarmUp, server, libraryFolder] { Run(*warm, server, libraryFolder); });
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
