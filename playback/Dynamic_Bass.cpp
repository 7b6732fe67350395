// Run-time binding of libbass.so, and the shut-down order of the three sound libraries.
#include "playback/Dynamic_Bass.h"

#include <chrono>
#include <thread>

#include "playback/DynamicBinder.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/Dynamic_Bassvst.h"

void* BassLibHandle = nullptr;

// The header's list is expanded here into the variables and below into their name and slot pairs,
// so an entry added to it is both defined and bound.
#define X(result, name, params) TBoundFunction<result params> name;
BASS_FUNCTIONS(X)
#undef X

namespace {

const std::vector<TBoundEntry>& BassEntries() {
#define X(result, name, params) {#name, &name},
    static const std::vector<TBoundEntry> entries = {BASS_FUNCTIONS(X)};
#undef X
    return entries;
}

} // namespace

bool LoadBassLibrary(const std::string& path) {
    return BindLibrary(BassLibHandle, path, BassEntries());
}

bool UnloadBassLibrary() {
    // Must come before ReleaseLibrary, which nulls the slot this call goes through.
    if (BassLibHandle) BASS_Free();
    return ReleaseLibrary(BassLibHandle, BassEntries());
}

bool UnloadSoundLibraries() {
    using namespace std::chrono_literals;
    bool ok = true;
    std::this_thread::sleep_for(10ms);
    // With &= in place of &&, a failed release is remembered but the libraries after it are still
    // released.
    ok &= UnloadBassMidiLibrary();
    std::this_thread::sleep_for(10ms);
    ok &= UnloadBassLibrary();
    std::this_thread::sleep_for(10ms);
    ok &= UnloadBassVstLibrary();
    return ok;
}
