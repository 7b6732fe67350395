// Run-time binding of libbass.so: loads it from a given path and publishes every entry point in a
// process-wide function variable of the same name, all or none.
#pragma once

#include <string>

#include "playback/DynamicBinder.h"

#include "platform/bass/include/bass.h"

extern void* BassLibHandle; // null while not loaded

#define X(result, name, params) extern TBoundFunction<result params> name;
BASS_FUNCTIONS(X)
#undef X

// True when the library is loaded and all 36 entry points are bound; a second call answers True
// and keeps the first module. A failure shows nothing and leaves every variable null.
bool LoadBassLibrary(const std::string& path);
// BASS_Free, then the module is released; harmless when not loaded. False when the release failed.
bool UnloadBassLibrary();

// Shut-down order: libbassmidi, libbass, libbass_vst, each after a 10 ms pause. False when any
// release failed (the main form then ends the process with exit code 1).
bool UnloadSoundLibraries();
