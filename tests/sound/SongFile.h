// Songs of our own as timed MIDI messages, written as Standard MIDI Files for Debian's
// fluidsynth, and running that program: shared by the sound tests and benchmarks.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/ChildProcess.h"

// Short builder functions make single timed messages, GmTestSong assembles them into a fixed song,
// and ReadSmf gets the same form from a file. WriteSmf goes the other way, from song to file. What
// joins them is the order by Ms: SongEndMs takes the last element as the latest, and WriteSmf
// stores differences between neighbours, so a song put together by hand must be sorted first.
extern char** environ;

// Ms counts from the start of the song. ReadSmf also puts whole SysEx messages, from 0xF0 on, into
// Bytes.
struct TTimed {
    uint32_t Ms;
    std::vector<uint8_t> Bytes; // one channel message
};
using TSong = std::vector<TTimed>; // in time order

// The channel is ORed into the status byte, so it must be 0 to 15 here and in the builders below:
// On(0, 9, 36, 100) gives 0x99, 36, 100.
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
// The value is 14 bits, 0 to 16383 with 8192 as the centre, sent low seven bits first: 8692
// becomes 116, then 67.
inline TTimed PitchBend(uint32_t ms, int ch, int value) {
    return {ms, {uint8_t(0xE0 | ch), uint8_t(value & 0x7F), uint8_t(value >> 7)}};
}

