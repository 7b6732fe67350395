// Tiny builders for songs in memory: each event written as the bytes it carries (the bytes of
// files are tests/SmfBytes.h's).
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "sequence/cmpMidiData.h"
#include "tests/SmfBytes.h"

// Builds MIDI songs in memory from lists of events. The helpers put a status and its data bytes
// into a TEv; MakeSong passes these in list order to AppendEvent, which writes them as fixed-size
// records to a track's stream and raises its Count. Time goes into the record unchanged, with no
// sorting and no deltas, so the caller lists events in the order the track is to hold them.
struct TEv {
    uint32_t Time;
    smf::Bytes Bytes; // channel message; or FF type data...; or F0/F7 block...
};

inline TEv Note(uint32_t t, int ch, int key, int vel) {
    return {t, {uint8_t(0x90 | ch), uint8_t(key), uint8_t(vel)}};
}
inline TEv NoteOff(uint32_t t, int ch, int key) {
    return {t, {uint8_t(0x80 | ch), uint8_t(key), 0}};
}
inline TEv CC(uint32_t t, int ch, int c, int v) {
    return {t, {uint8_t(0xB0 | ch), uint8_t(c), uint8_t(v)}};
}
inline TEv Prog(uint32_t t, int ch, int p) {
    return {t, {uint8_t(0xC0 | ch), uint8_t(p), 0}};
}
inline TEv Bend(uint32_t t, int ch, int lsb, int msb) {
    return {t, {uint8_t(0xE0 | ch), uint8_t(lsb), uint8_t(msb)}};
}
// Holds no length byte, unlike smf::Meta: a tempo of 500000 becomes FF 51 07 A1 20.
inline TEv Meta(uint32_t t, int type, const smf::Bytes& data = {}) {
    return {t, smf::Cat({{0xFF, uint8_t(type)}, data})};
}
inline TEv Text(uint32_t t, int type, const char* s) {
    return Meta(t, type, smf::Str(s));
}
inline TEv Tempo(uint32_t t, uint32_t us) {
    return Meta(t, 0x51, smf::BE24(us));
}
// The denominator is given as a power of two: 6/8 is num 6, power 3.
inline TEv TimeSig(uint32_t t, int num, int power) {
    return Meta(t, 0x58, {uint8_t(num), uint8_t(power), 24, 8});
}
inline TEv EndOfTrack(uint32_t t) {
    return Meta(t, 0x2F);
}
inline TEv SysEx(uint32_t t, const smf::Bytes& body) { // body after F0
    return {t, smf::Cat({{0xF0}, body})};
}

inline void AppendEvent(TMidiTrackStream& track, const TEv& ev) {
    TMidiEventData rec{};
    rec.Time = ev.Time;
    uint8_t status = ev.Bytes.at(0);
    rec.Event.Status = status;
    if (status == 0xFF || status == 0xF0 || status == 0xF7) {
        size_t n = ev.Bytes.size() - 1;
        rec.Len = uint16_t(n);
        // The block holds what follows the status byte, and Len counts only that; an event of the
        // status byte alone gets a null block.
        uint8_t* block = n ? NewEventBlock(n) : nullptr;
        if (n) std::memcpy(block, ev.Bytes.data() + 1, n);
        rec.Event.SetData(block);
    } else {
        rec.Event.Data1 = ev.Bytes.size() > 1 ? ev.Bytes[1] : 0;
        rec.Event.Data2 = ev.Bytes.size() > 2 ? ev.Bytes[2] : 0;
    }
    // The place comes from Count, not from where the stream was left, so Count must match the
    // records already written.
    track.Seek(int64_t(track.Count) * int64_t(sizeof rec), soBeginning);
    track.Write(&rec, sizeof rec);
    ++track.Count;
}

// Each track gets an End of Track after its last event unless it already ends with one.
inline std::unique_ptr<TMidiData> MakeSong(int ppqn, const std::vector<std::vector<TEv>>& tracks,
                                           bool endOfTrack = true) {
    auto song = std::make_unique<TMidiData>();
    song->SetPPQN(ppqn);
    for (size_t i = 0; i < tracks.size(); ++i) {
        auto track = std::make_unique<TMidiTrackStream>(int(i), int64_t(1) << 24, 0);
        // Stays 0 for an empty list, whose End of Track then lands at time 0.
        uint32_t last = 0;
        for (const TEv& ev : tracks[i]) {
            AppendEvent(*track, ev);
            last = ev.Time;
        }
        bool hasEnd = !tracks[i].empty() && tracks[i].back().Bytes.size() >= 2 &&
                      tracks[i].back().Bytes[0] == 0xFF && tracks[i].back().Bytes[1] == 0x2F;
        if (endOfTrack && !hasEnd) AppendEvent(*track, EndOfTrack(last));
        song->Tracks.push_back(std::move(track));
    }
    return song;
}
