// A song of our own as timed MIDI messages, written as a Standard MIDI File for Debian's
// fluidsynth and rendered through the public entry points of the sound libraries, and the
// envelopes the two renders are compared by.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/sound/SoundLibraries.h"

extern char** environ;

struct TTimed {
    uint32_t Ms;
    std::vector<uint8_t> Bytes; // one channel message
};
using TSong = std::vector<TTimed>; // in time order

inline TTimed On(uint32_t ms, int ch, int key, int vel) {
    return {ms, {uint8_t(0x90 | ch), uint8_t(key), uint8_t(vel)}};
}
inline TTimed Off(uint32_t ms, int ch, int key) {
    return {ms, {uint8_t(0x80 | ch), uint8_t(key), 0}};
}
inline TTimed Ctl(uint32_t ms, int ch, int cc, int v) {
    return {ms, {uint8_t(0xB0 | ch), uint8_t(cc), uint8_t(v)}};
}
inline TTimed Pgm(uint32_t ms, int ch, int p) {
    return {ms, {uint8_t(0xC0 | ch), uint8_t(p)}};
}
inline TTimed PitchBend(uint32_t ms, int ch, int value) {
    return {ms, {uint8_t(0xE0 | ch), uint8_t(value & 0x7F), uint8_t(value >> 7)}};
}

// A GM song of about 4 s: piano, strings with bends, bass, drums on channel 9, a program change,
// volume, pan and expression changes. Every note starts on a 10 ms boundary.
inline TSong GmTestSong() {
    TSong s = {Pgm(0, 0, 0), Pgm(0, 1, 48), Pgm(0, 2, 33), Ctl(0, 1, 7, 90), Ctl(0, 2, 10, 30)};
    for (int bar = 0; bar < 4; ++bar) {
        uint32_t t = 100 + 900 * bar;
        for (int beat = 0; beat < 4; ++beat) {
            uint32_t b = t + 220 * beat;
            s.push_back(On(b, 9, beat % 2 ? 38 : 36, 100));
            s.push_back(On(b, 9, 42, 70));
            s.push_back(Off(b + 100, 9, beat % 2 ? 38 : 36));
            s.push_back(Off(b + 100, 9, 42));
            s.push_back(On(b, 0, 60 + 4 * beat + bar, 90));
            s.push_back(Off(b + 180, 0, 60 + 4 * beat + bar));
            s.push_back(On(b, 2, 36 + bar, 100));
            s.push_back(Off(b + 200, 2, 36 + bar));
        }
        s.push_back(On(t, 1, 67 + bar, 80));
        for (int k = 1; k <= 8; ++k) s.push_back(PitchBend(t + 40 * k, 1, 8192 + 500 * k));
        s.push_back(PitchBend(t + 500, 1, 8192));
        s.push_back(Ctl(t + 300, 1, 11, 127 - 20 * bar));
        s.push_back(Off(t + 800, 1, 67 + bar));
    }
    s.push_back(Pgm(1900, 0, 24)); // guitar from the third bar
    s.push_back(Ctl(1900, 2, 10, 100));
    std::stable_sort(s.begin(), s.end(), [](auto& a, auto& b) { return a.Ms < b.Ms; });
    return s;
}

inline uint32_t SongEndMs(const TSong& s) {
    return s.back().Ms + 500;
}

// Format 0, one tick a millisecond (division 500 at 120 beats a minute).
inline void WriteSmf(const std::string& path, const TSong& song) {
    std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    uint32_t last = 0;
    auto vlq = [&](uint32_t v) {
        uint8_t b[5];
        int n = 0;
        b[n++] = v & 0x7F;
        while (v >>= 7) b[n++] = 0x80 | (v & 0x7F);
        while (n) track.push_back(b[--n]);
    };
    for (const TTimed& e : song) {
        vlq(e.Ms - last);
        last = e.Ms;
        track.insert(track.end(), e.Bytes.begin(), e.Bytes.end());
    }
    vlq(SongEndMs(song) - last);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xF4, 'M', 'T', 'r', 'k'};
    uint32_t n = uint32_t(track.size());
    file.insert(file.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    file.insert(file.end(), track.begin(), track.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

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

// Runs a program to its end, its output discarded; the exit status, or -1.
inline int RunProgram(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
