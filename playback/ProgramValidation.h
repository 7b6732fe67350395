// The capital-tone fallback: a program change about to be sent on port 0 is tested against what
// the instrument has (the loaded SoundFonts, or the instrument definition), and the bank (for drum
// kits also the program) is corrected first.
#pragma once

#include <cstdint>

#include "playback/cmpMidiOutput.h"

ORVANEL_EXCEPTION(EProgramValidation, Exception);

// True when an entry of BassFonts has the preset. drumOffset is 128 for drum kits, 0 for melodic
// sounds.
bool IsSoundFontPresetAvailable(int program, int bank, int bankLSB, int drumOffset);

// The program check of the output ports (TProgramCheck): may change msg[1], sends bank selects
// and posts WM_PROGRAM_STATE (wParam channel << 16 | program, lParam MSB << 16 | LSB).
void CheckProgramChange(TMidiOutputPort& port, TPhysicalOutputPort& physical, uint8_t* msg);
