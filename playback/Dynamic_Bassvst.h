// Run-time binding of libbass_vst.so.
#pragma once

#include <string>

#include "playback/DynamicBinder.h"

#include "platform/bass/include/bass_vst.h"

extern void* BassVstLibHandle;

#define X(result, name, params) extern TBoundFunction<result params> name;
BASS_VST_FUNCTIONS(X)
#undef X

// True when loaded with all 26 entry points bound; as LoadBassLibrary.
bool LoadBassVstLibrary(const std::string& path);
// BASS_VST_CleanUpPlugins, then the module is released; harmless when not loaded.
bool UnloadBassVstLibrary();
