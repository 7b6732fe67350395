// Run-time binding of libbassmidi.so.
#include "playback/Dynamic_Bassmidi.h"

#include "playback/DynamicBinder.h"

void* BassMidiLibHandle = nullptr;

#define X(result, name, params) TBoundFunction<result params> name;
BASSMIDI_FUNCTIONS(X)
#undef X

namespace {

const std::vector<TBoundEntry>& BassMidiEntries() {
#define X(result, name, params) {#name, &name},
    // The dlsym name and the slot it fills come from the same list item, so they cannot drift
    // apart.
    static const std::vector<TBoundEntry> entries = {BASSMIDI_FUNCTIONS(X)};
#undef X
    return entries;
}

} // namespace

bool LoadBassMidiLibrary(const std::string& path) {
    return BindLibrary(BassMidiLibHandle, path, BassMidiEntries());
}

bool UnloadBassMidiLibrary() {
    // With a null handle this answers true, so a library never loaded does not fail
    // UnloadSoundLibraries.
    return ReleaseLibrary(BassMidiLibHandle, BassMidiEntries());
}
