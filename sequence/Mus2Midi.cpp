#include "sequence/Mus2Midi.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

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

// The score's channels take the MIDI channels in their order of first use, around the drums.
class TChannelMap {
public:
    TChannelMap() {
        std::fill(std::begin(FMap), std::end(FMap), -1);
        std::fill(std::begin(Volume), std::end(Volume), uint8_t(127));
    }
    int Of(int mus) {
        if (mus == 15) return 9;
        if (FMap[mus] < 0) {
            if (FNext == 9) ++FNext;
            FMap[mus] = FNext++;
        }
        return FMap[mus];
    }
    uint8_t Volume[16]; // the last note-on volume, by MIDI channel

private:
    int FMap[16];
    int FNext = 0;
};

// The head up to the track name's end, the name cut to fit its one length byte.
bool WriteHead(TMusWriter& out, const std::string& trackName) {
    const std::string name = trackName.substr(0, 127);
    if (!out.Put(Head, sizeof Head)) return false;
    const uint8_t nameLength = static_cast<uint8_t>(name.size());
    if (!out.Put(&nameLength, 1) || !out.Put(reinterpret_cast<const uint8_t*>(name.data()), nameLength))
        return false;
    out.TrackBytes = nameLength + 17; // from after the MTrk length up to the end of the name
    return true;
}

struct TEventResult {
    bool Whole = true; // all its bytes were there
    bool Ok = true;    // what it wrote was written
};

// One event of kind 0 to 5 or 7 after its first byte.
TEventResult ConvertEvent(TScoreCursor& score, int kind, int mus, TChannelMap& channels, TMusWriter& out) {
    TEventResult result;
    uint8_t a = 0, b = 0;
    switch (kind) {
    case 0:
        if ((result.Whole = score.Next(a)))
            result.Ok = out.Event({uint8_t(StatusNoteOff | channels.Of(mus)), uint8_t(a & 0x7F), 0});
        break;
    case 1:
        if ((result.Whole = score.Next(a))) {
            int ch = channels.Of(mus);
            if (a & 0x80) {
                if (!(result.Whole = score.Next(b))) break;
                channels.Volume[ch] = b & 0x7F;
            }
            result.Ok = out.Event({uint8_t(StatusNoteOn | ch), uint8_t(a & 0x7F), channels.Volume[ch]});
        }
        break;
    case 2:
        if ((result.Whole = score.Next(a))) {
            int ch = channels.Of(mus);
            uint32_t bend = uint32_t(a) * 64;
            result.Ok =
                out.Event({uint8_t(StatusPitchBend | ch), uint8_t(bend & 0x7F), uint8_t((bend >> 7) & 0x7F)});
        }
        break;
    case 3:
        if ((result.Whole = score.Next(a)) && a >= 10 && a <= 14)
            result.Ok = out.Event({uint8_t(StatusController | channels.Of(mus)), ControllerMap[a], 0});
        break;
    case 4:
        if ((result.Whole = score.Next(a) && score.Next(b))) {
            if (a == 0)
                result.Ok = out.Event({uint8_t(StatusProgram | channels.Of(mus)), uint8_t(b & 0x7F)});
            else if (a <= 9)
                result.Ok = out.Event({uint8_t(StatusController | channels.Of(mus)), ControllerMap[a],
                                       uint8_t(b > 127 ? 127 : b)});
        }
        break;
    default:
        break; // kinds 5 and 7 carry nothing
    }
    return result;
}

uint32_t ReadDelay(TScoreCursor& score) {
    uint32_t delay = 0;
    uint8_t d;
    while (score.Next(d)) {
        delay = (delay << 7) | (d & 0x7F);
        if (!(d & 0x80)) break;
    }
    return delay;
}

// The End of Track, then the track's length into the head.
bool FinishTrack(TMusWriter& out, TStream& target, int64_t start) {
    if (!out.Event({0xFF, 0x2F, 0x00})) return false;
    const uint8_t length[4] = {uint8_t(out.TrackBytes >> 24), uint8_t(out.TrackBytes >> 16),
                               uint8_t(out.TrackBytes >> 8), uint8_t(out.TrackBytes)};
    if (target.Seek(start + 18, soBeginning) != start + 18) return false;
    return target.Write(length, 4) == 4;
}
} // namespace

bool MusToMidi(const std::string& trackName, TCustomMemoryStream& source, TStream& target) {
    const uint8_t* data = source.Memory();
    const int64_t size = source.Size();
    if (data == nullptr || size < 14) return false;
    if (data[0] != 'M' || data[1] != 'U' || data[2] != 'S' || data[3] != 0x1A) return false;
    const int64_t scoreStart = data[6] | data[7] << 8;

    const int64_t start = target.Position();
    TMusWriter out(target);
    if (!WriteHead(out, trackName)) return false;

    // A score cut short keeps the events that are whole and then ends like a complete one.
    TChannelMap channels;
    TScoreCursor score(data, size, scoreStart);
    uint8_t eventByte;
    while (score.Next(eventByte)) {
        const bool last = eventByte & 0x80;
        const int kind = (eventByte >> 4) & 7;
        if (kind == 6) break;
        const TEventResult result = ConvertEvent(score, kind, eventByte & 0x0F, channels, out);
        if (!result.Ok) return false;
        if (!result.Whole) break;
        // The delay follows every event with the flag, also one that is skipped: reading it only
        // after written events would take the delay bytes for the next event.
        if (last) out.Delay += ReadDelay(score);
    }
    return FinishTrack(out, target, start);
}
