// Converts a MUS score into the image of a Standard MIDI File of format 0 with one track.
// The delay after an event with the last flag is read also when the event is skipped: reading it
// only after written events would take its bytes for the next event.
#pragma once

#include <string>

#include "platform/rtl/Classes.h"

// True when the whole score was converted; False when the source is no MUS file (shorter than
// 14 bytes or without its id) or a write to the target failed. A score cut short ends with the
// events that are whole. The name is cut to 127 characters. The target is written from its
// position, which counts as byte 0 of the image.
bool MusToMidi(const std::string& trackName, TCustomMemoryStream& source, TStream& target);
