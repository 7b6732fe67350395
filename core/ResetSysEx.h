// What the reset command sends besides channel messages: the system-reset SysEx of each reset
// type, the display colours for the maker's instrument plug-ins, and the pause between channels.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Reset types as the menus' Tags number them.
enum : int32_t { rtNoSysEx = 0, rtGM = 1, rtGS = 2, rtXG = 3, rtGM2 = 4, rtQV = 5, rtCustom = 6 };
// The reset type of the menus, the stored settings and the synthesizer's event filter (which reads
// it on the engine's thread).
inline std::atomic<int32_t> ResetType{rtGS};
// The custom SysEx sender's pauses, which the reset waits too.
inline int32_t SysExDelay = 20;     // ms after every chunk, 0..500
inline int32_t SysExLastDelay = 40; // ms more after the last chunk, 0..500

// The system-reset SysEx of types 1 to 5; empty for "No SysEx", "Custom SysEx" and any other.
const std::vector<uint8_t>& ResetSysExOf(int32_t resetType);

// F0 66 7F, the font colour and the background colour as 4 bytes each, low byte first, F7. The
// bytes go as they are, 8 bits wide: only the maker's instrument reads them.
std::vector<uint8_t> ColourSysEx(uint32_t ledColor, uint32_t bgColor);

// The instruments that understand the colour SysEx: the maker's name in the vendor text (its
// first 80 characters, case as written) and either "RKLV" from vendor version 27 or "GWYV".
bool TakesColourSysEx(const std::string& vendor, uint32_t uniqueId, uint32_t vendorVersion);

// The pause after each channel's burst, in ms: sysExDelay div 8, within 2 to 10.
uint32_t ResetChannelPause(int32_t sysExDelay);
