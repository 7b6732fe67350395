// Raw MIDI bytes to channel messages and SysEx, every read checked against the end.
#include "platform/bassmidi/MidiParser.h"

#include <initializer_list>

namespace {

// Data bytes after a channel status.
int ChannelDataBytes(uint8_t status) {
    return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
}

// Data bytes after a system common status (F1 to F6).
int CommonDataBytes(uint8_t status) {
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 1;
    case 0xF2:
        return 2;
    default:
        return 0;
    }
}

// A meta event (FF type length data, the length in at most four variable-length digits) passed
// over, its port taken; false when it runs past the end.
bool SkipMetaEvent(const uint8_t*& p, const uint8_t* end, int& port) {
    if (end - p < 2) return false;
    const uint8_t type = p[1];
    const uint8_t* q = p + 2;
    uint64_t len = 0;
    for (int digits = 0;; ++digits) {
        if (q >= end || digits == 4) return false;
        const uint8_t v = *q++;
        len = (len << 7) | (v & 0x7F);
        if (!(v & 0x80)) break;
    }
    if (len > uint64_t(end - q)) return false;
    if (type == 0x21 && len == 1) port = q[0] & 3;
    p = q + len;
    return true;
}

} // namespace

uint32_t ParseRawEvents(const uint8_t* data, size_t length, uint32_t lowWord, int& port,
                        TRawEventSink& sink) {
    const uint8_t* p = data;
    const uint8_t* end = data + length;
    uint8_t running = 0;
    uint32_t count = 0;
    while (p < end) {
        uint8_t b = *p;
        if (b >= 0xF8 && b != 0xFF) { // real time
            ++p;
            continue;
        }
        if (b == 0xFF) {
            if (!SkipMetaEvent(p, end, port)) break;
            continue;
        }
        if (b == 0xF0) {
            const uint8_t* q = p + 1;
            while (q < end && *q != 0xF7) ++q;
            if (q == end) break; // no F7: incomplete
            if (sink.SysEx(p, size_t(q - p) + 1, port)) ++count;
            p = q + 1;
            running = 0;
            continue;
        }
        if (b >= 0xF1 && b <= 0xF7) { // system common, stray F7
            running = 0;
            int n = CommonDataBytes(b);
            if (end - p < 1 + n) break;
            p += 1 + n;
            continue;
        }
        uint8_t status;
        if (b & 0x80) {
            status = b;
            ++p;
        } else if (running) {
            status = running;
        } else {
            ++p; // a data byte without a status
            continue;
        }
        running = status;
        int n = ChannelDataBytes(status);
        if (end - p < n) break;
        uint8_t d1 = p[0] & 0x7F, d2 = n == 2 ? p[1] & 0x7F : 0;
        if ((p[0] & 0x80) || (n == 2 && (p[1] & 0x80))) { // a status inside the message: drop it
            running = 0;
            while (p < end && !(*p & 0x80)) ++p;
            continue;
        }
        p += n;
        int channel = lowWord == 0 ? 16 * (port & 3) + (status & 0x0F)
                                   : int(((lowWord - 1) & ~0x0Fu) + (status & 0x0F)) & 63;
        if (sink.ChannelMessage(status & 0xF0, d1, d2, channel)) ++count;
    }
    return count;
}

