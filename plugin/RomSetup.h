// What the ROM set-up dialog edits: the two ROM files and the options that take effect when the
// emulators re-open. The dialog fills one from the plug-in and hands it back on OK.
#pragma once

#include "plugin/Dyn_mt32emu.h"

#include <cstdint>
#include <string>

struct TRomSetup {
    std::string ControlRom, PcmRom;
    int32_t DelayMode = 0;   // parameter 4, the list's index
    int32_t DacItem = 0;     // the list's index: "High quality ", "Generation 1 ", "Generation 2"
    int32_t ReverbMode = 0;  // parameter 6, the list's index
    int32_t ReverbTime = 5;  // 0 to 7
    int32_t ReverbLevel = 3; // 0 to 7
    int32_t Partials = 32;   // 8 to 64
    bool Float = false, DoubleVolume = false, NiceAmpRamp = true, Multithreaded = false;
};

// Parameter 5's value 0 or 1 shows as the first entry, 2 and 3 as the next two; the entries give
// 0, 2 and 3 back (the library's pure mode cannot be chosen).
int32_t DacItemOfMode(int32_t mode);
int32_t DacModeOfItem(int32_t item);

// The overlay after a re-open: the ROMs' descriptions, or the PCM ROM's id when both are too long.
std::string RomOverlayText(const mt32emu_rom_info& info);

// Longest ROM path the chunk holds.
inline constexpr size_t RomPathLimit = 260;
inline constexpr const char* RomPathTooLongText = "ROM file paths longer than 260 bytes are not supported!";
inline constexpr const char* RomOnlyText = "Only ROM files are supported!";
// Whether a dropped file's name ends in ".rom" or ".bin", in any case.
bool IsRomFileName(const std::string& path);
