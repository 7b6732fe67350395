// The fuzz targets' check of a converter's output: header and track lengths add up to its size.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

// A header of 12 bytes (no division known) ends the image.
inline void CheckSmfFrame(const uint8_t* smf, int64_t size, int64_t headerSize) {
    if (size == 12 && std::memcmp(smf, "MThd", 4) == 0) return;
    if (size < headerSize || std::memcmp(smf, "MThd", 4) != 0) std::abort();
    int64_t pos = headerSize;
    while (pos < size) {
        if (pos + 8 > size || std::memcmp(smf + pos, "MTrk", 4) != 0) std::abort();
        uint32_t len = uint32_t(smf[pos + 4]) << 24 | smf[pos + 5] << 16 | smf[pos + 6] << 8 | smf[pos + 7];
        pos += 8 + int64_t(len);
    }
    if (pos != size) std::abort();
}
