// The load and release shared by the three sound-library binders.
#pragma once

#include <string>
#include <vector>

struct TBoundEntry {
    const char* Name;
    void** Slot; // the function variable, as a data pointer
};

// dlopen(path) and dlsym of every entry in order; on any failure the module is released, the
// handle stays null and every slot is nulled. Nothing is printed.
bool BindLibrary(void*& handle, const std::string& path, const std::vector<TBoundEntry>& entries);
// Nulls every slot and releases the module; false when dlclose failed.
bool ReleaseLibrary(void*& handle, const std::vector<TBoundEntry>& entries);
