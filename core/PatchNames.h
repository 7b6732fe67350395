// The General MIDI program names the channel strip lists, and the patch-name tables start-up
// builds from them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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

class TCustomIniFile;
struct BASS_MIDI_FONTEX;

// Where the program names come from (the "Soundfont names" setting, resolved against what is
// there): instrument definitions, the synthesizer's fonts, the sound card's SoundFont manager or
// the built-in lists.
enum class TPatchNameSource { Custom, SoundFont, Hardware, Builtin };

// The number (with the program base) as three digits, a blank and the name.
std::string PatchEntryText(int number, const std::string& name);

// A program's entry from instrument definitions: the instrument's "BankSelMethod" picks the
// "Patch[...]" key of the bank (or "Patch[*]"), whose patch-name list names the program.
std::string CustomPatchEntry(const TCustomIniFile& definitions, const TCustomIniFile& patchNames,
                             const std::string& instrument, int program, int msb, int lsb, int programBase);

// A program's name from the synthesizer's font table (entry 0 the song's font, then the slots),
// the first font that names it; empty when none does. mode is the output's MIDI mode.
std::string SoundFontPatchName(const std::array<BASS_MIDI_FONTEX, 11>& fonts, int program, int msb, int lsb,
                               bool drums, uint8_t mode, bool useBankLsb);

// Whether the program list of a channel (1..16) lists drum kits, by the source's rule; flagged:
// the output's drum flag of the channel; bank: its bank MSB.
bool ProgramListDrums(TPatchNameSource source, int channel, bool flagged, uint8_t mode, int bank);
// The drum rule of the channel menus and the channel view for a channel (1..16) by MIDI mode;
// mode 0 or 1 only channel 10. Nothing for a mode without a rule.
std::optional<bool> ModeDrumChannel(uint8_t mode, int channel, bool flagged, int bank);

// Every "&" doubled, for a menu item's text.
std::string DoubleAmpersands(const std::string& text);
