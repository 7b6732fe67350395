// The load and release shared by the three sound-library binders, and the function variables they
// publish.
#pragma once

#include <atomic>
#include <string>
#include <vector>

// The slot of one entry point. The timer and input threads call through it while the main thread
// may bind or unbind it: the pointer is atomic, read once per call.
class TBoundSlot {
public:
    void Set(void* entry) { Entry.store(entry, std::memory_order_release); }
    void* Get() const { return Entry.load(std::memory_order_acquire); }

private:
    std::atomic<void*> Entry{nullptr};
};

// A function variable: called, compared with null and assigned like the function pointer it holds.
template <class F> class TBoundFunction;
template <class R, class... A> class TBoundFunction<R(A...)> : public TBoundSlot {
public:
    using Fn = R (*)(A...);
    TBoundFunction& operator=(Fn f) {
        Set(reinterpret_cast<void*>(f));
        return *this;
    }
    Fn Load() const { return reinterpret_cast<Fn>(Get()); }
    operator Fn() const { return Load(); }
    R operator()(A... args) const { return reinterpret_cast<Fn>(Get())(args...); }
};

struct TBoundEntry {
    const char* Name;
    TBoundSlot* Slot;
};

// dlopen(path) and dlsym of every entry in order; on any failure the module is released, the
// handle stays null and every slot is nulled. Nothing is printed.
bool BindLibrary(void*& handle, const std::string& path, const std::vector<TBoundEntry>& entries);
// Nulls every slot and releases the module; false when dlclose failed.
bool ReleaseLibrary(void*& handle, const std::vector<TBoundEntry>& entries);
