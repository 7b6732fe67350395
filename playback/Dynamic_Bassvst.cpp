// Run-time binding of libbass_vst.so.
#include "playback/Dynamic_Bassvst.h"

#include "playback/DynamicBinder.h"

void* BassVstLibHandle = nullptr;

#define X(result, name, params) TBoundFunction<result params> name;
BASS_VST_FUNCTIONS(X)
#undef X

namespace {

const std::vector<TBoundEntry>& BassVstEntries() {
#define X(result, name, params) {#name, &name},
    // Built once, on the first call; loading and unloading walk the same table.
    static const std::vector<TBoundEntry> entries = {BASS_VST_FUNCTIONS(X)};
#undef X
    return entries;
}

} // namespace

bool LoadBassVstLibrary(const std::string& path) {
    return BindLibrary(BassVstLibHandle, path, BassVstEntries());
}

bool UnloadBassVstLibrary() {
    // The handle guards the call, since an unbound variable holds null. It runs before
    // ReleaseLibrary, while the slot and the module are still there.
    if (BassVstLibHandle) BASS_VST_CleanUpPlugins();
    return ReleaseLibrary(BassVstLibHandle, BassVstEntries());
}
