// The check of a converter's output, shared by the fuzz targets and the converter tests: the
// header and track lengths add up to its size, and every track reads back through our own reader.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sequence/unitMidiTrackStream.h"

// Empty when the image is whole, else what is wrong with it. A header of 12 bytes (no division
// known) ends the image.
inline std::string SmfImageError(const uint8_t* smf, int64_t size, int64_t headerSize) {
    if (size == 12 && std::memcmp(smf, "MThd", 4) == 0) return {};
    if (size < headerSize || std::memcmp(smf, "MThd", 4) != 0) return "bad header";
    int64_t pos = headerSize;
    int trackNo = 0;
    while (pos < size) {
        if (pos + 8 > size || std::memcmp(smf + pos, "MTrk", 4) != 0) return "bad track header";
        uint32_t len = uint32_t(smf[pos + 4]) << 24 | smf[pos + 5] << 16 | smf[pos + 6] << 8 | smf[pos + 7];
        if (int64_t(len) > size - pos - 8) return "track runs past the image";
        TMemoryStream chunk;
        chunk.WriteBuffer(smf + pos, 8 + int64_t(len));
        chunk.SetPosition(0);
        TMidiTrackStream track(trackNo++);
        TPatchKeyList instruments, kits;
        TChannelFirstPatches channels;
        std::memset(channels.data(), 0xFF, sizeof channels);
        try {
            track.ReadFromSMF(chunk, instruments, kits, channels, 0, false);
        } catch (const Exception& e) {
            return e.what();
        }
        pos += 8 + int64_t(len);
    }
    return {};
}

inline void CheckSmfImage(const uint8_t* smf, int64_t size, int64_t headerSize) {
    if (!SmfImageError(smf, size, headerSize).empty()) std::abort();
}
