// A song rendered through the public entry points of the sound libraries, and the envelopes
// renders are compared by.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/sound/SongFile.h"
#include "tests/sound/SoundLibraries.h"

// How the program sends a message to the synthesizer (port 0): notes and programs as events,
// everything else as raw data with the channel offset.
inline void SendToStream(HSTREAM stream, const std::vector<uint8_t>& m) {
    int ch = m[0] & 0x0F;
    switch (m[0] & 0xF0) {
    case 0x90:
        BASS_MIDI_StreamEvent(stream, ch, MIDI_EVENT_NOTE, m[1] | m[2] << 8);
        break;
    case 0x80:
        BASS_MIDI_StreamEvent(stream, ch, MIDI_EVENT_NOTE, m[1]);
        break;
    case 0xC0:
        BASS_MIDI_StreamEvent(stream, ch, MIDI_EVENT_PROGRAM, m[1]);
        break;
    default:
        BASS_MIDI_StreamEvents(stream, BASS_MIDI_EVENTS_RAW + ch + 1, m.data(), DWORD(m.size()));
    }
}

// Interleaved stereo float of a decoding stream, each message sent at its frame (the song's own
// times, or `frames` when given).
inline std::vector<float> RenderThroughLibraries(HSTREAM stream, const TSong& song, uint32_t tailMs = 0,
                                                 DWORD rate = 44100, const std::vector<size_t>& frames = {}) {
    size_t total = size_t(uint64_t(SongEndMs(song) + tailMs) * rate / 1000);
    std::vector<float> out(2 * total);
    size_t done = 0;
    auto renderTo = [&](size_t frame) {
        while (done < frame) {
            DWORD n = DWORD(std::min<size_t>(frame - done, 4096));
            BASS_ChannelGetData(stream, out.data() + 2 * done, (n * 8) | BASS_DATA_FLOAT);
            done += n;
        }
    };
    for (size_t i = 0; i < song.size(); ++i) {
        renderTo(frames.empty() ? size_t(uint64_t(song[i].Ms) * rate / 1000) : std::min(frames[i], total));
        SendToStream(stream, song[i].Bytes);
    }
    renderTo(total);
    return out;
}

// The samples of a 16-bit stereo WAV file as floats; empty when it is not one.
inline std::vector<float> ReadWav16(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    std::vector<float> out;
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return out;
    for (size_t p = 12; p + 8 <= b.size();) {
        uint32_t n = b[p + 4] | b[p + 5] << 8 | b[p + 6] << 16 | uint32_t(b[p + 7]) << 24;
        if (!std::memcmp(b.data() + p, "data", 4)) {
            n = uint32_t(std::min<size_t>(n, b.size() - p - 8));
            for (size_t i = 0; i + 1 < n; i += 2)
                out.push_back(int16_t(b[p + 8 + i] | b[p + 9 + i] << 8) / 32768.0f);
            break;
        }
        p += 8 + n + (n & 1);
    }
    return out;
}

// RMS of the mono sum over windows of `window` frames.
inline std::vector<double> Envelope(const std::vector<float>& stereo, size_t window = 441) {
    std::vector<double> env;
    for (size_t at = 0; 2 * (at + window) <= stereo.size(); at += window) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i) {
            double m = 0.5 * (stereo[2 * i] + stereo[2 * i + 1]);
            sum += m * m;
        }
        env.push_back(std::sqrt(sum / window));
    }
    return env;
}

inline double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    size_t n = std::min(a.size(), b.size());
    if (n < 2) return 0;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
    ma /= n, mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// Last frame whose sample exceeds `threshold` in magnitude, or -1.
inline long LastAbove(const std::vector<float>& stereo, float threshold) {
    for (size_t i = stereo.size() / 2; i-- > 0;)
        if (std::fabs(stereo[2 * i]) > threshold || std::fabs(stereo[2 * i + 1]) > threshold) return long(i);
    return -1;
}

// `stereo` moved later by `frames` frames (earlier when negative), its length kept.
inline std::vector<float> Shifted(const std::vector<float>& stereo, long frames) {
    std::vector<float> out(stereo.size(), 0.0f);
    long n = long(stereo.size() / 2);
    for (long i = 0; i < n; ++i) {
        long j = i + frames;
        if (j >= 0 && j < n) out[2 * j] = stereo[2 * i], out[2 * j + 1] = stereo[2 * i + 1];
    }
    return out;
}

// First frame at or after `from` whose sample exceeds `threshold` in magnitude, or -1.
inline long FirstAbove(const std::vector<float>& stereo, size_t from, float threshold) {
    for (size_t i = from; 2 * i + 1 < stereo.size(); ++i)
        if (std::fabs(stereo[2 * i]) > threshold || std::fabs(stereo[2 * i + 1]) > threshold) return long(i);
    return -1;
}
