// Run-time binding of libbassmidi.so (after libbass.so; released before it).
#pragma once

#include <string>

#include "playback/DynamicBinder.h"

#include "platform/bass/include/bassmidi.h"

extern void* BassMidiLibHandle;

#define X(result, name, params) extern TBoundFunction<result params> name;
BASSMIDI_FUNCTIONS(X)
#undef X

// True when loaded with all 19 entry points bound; as LoadBassLibrary.
bool LoadBassMidiLibrary(const std::string& path);
// Releases the module (no library call first); harmless when not loaded.
bool UnloadBassMidiLibrary();
