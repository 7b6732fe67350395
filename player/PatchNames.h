// The General MIDI program names the channel strip lists, and the patch-name tables start-up
// builds from them.
#pragma once

#include <array>
#include <string>
#include <vector>

// "Acoustic Grand Piano" ... "Gunshot", by program number.
extern const std::array<const char*, 128> GMProgramNames;

// The 128 items of the program box: three-digit number from programBase, a blank, the name.
std::vector<std::string> ProgramComboItems(int programBase);
// The program box's items renumbered from programBase, at most 36 characters each.
std::vector<std::string> MakeGMPatchNames(const std::vector<std::string>& comboItems, int programBase);
// Every program "nnn --- ", the known kits named.
std::vector<std::string> MakeDrumKitNames(int programBase);
