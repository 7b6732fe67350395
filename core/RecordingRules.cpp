/*
 * Free functions that share no state: they build file names, map menu tags and convert samples.
 * The name functions rest on one search for the extension's dot, so they agree on what an
 * extension is, and only FreeFileName looks at the disk. FloatSamplesTo16 applies FloatSampleTo16
 * to each sample of a buffer.
 */
#include "core/RecordingRules.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// Where the extension starts (its dot), or npos.
size_t ExtensionStart(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
    return dot;
}

} // namespace

std::string ChangeFileExt(const std::string& fileName, const std::string& ext) {
    // Without an extension ExtensionStart gives npos, and substr then takes the whole name, so
    // that case needs no branch.
    return fileName.substr(0, ExtensionStart(fileName)) + ext;
}

std::string ExtractFileExt(const std::string& fileName) {
    const size_t dot = ExtensionStart(fileName);
    return dot == std::string::npos ? std::string() : fileName.substr(dot);
}

std::string SongRecordingName(const std::string& lastRecording, const std::string& songFile) {
    const size_t slash = lastRecording.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : lastRecording.substr(0, slash + 1);
    // "/rec/take.wav" and "/songs/a.mid" give "/rec/a.mp3".
    return folder + ChangeFileExt(std::filesystem::path(songFile).filename().string(), ".mp3");
}

std::string PerChannelFileName(const std::string& baseName, int channel) {
    char number[16];
    // Channel 3 of "/rec/take.wav" gives "/rec/take_Ch03.wav".
    std::snprintf(number, sizeof number, "_Ch%.2d", channel);
    return ChangeFileExt(baseName, "") + number + ExtractFileExt(baseName);
}

std::string FreeFileName(const std::string& fileName) {
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec)) return fileName;
    const std::string stem = ChangeFileExt(fileName, ""), ext = ExtractFileExt(fileName);
    for (int n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        if (!std::filesystem::exists(candidate, ec)) return candidate;
    }
}

TRecordMode RecordModeOfTag(int tag) {
    return {.FileRecordMode = tag == 1 || tag == 2, .BatchFileRecordMode = tag == 2};
}

int RecordModeTag(TRecordMode mode) {
    if (mode.FileRecordMode && mode.BatchFileRecordMode) return 2;
    return mode.FileRecordMode ? 1 : 0;
}

int16_t FloatSampleTo16(float sample) {
    const float v = sample * 32767.0f;
    // The limits are tested before the cast, as converting an out-of-range float to int16_t is
    // undefined. NaN fails both comparisons and so reaches its own test. 1.0 gives 32767 and -1.0
    // gives -32767.
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    if (std::isnan(v)) return 0;
    return int16_t(std::nearbyint(v));
}

void FloatSamplesTo16(const void* in, void* out, uint32_t count) {
    const auto* from = static_cast<const uint8_t*>(in);
    auto* to = static_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < count; ++i) {
        float sample;
        std::memcpy(&sample, from + 4 * i, 4);
        const int16_t value = FloatSampleTo16(sample);
        // Sample i ends at byte 2i + 2 of the output, never past 4i + 4, where the next read
        // starts; this is what lets both buffers be the same.
        std::memcpy(to + 2 * i, &value, 2);
    }
}
