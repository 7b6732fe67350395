// What the sound engine's start can do before the settings say what it is, on a thread of its own
// while the window is built: the JACK server's port list read once, since the first read in a
// process faults in the server's whole port table (tenths of a second); the sound libraries mapped
// and bound by the loader; and the default SoundFont read, which a slot left empty takes (a font
// opened from the same file takes the reading; another choice lets it go unused).
#pragma once

#include <string>

// Begins the warm-up: the program's entry, before anything else starts.
void BeginEngineWarmUp(const std::string& libraryFolder);
// Waits until the warm-up has done its own work, so that none of it runs beside the engine's start
// (JACK's and PortAudio's start read the environment the engine sets). No warm-up: returns.
void AwaitEngineWarmUp();
// Lets go of what it holds, once the engine runs or will not: its font, its hold on the libraries.
void EndEngineWarmUp();
