/*
 * Builds the SysEx bytes and the pause that a reset sends, from constant data and plain
 * arithmetic. Apart from the fixed table, made once and handed out by reference, the functions
 * keep no state, so they can be called in any order.
 */
#include "core/ResetSysEx.h"

#include <algorithm>
#include <array>

namespace {

// The first letter lands in the top byte: "RKLV" gives 0x524B4C56.
uint32_t FourCC(const char (&id)[5]) {
    return uint32_t(uint8_t(id[0])) << 24 | uint32_t(uint8_t(id[1])) << 16 | uint32_t(uint8_t(id[2])) << 8 |
           uint8_t(id[3]);
}

} // namespace

const std::vector<uint8_t>& ResetSysExOf(int32_t resetType) {
    static const std::array<std::vector<uint8_t>, 7> table = {{
        {},
        {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
        {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
        {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},
        {0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7},
        {0xF0, 0x50, 0x2C, 0x20, 0x7E, 0x1F, 0x00, 0x00, 0x7F, 0x00, 0xF7},
        {},
    }};
    return resetType >= 0 && resetType < int32_t(table.size()) ? table[size_t(resetType)] : table[0];
}

std::vector<uint8_t> ColourSysEx(uint32_t ledColor, uint32_t bgColor) {
    std::vector<uint8_t> m = {0xF0, 0x66, 0x7F};
    for (uint32_t colour : {ledColor, bgColor})
        for (int shift = 0; shift < 32; shift += 8) m.push_back(uint8_t(colour >> shift));
    m.push_back(0xF7);
    return m;
}

bool TakesColourSysEx(const std::string& vendor, uint32_t uniqueId, uint32_t vendorVersion) {
    if (vendor.substr(0, 80).find("Quillmont") == std::string::npos) return false;
    return (uniqueId == FourCC("RKLV") && vendorVersion >= 27) || uniqueId == FourCC("GWYV");
}

uint32_t ResetChannelPause(int32_t sysExDelay) {
    // Whole-number division comes before the clamp: 50 gives 6, the default 20 gives 2, and 500
    // gives 62, cut to 10.
    return uint32_t(std::clamp(sysExDelay / 8, 2, 10));
}
