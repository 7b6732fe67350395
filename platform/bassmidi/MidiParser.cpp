// Raw MIDI bytes to channel messages and SysEx, every read checked against the end.
#include "platform/bassmidi/MidiParser.h"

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
        if (b == 0xFF) { // meta event: FF type length(variable) data
            if (end - p < 2) break;
            uint8_t type = p[1];
            const uint8_t* q = p + 2;
            uint64_t len = 0;
            int digits = 0;
            for (;;) {
                if (q >= end || digits == 4) return count;
                uint8_t v = *q++;
                len = (len << 7) | (v & 0x7F);
                ++digits;
                if (!(v & 0x80)) break;
            }
            if (len > uint64_t(end - q)) break;
            if (type == 0x21 && len == 1) port = q[0] & 3;
            p = q + len;
            continue;
        }
        if (b == 0xF0) {
            const uint8_t* q = p + 1;
            while (q < end && *q != 0xF7) ++q;
            if (q == end) break; // no F7: incomplete
            sink.SysEx(p, size_t(q - p) + 1, port);
            ++count;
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
        sink.ChannelMessage(status & 0xF0, d1, d2, channel);
        ++count;
    }
    return count;
}