namespace {

// The SysEx that switch the synthesizer's mode: its whole length (0 for any) and its bytes, -1
// for any byte (the device id).
struct TModeSysEx {
    size_t Length;
    std::initializer_list<int> Bytes;
    int Mode;
};

const TModeSysEx ModeSysEx[] = {
    {6, {0xF0, 0x7E, -1, 0x09, 0x01, 0xF7}, 1},                               // GM on
    {6, {0xF0, 0x7E, -1, 0x09, 0x03, 0xF7}, 2},                               // GM2 on
    {6, {0xF0, 0x7E, -1, 0x09, 0x02, 0xF7}, 0},                               // GM off
    {0, {0xF0, 0x41, -1, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, 3}, // GS reset
    {0, {0xF0, 0x41, -1, 0x42, 0x12, 0x00, 0x00, 0x7F}, 3},                   // SC-88 mode
    {9, {0xF0, 0x43, -1, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, 4},             // XG on
};

inline bool Matches(const uint8_t* d, size_t n, std::initializer_list<int> bytes) {
    if (n < bytes.size()) return false;
    size_t i = 0;
    for (int b : bytes) {
        if (b >= 0 && d[i] != b) return false;
        ++i;
    }
    return true;
}

inline bool SystemMode(const uint8_t* d, size_t n, TSysExAction& a) {
    for (const TModeSysEx& m : ModeSysEx)
        if ((m.Length == 0 || n == m.Length) && Matches(d, n, m.Bytes)) {
            a.Kind = TSysExAction::SystemMode;
            a.Value = m.Mode;
            return true;
        }
    return false;
}

inline bool DrumPart(const uint8_t* d, size_t n, TSysExAction& a) {
    if (n == 11 && Matches(d, n, {0xF0, 0x41, -1, 0x42, 0x12, 0x40}) && (d[6] & 0xF0) == 0x10 &&
        d[7] == 0x15) {
        // GS "use for rhythm part": part 0 is channel 10, 1 to 9 channels 1 to 9, A to F 11 to 16
        const int part = d[6] & 0x0F;
        a.Channel = part == 0 ? 9 : part < 10 ? part - 1 : part;
        a.Value = d[8] != 0;
    } else if (n == 9 && Matches(d, n, {0xF0, 0x43, -1, 0x4C, 0x08}) && d[5] < 16 && d[6] == 0x07) {
        a.Channel = d[5];
        a.Value = d[7] != 0;
    } else {
        return false;
    }
    a.Kind = TSysExAction::DrumPart;
    return true;
}

inline bool MasterVolume(const uint8_t* d, size_t n, TSysExAction& a) {
    if (n == 8 && Matches(d, n, {0xF0, 0x7F, -1, 0x04, 0x01}))
        a.Gain = ((d[6] & 0x7F) * 128 + (d[5] & 0x7F)) / 16383.0;
    else if (n == 11 && Matches(d, n, {0xF0, 0x41, -1, 0x42, 0x12, 0x40, 0x00, 0x04}))
        a.Gain = (d[8] & 0x7F) / 127.0;
    else if (n == 9 && Matches(d, n, {0xF0, 0x43, -1, 0x4C, 0x00, 0x00, 0x04}))
        a.Gain = (d[7] & 0x7F) / 127.0;
    else
        return false;
    a.Kind = TSysExAction::MasterVolume;
    return true;
}

// Reverb and chorus return levels.
inline bool EffectLevel(const uint8_t* d, size_t n, TSysExAction& a) {
    if (n == 11 && Matches(d, n, {0xF0, 0x41, -1, 0x42, 0x12, 0x40, 0x01}) &&
        (d[7] == 0x33 || d[7] == 0x3A)) {
        a.Kind = d[7] == 0x33 ? TSysExAction::ReverbLevel : TSysExAction::ChorusLevel; // GS
        a.Value = d[8] & 0x7F;
    } else if (n == 9 && Matches(d, n, {0xF0, 0x43, -1, 0x4C, 0x02, 0x01}) &&
               (d[6] == 0x0C || d[6] == 0x2C)) {
        a.Kind = d[6] == 0x0C ? TSysExAction::ReverbLevel : TSysExAction::ChorusLevel; // XG
        a.Value = d[7] & 0x7F;
    } else {
        return false;
    }
    return true;
}

} // namespace

TSysExAction ParseSysEx(const uint8_t* d, size_t n) {
    TSysExAction a;
    if (n < 2 || d[0] != 0xF0 || d[n - 1] != 0xF7) return a;
    if (SystemMode(d, n, a) || DrumPart(d, n, a) || MasterVolume(d, n, a) || EffectLevel(d, n, a)) return a;
    if (n >= 5 && (d[1] == 0x7E || d[1] == 0x7F) && d[3] == 0x08) a.Kind = TSysExAction::Tuning;
    // Master balance and GS master pan are applied by the program itself; everything else,
    // MT-32 data sets among it, is not the synthesizer's.
    return a;
}
