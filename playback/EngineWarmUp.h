// What the sound engine's start can do before the settings say what it is, on a thread of its own
// while the window is built: the sound libraries mapped and bound by the loader; the default
// SoundFont's reading begun, which a slot left empty takes (a font opened from the same file takes
// the reading; another choice lets it go unused); and the device list made, which opens the JACK
// client that asks the server (its first read of the server's ports faults in their whole table,
// tenths of a second) and starts PortAudio.
#pragma once

#include <string>

// Begins the warm-up: the program's entry, before anything else starts.
void BeginEngineWarmUp(const std::string& libraryFolder);
// Waits until the warm-up has done its own work, so that none of it runs beside the engine's start
// (JACK's and PortAudio's start read the environment the engine sets). No warm-up: returns.
void AwaitEngineWarmUp();
// Lets go of what it holds, once the engine runs or will not: its font, its hold on the libraries.
void EndEngineWarmUp();
