// The messages that ALSA, JACK and FluidSynth print by themselves, taken through their own hooks:
// probing noise (a missing JACK server, ALSA's device probes) is dropped, what a user must act on
// is said on standard error once. The sound libraries and the MIDI layer install the same hooks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// ALSA's error handler and JACK's error and info functions; call it before a library that probes
// devices starts, and again after (a library may put in its own). Any thread.
void RouteAlsaAndJackMessages();

// What one owner (a MIDI stream) has said already, by kind: each kind once. Lock-free, bounded:
// past its slots every further kind is kept quiet.
class TNoticeMemory {
public:
    // A silent memory says nothing at all (messages about work done aside, such as the preset
    // checks of an engine that only loads a font).
    explicit TNoticeMemory(bool silent = false) : Silent(silent) {}
    // True the first time `kind` (never 0) is offered.
    bool First(uint64_t kind);

private:
    bool Silent;
    std::array<std::atomic<uint64_t>, 32> Kinds{};
};

// A library message of a level (the values of FluidSynth's: 0 panic, 1 error, 2 warning, 3 info,
// 4 debug) said for the owner that the calling thread works for (see TNoticeScope), or for the
// process when none: errors and warnings once per kind and owner, information never. The kind is
// the text without its numbers, so "(chan=3,key=60)" and "(chan=4,key=61)" are one kind. No
// allocation: it may run on the render thread.
void LibraryNotice(const char* library, int level, const char* text);

// The owner of the library messages of this thread while it lives.
class TNoticeScope {
public:
    explicit TNoticeScope(TNoticeMemory* memory);
    ~TNoticeScope();
    TNoticeScope(const TNoticeScope&) = delete;
    TNoticeScope& operator=(const TNoticeScope&) = delete;

private:
    TNoticeMemory* Previous;
};
