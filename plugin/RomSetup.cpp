/*
 * Maps the DAC list's entries to parameter values and back, words the overlay and checks ROM file
 * extensions, all without shared state.
 */
#include "plugin/RomSetup.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

int32_t DacItemOfMode(int32_t mode) {
    return mode <= 1 ? 0 : mode == 2 ? 1 : 2;
}

int32_t DacModeOfItem(int32_t item) {
    return item <= 0 ? 0 : item == 1 ? 2 : 3;
}

std::string RomOverlayText(const mt32emu_rom_info& info) {
    const std::string control =
        info.control_rom_description != nullptr ? info.control_rom_description : "No Control ROM";
    std::string pcm = info.pcm_rom_description != nullptr ? info.pcm_rom_description : "No PCM ROM";
    // The 3 is the " - " between them. Descriptions of 30 and 21 characters make exactly 54 and
    // stay; one more character switches to the id, in capitals.
    if (control.size() + 3 + pcm.size() > 54) {
        pcm = std::string(info.pcm_rom_id != nullptr ? info.pcm_rom_id : "") + " ROM";
        for (char& c : pcm)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return control + " - " + pcm;
}

bool IsRomFileName(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension == ".rom" || extension == ".bin";
}
