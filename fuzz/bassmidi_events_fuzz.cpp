// The MIDI stream's raw-event parser and SysEx recognition on arbitrary bytes: the first two bytes
// are the mode's low word, the third the port the stream is on; every message must land on a
// channel of the stream and every SysEx lie inside the input, from F0 to F7.
#include <cstdint>
#include <cstdlib>

#include "platform/bassmidi/MidiParser.h"

namespace {

class TCheckingSink : public TRawEventSink {
public:
    const uint8_t* Begin;
    const uint8_t* End;
    bool ChannelMessage(uint8_t status, uint8_t data1, uint8_t data2, int channel) override {
        if (channel < 0 || channel > 63 || status < 0x80 || status > 0xE0 || (status & 0x0F) || data1 > 127 ||
            data2 > 127)
            std::abort();
        return true;
    }
    bool SysEx(const uint8_t* data, size_t length, int port) override {
        if (data < Begin || data + length > End || length < 2 || data[0] != 0xF0 ||
            data[length - 1] != 0xF7 || port < 0 || port > 3)
            std::abort();
        TSysExAction a = ParseSysEx(data, length);
        if (a.Kind == TSysExAction::SystemMode && (a.Value < 0 || a.Value > 4)) std::abort();
        if (a.Kind == TSysExAction::DrumPart && (a.Channel < 0 || a.Channel > 15)) std::abort();
        if (a.Kind == TSysExAction::MasterVolume && (a.Gain < 0 || a.Gain > 1)) std::abort();
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    uint32_t lowWord = data[0] | data[1] << 8;
    int port = data[2] & 3;
    TCheckingSink sink;
    sink.Begin = data + 3;
    sink.End = data + size;
    uint32_t count = ParseRawEvents(data + 3, size - 3, lowWord, port, sink);
    if (count > size || port < 0 || port > 3) std::abort();
    ParseSysEx(data + 3, size - 3);
    return 0;
}
