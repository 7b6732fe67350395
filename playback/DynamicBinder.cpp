// dlopen and dlsym for the sound-library binders.
#include "playback/DynamicBinder.h"

#include <dlfcn.h>

bool BindLibrary(void*& handle, const std::string& path, const std::vector<TBoundEntry>& entries) {
    if (handle) return true;
    // Never unmapped: FluidSynth's GLib types cannot be registered twice in one process, so a
    // sound engine switched off and on again must find the same module. Unloading still unbinds.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        dlerror(); // read and dropped: a missing library fails silently
        for (auto& e : entries) e.Slot->Set(nullptr);
        return false;
    }
    bool all = true;
    for (auto& e : entries) {
        e.Slot->Set(dlsym(module, e.Name));
        if (!e.Slot->Get()) all = false;
    }
    dlerror();
    if (!all) {
        // Nothing may keep pointing into a module that is gone.
        for (auto& e : entries) e.Slot->Set(nullptr);
        dlclose(module);
        return false;
    }
    handle = module;
    return true;
}

bool ReleaseLibrary(void*& handle, const std::vector<TBoundEntry>& entries) {
    for (auto& e : entries) e.Slot->Set(nullptr);
    if (!handle) return true;
    bool ok = dlclose(handle) == 0;
    handle = nullptr;
    return ok;
}
