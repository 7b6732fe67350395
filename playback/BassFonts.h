// The synthesizer's font list: entry 0 the song's own SoundFont, entries 1 to 10 the fonts of the
// SoundFont slots, in the sound library's extended font record.
#pragma once

#include <array>
#include <mutex>

#include "platform/bass/include/bassmidi.h"

// Written on the main thread by the sound-engine set-up and the song loader, read by the program
// check on every sending thread: writers and readers hold BassFontsLock, only for the copy.
inline std::array<BASS_MIDI_FONTEX, 11> BassFonts{};
inline std::mutex BassFontsLock;