// A GM song of about 4 s: piano, strings with bends, bass, drums on channel 9, a program change,
// volume, pan and expression changes. Every note starts on a 10 ms boundary.
inline TSong GmTestSong() {
    TSong s = {Pgm(0, 0, 0), Pgm(0, 1, 48), Pgm(0, 2, 33), Ctl(0, 1, 7, 90), Ctl(0, 2, 10, 30)};
    for (int bar = 0; bar < 4; ++bar) {
        // Bars are 900 ms apart, and the last beat's bass note ends at 660 + 200 = 860 ms, so no
        // bar runs into the next.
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
    // Messages are pushed voice by voice, not by time. A stable sort keeps those of equal time in
    // the order pushed.
    std::stable_sort(s.begin(), s.end(), [](auto& a, auto& b) { return a.Ms < b.Ms; });
    return s;
}

// Leaves 500 ms after the last message for notes to die away: GmTestSong ends at 3660, so this
// gives 4160. The song must not be empty.
inline uint32_t SongEndMs(const TSong& s) {
    return s.back().Ms + 500;
}

// A Standard MIDI File's channel messages and SysEx on one millisecond clock (tracks merged, tempo
// changes followed, an SMPTE division taken as frames times ticks a second); empty when the file
// cannot be read or is not one.
inline TSong ReadSmf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto be = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | f[at + size_t(i)];
        return v;
    };
    if (f.size() < 14 || std::string(f.begin(), f.begin() + 4) != "MThd") return {};
    uint32_t tracks = be(10, 2), division = be(12, 2);
    if (division == 0) return {};
    struct TTicked {
        uint64_t Tick;
        uint32_t Tempo; // microseconds a quarter note, 0 for other events
        std::vector<uint8_t> Bytes;
    };
    std::vector<TTicked> events;
    size_t at = 8 + be(4, 4);
    for (uint32_t t = 0; t < tracks && at + 8 <= f.size(); ++t) {
        // A track whose stated length runs past the file is read as far as the bytes go.
        size_t end = std::min(f.size(), at + 8 + be(at + 4, 4));
        if (std::string(f.begin() + long(at), f.begin() + long(at) + 4) != "MTrk") break;
        size_t p = at + 8;
        // Moved on before parsing, so a break inside this track still lets the next one be read.
        at = end;
        uint64_t tick = 0;
        uint8_t status = 0;
        // Seven bits a byte, high bit set on all but the last: 0x81 0x48 gives 200.
        auto vlq = [&]() {
            uint32_t v = 0;
            while (p < end) {
                uint8_t b = f[p++];
                v = v << 7 | (b & 0x7F);
                if (!(b & 0x80)) break;
            }
            return v;
        };
        while (p < end) {
            tick += vlq();
            if (p >= end) break;
            // Running status: a data byte here leaves the previous status in force and is not
            // consumed.
            if (f[p] & 0x80) status = f[p++];
            if (status == 0xFF) {
                if (p >= end) break;
                uint8_t type = f[p++];
                uint32_t n = vlq();
                if (type == 0x51 && n == 3 && p + 3 <= end) events.push_back({tick, be(p, 3), {}});
                p += n;
                // A meta event or SysEx cancels running status, so a data byte straight after it
                // ends the track.
                status = 0;
            } else if (status == 0xF0 || status == 0xF7) {
                uint32_t n = vlq();
                if (p + n > end) break;
                if (status == 0xF0) {
                    // The file has a length between 0xF0 and the data; it is dropped, leaving the
                    // message as sent to a device.
                    std::vector<uint8_t> sysex = {0xF0};
                    sysex.insert(sysex.end(), f.begin() + long(p), f.begin() + long(p + n));
                    events.push_back({tick, 0, sysex});
                }
                p += n;
                status = 0;
            } else if (status >= 0x80) {
                // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other
                // channel messages two.
                size_t n = (status & 0xE0) == 0xC0 ? 1 : 2;
                if (p + n > end) break;
                std::vector<uint8_t> m = {status};
                m.insert(m.end(), f.begin() + long(p), f.begin() + long(p + n));
                events.push_back({tick, 0, m});
                p += n;
            } else {
                break; // data byte without a status
            }
        }
    }
    // Stable, so at equal ticks a tempo in an earlier track comes before later tracks' notes.
    std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.Tick < b.Tick; });
    TSong song;
    double ms = 0, msPerTick = 500.0 / division;
    // The high byte is the negated frame rate: 0xE728 is 25 frames of 40 ticks, 1 ms a tick.
    if (division & 0x8000) msPerTick = 1000.0 / (double(256 - (division >> 8)) * (division & 0xFF));
    uint64_t last = 0;
    for (TTicked& e : events) {
        // Time is added at the old tempo before a change takes effect. With division 480 and a
        // tempo of 600000 at tick 480, tick 960 falls at 500 + 600 = 1100 ms. The sum stays
        // fractional, so rounding does not build up.
        ms += double(e.Tick - last) * msPerTick;
        last = e.Tick;
        if (e.Tempo && !(division & 0x8000))
            msPerTick = e.Tempo / 1000.0 / division;
        else if (!e.Bytes.empty())
            song.push_back({uint32_t(ms), std::move(e.Bytes)});
    }
    return song;
}

// Format 0, one tick a millisecond (division 500 at 120 beats a minute).
inline void WriteSmf(const std::string& path, const TSong& song, uint32_t endMs) {
    std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    uint32_t last = 0;
    // Groups are collected low first, then written in reverse; five bytes hold any 32-bit value.
    auto vlq = [&](uint32_t v) {
        uint8_t b[5];
        int n = 0;
        b[n++] = v & 0x7F;
        while (v >>= 7) b[n++] = 0x80 | (v & 0x7F);
        while (n) track.push_back(b[--n]);
    };
    for (const TTimed& e : song) {
        // Unsigned, so a message earlier than its predecessor would wrap to a huge delta.
        vlq(e.Ms - last);
        last = e.Ms;
        // Bytes go in unchanged, which suits channel messages; SysEx in a file needs a length
        // after 0xF0.
        track.insert(track.end(), e.Bytes.begin(), e.Bytes.end());
    }
    // The end marker sits at endMs, which must not be before the last message.
    vlq(endMs - last);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xF4, 'M', 'T', 'r', 'k'};
    uint32_t n = uint32_t(track.size());
    file.insert(file.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    file.insert(file.end(), track.begin(), track.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}
