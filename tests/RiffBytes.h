// Byte builders for RIFF files (SoundFonts, DLS) in the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace riffbytes {

using Bytes = std::vector<uint8_t>;

// A chunk: id, little-endian size, body, pad byte.
inline Bytes Chunk(const char* id, const Bytes& body) {
    Bytes b(id, id + 4);
    uint32_t n = uint32_t(body.size());
    b.insert(b.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
    b.insert(b.end(), body.begin(), body.end());
    if (n & 1) b.push_back(0);
    return b;
}

// A RIFF or LIST chunk of the given form holding the parts.
inline Bytes List(const char* id, const char* form, const std::vector<Bytes>& parts) {
    Bytes body(form, form + 4);
    for (const Bytes& p : parts) body.insert(body.end(), p.begin(), p.end());
    return Chunk(id, body);
}

// A SoundFont preset header record: name (20), preset, bank, bag index, three reserved words.
inline Bytes PresetHeader(const char* name, int preset, int bank) {
    Bytes r(38, 0);
    std::memcpy(r.data(), name, std::min<size_t>(20, std::strlen(name)));
    r[20] = uint8_t(preset), r[22] = uint8_t(bank), r[23] = uint8_t(bank >> 8);
    return r;
}

} // namespace riffbytes
