/*
 * Defines the constant table of patch category names.
 */
#include "sequence/cmpInstrument.h"

// Entry 7 (ptBass) is "Basses"; a type inserted without its text shifts later names and leaves the
// last pointer null.
const std::array<const char*, ptDrums + 1> PatchTypeNames = {
    "Synth Pad", "Acoustic Piano", "Brass",      "Electric Piano", "Musical Effect", "Winds",
    "Strings",   "Basses",         "Synth Comp", "Synth Lead",     "Keyboards",      "Plucked",
    "Organ",     "Percussion",     "Choir",      "Sound Effects",  "Drum Voices",
};
