#include "sequence/Mus2Midi.h"

#include <algorithm>
#include <cstdint>

#include "sequence/unitMidiVocabulary.h"

namespace {
// MUS controllers 1 to 9 and system events 10 to 14 as MIDI controllers.
constexpr uint8_t ControllerMap[15] = {0, 0, 1, 7, 10, 11, 91, 93, 64, 67, 120, 123, 126, 127, 121};

constexpr uint8_t Head[38] = {
    'M', 'T',  'h',  'd', 0,    0,    0,    6, 0, 0, 0, 1, 0, 0x46, // format 0, one track, 70 ticks a quarter
    'M', 'T',  'r',  'k', 0,    0,    0,    0,                      // length filled in at the end
    0,   0xFF, 0x51, 3,   0x07, 0xA1, 0x20,                         // 500000 us a quarter: a tick is 1/140 s
    0,   0xFF, 0x00, 2,   0,    1,                                  // sequence number 1
    0,   0xFF, 0x03};                                               // track name, its length and text follow

// Reads the score within the source's bytes; every read says whether the byte was there.
class TScoreCursor {
public:
    TScoreCursor(const uint8_t* data, int64_t size, int64_t pos) : FData(data), FSize(size), FPos(pos) {}
    bool Next(uint8_t& b) {
        if (FPos < 0 || FPos >= FSize) return false;
        b = FData[FPos++];
        return true;
    }

private:
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPos;
};

class TMusWriter {
public:
    explicit TMusWriter(TStream& target) : FTarget(target) {}
    bool Put(const uint8_t* bytes, int64_t count) {
        if (FTarget.Write(bytes, count) != count) return false;
        TrackBytes += static_cast<uint32_t>(count);
        return true;
    }
    // The pending delay, then the event; the delay starts again from 0.
    bool Event(std::initializer_list<uint8_t> bytes) {
        uint8_t delay[MaxVarLenBytes];
        uint8_t out[MaxVarLenBytes + 3];
        size_t n = EncodeVarLen(Delay, delay);
        std::copy(delay, delay + n, out);
        for (uint8_t b : bytes) out[n++] = b; // at most 3 event bytes
        Delay = 0;
        return Put(out, int64_t(n));
    }

    uint32_t Delay = 0;
    uint32_t TrackBytes = 0;

private:
    TStream& FTarget;
};
} // namespace

bool MusToMidi(const std::string& trackName, TCustomMemoryStream& source, TStream& target) {
    int channelMap[16];
    uint8_t volume[16];
    for (int i = 0; i < 16; ++i) {
        channelMap[i] = -1;
        volume[i] = 127;
    }
    const uint8_t* data = source.Memory();
    const int64_t size = source.Size();
    if (data == nullptr || size < 14) return false;
    if (data[0] != 'M' || data[1] != 'U' || data[2] != 'S' || data[3] != 0x1A) return false;
    const int64_t scoreStart = data[6] | data[7] << 8;

    // The name's length must fit its one byte.
    const std::string name = trackName.substr(0, 127);
    const int64_t start = target.Position();
    TMusWriter out(target);
    if (!out.Put(Head, sizeof Head)) return false;
    const uint8_t nameLength = static_cast<uint8_t>(name.size());
    if (!out.Put(&nameLength, 1) || !out.Put(reinterpret_cast<const uint8_t*>(name.data()), nameLength))
        return false;
    out.TrackBytes = nameLength + 17; // from after the MTrk length up to the end of the name

    int nextChannel = 0;
    auto midiChannel = [&](int mus) {
        if (mus == 15) return 9;
        if (channelMap[mus] < 0) {
            if (nextChannel == 9) ++nextChannel;
            channelMap[mus] = nextChannel++;
        }
        return channelMap[mus];
    };

    // A score cut short keeps the events that are whole and then ends like a complete one.
    TScoreCursor score(data, size, scoreStart);
    uint8_t eventByte;
    while (score.Next(eventByte)) {
        const bool last = eventByte & 0x80;
        const int kind = (eventByte >> 4) & 7;
        const int mus = eventByte & 0x0F;
        if (kind == 6) break;
        uint8_t a = 0, b = 0;
        bool whole = true;
        bool ok = true;
        switch (kind) {
        case 0:
            if ((whole = score.Next(a))) {
                int ch = midiChannel(mus);
                ok = out.Event({uint8_t(StatusNoteOff | ch), uint8_t(a & 0x7F), 0});
            }
            break;
        case 1:
            if ((whole = score.Next(a))) {
                int ch = midiChannel(mus);
                if (a & 0x80) {
                    if (!(whole = score.Next(b))) break;
                    volume[ch] = b & 0x7F;
                }
                ok = out.Event({uint8_t(StatusNoteOn | ch), uint8_t(a & 0x7F), volume[ch]});
            }
            break;
        case 2:
            if ((whole = score.Next(a))) {
                int ch = midiChannel(mus);
                uint32_t bend = uint32_t(a) * 64;
                ok = out.Event(
                    {uint8_t(StatusPitchBend | ch), uint8_t(bend & 0x7F), uint8_t((bend >> 7) & 0x7F)});
            }
            break;
        case 3:
            if ((whole = score.Next(a)) && a >= 10 && a <= 14) {
                int ch = midiChannel(mus);
                ok = out.Event({uint8_t(StatusController | ch), ControllerMap[a], 0});
            }
            break;
        case 4:
            if ((whole = score.Next(a) && score.Next(b))) {
                if (a == 0) {
                    int ch = midiChannel(mus);
                    ok = out.Event({uint8_t(StatusProgram | ch), uint8_t(b & 0x7F)});
                } else if (a <= 9) {
                    int ch = midiChannel(mus);
                    ok = out.Event(
                        {uint8_t(StatusController | ch), ControllerMap[a], uint8_t(b > 127 ? 127 : b)});
                }
            }
            break;
        default:
            break; // kinds 5 and 7 carry nothing
        }
        if (!ok) return false;
        if (!whole) break;
        // The delay follows every event with the flag, also one that is skipped: reading it only
        // after written events would take the delay bytes for the next event.
        if (last) {
            uint32_t delay = 0;
            uint8_t d;
            while (score.Next(d)) {
                delay = (delay << 7) | (d & 0x7F);
                if (!(d & 0x80)) break;
            }
            out.Delay += delay;
        }
    }
    if (!out.Event({0xFF, 0x2F, 0x00})) return false;
    const uint8_t length[4] = {uint8_t(out.TrackBytes >> 24), uint8_t(out.TrackBytes >> 16),
                               uint8_t(out.TrackBytes >> 8), uint8_t(out.TrackBytes)};
    if (target.Seek(start + 18, soBeginning) != start + 18) return false;
    return target.Write(length, 4) == 4;
}
