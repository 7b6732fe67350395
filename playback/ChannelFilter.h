// What the channel strip does to a channel message, whether it comes from the song, the MIDI input
// or network MIDI: the items the user forced, mute and solo, the key map and the transposition.
// The sequencer's and the input's threads call it: nothing here allocates, locks or waits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "playback/cmpOrvanel.h"

// A channel's forced items: its 128 controllers, then these two.
inline constexpr size_t ForcedPitchBend = 128, ForcedProgram = 129;

// A controller, program change or pitch bend of an item the user forced on its channel: it is not
// sent. Reset All Controllers counts as forced while modulation, expression or sustain is.
bool IsForced(const TChannelState& state, const uint8_t* msg);

// Mute and solo of a note: false when it is left out (its channel muted, or not soloed while some
// are); with MuteAttenuate such a note goes on at 0.4 of its velocity.
bool PassesMuteAndSolo(const TOrvanel& seq, uint8_t* msg);

// Whether the key map and the transposition apply to the channel.
bool KeyMapCovers(const TOrvanel& seq, uint8_t channel);

// The key of a note on a channel the key map covers: through keys when given, then moved by
// transpose. False when it leaves 0 to 127, and the note is left out.
bool MapNoteKey(const TOrvanel& seq, uint8_t* msg, const std::array<uint8_t, 132>* keys, int transpose);
