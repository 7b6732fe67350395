// The VST windows as the program installs them into the windows' seams.
#pragma once

// Puts the makers of the instrument and effect windows and their freeing in place.
void InstallVstWindows();
