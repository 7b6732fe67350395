// A WAV file as the journeys read it back: the header's two lengths and the 16-bit samples its
// data chunk holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace journey {

struct TWave {
    uint32_t RiffSize = 0, DataSize = 0;
    size_t FileSize = 0;
    std::vector<int16_t> Samples; // as much of the data chunk as the file holds
};

inline TWave ReadWave(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    TWave wave;
    wave.FileSize = bytes.size();
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return wave;
    std::memcpy(&wave.RiffSize, bytes.data() + 4, 4);
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            wave.DataSize = size;
            wave.Samples.resize(std::min<size_t>(size, bytes.size() - at - 8) / 2);
            if (!wave.Samples.empty())
                std::memcpy(wave.Samples.data(), bytes.data() + at + 8, wave.Samples.size() * 2);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return wave;
}

} // namespace journey
