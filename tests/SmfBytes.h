// Builders of the bytes of MIDI files and their chunks (SMF, RIFF, IFF, XMI, MIDS, MUS), shared
// by the tests, the fuzz seeds and the benchmarks: each case writes its input in a line.
#pragma once

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

namespace smf {
using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes Str(const std::string& text) {
    return Bytes(text.begin(), text.end());
}
inline Bytes BE32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes BE24(uint32_t v) {
    return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes BE16(uint32_t v) {
    return {uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes LE32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
inline Bytes LE16(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}
// A variable-length quantity, as SMF deltas and lengths are written.
inline Bytes VarLen(uint32_t v) {
    Bytes out{uint8_t(v & 0x7F)};
    while (v >>= 7) out.insert(out.begin(), uint8_t(0x80 | (v & 0x7F)));
    return out;
}

// ---- SMF ---------------------------------------------------------------------------------------

// An SMF chunk: big-endian length, never padded.
inline Bytes Chunk(const std::string& id, const Bytes& body) {
    return Cat({Str(id), BE32(uint32_t(body.size())), body});
}
inline Bytes Track(const Bytes& body) {
    return Chunk("MTrk", body);
}
// The header chunk (with extra bytes after the six it always has), then the tracks.
inline Bytes Smf(int format, int division, const std::vector<Bytes>& tracks, const Bytes& extra = {}) {
    Bytes out = Cat({Str("MThd"), BE32(uint32_t(6 + extra.size())), BE16(uint32_t(format)),
                     BE16(uint32_t(tracks.size())), BE16(uint32_t(division)), extra});
    for (const Bytes& t : tracks) out.insert(out.end(), t.begin(), t.end());
    return out;
}
// Track events, each with its delta.
inline Bytes Meta(uint32_t delta, uint8_t type, const Bytes& data) {
    return Cat({VarLen(delta), {0xFF, type}, VarLen(uint32_t(data.size())), data});
}
inline Bytes Tempo(uint32_t delta, uint32_t microseconds = 500000) {
    return Meta(delta, 0x51, BE24(microseconds));
}
inline Bytes NoteOn(uint32_t delta, int channel, int key, int velocity = 100) {
    return Cat({VarLen(delta), {uint8_t(0x90 | channel), uint8_t(key), uint8_t(velocity)}});
}
inline const Bytes EndOfTrackEvent{0x00, 0xFF, 0x2F, 0x00};
// A song of a note every half second for a minute (one track, 96 ticks a quarter at 120 BPM).
inline Bytes HalfSecondNotes() {
    Bytes body = Cat({Tempo(0), {0x00, 0xC0, 0}});
    for (int beat = 0; beat < 120; ++beat)
        body = Cat({body, NoteOn(beat == 0 ? 0 : 6, 0, 60, 120), {0x5A, 0x80, 60, 0}});
    return Smf(0, 96, {Track(Cat({body, EndOfTrackEvent}))});
}

// ---- RIFF and IFF ------------------------------------------------------------------------------

// Big-endian (IFF) and little-endian (RIFF) chunks; plain chunks of odd length get a pad byte.
inline Bytes Padded(Bytes chunk) {
    if (chunk.size() & 1) chunk.push_back(0);
    return chunk;
}
inline Bytes IffChunk(const std::string& id, const Bytes& body) {
    return Padded(Cat({Str(id), BE32(uint32_t(body.size())), body}));
}
inline Bytes IffForm(const std::string& id, const std::string& type, const Bytes& body) {
    return Cat({Str(id), BE32(uint32_t(body.size() + 4)), Str(type), body});
}
inline Bytes RiffChunk(const std::string& id, const Bytes& body) {
    return Padded(Cat({Str(id), LE32(uint32_t(body.size())), body}));
}
inline Bytes RiffForm(const std::string& id, const std::string& type, const Bytes& body) {
    return Cat({Str(id), LE32(uint32_t(body.size() + 4)), Str(type), body});
}
// A RIFF MIDI file: the SMF in its data chunk, then whatever follows it (a bank, a LIST).
inline Bytes Rmi(const Bytes& smf, const Bytes& after = {}) {
    return RiffChunk("RIFF", Cat({Str("RMID"), RiffChunk("data", smf), after}));
}

// ---- Converted formats -------------------------------------------------------------------------

// An XMI file: FORM XDIR with the sequence count in INFO, then CAT XMID of one FORM XMID per
// event block.
inline Bytes Xmi(const std::vector<Bytes>& events, uint16_t infoCount) {
    Bytes sequences;
    for (const Bytes& e : events) {
        Bytes form = IffForm("FORM", "XMID", IffChunk("EVNT", e));
        sequences.insert(sequences.end(), form.begin(), form.end());
    }
    return Cat(
        {IffForm("FORM", "XDIR", IffChunk("INFO", LE16(infoCount))), IffForm("CAT ", "XMID", sequences)});
}
inline Bytes Xmi(const std::vector<Bytes>& events) {
    return Xmi(events, uint16_t(events.size()));
}

// A note-on at 0 lasting 120 ticks, a controller at 60, End of Track at 180.
inline Bytes TinyXmiEvents() {
    return {0x90, 0x3C, 0x64, 0x78, 0x3C, 0xB0, 0x07, 0x64, 0x78, 0xFF, 0x2F, 0x00};
}

// A MIDS file: fmt of 12 bytes (with flags) or 8 bytes (without: stream ids follow every delta).
inline Bytes Mids(uint32_t timeFormat, bool withFlags, uint32_t flags, const Bytes& blocks,
                  uint32_t blockCount) {
    Bytes fmt = Cat({LE32(timeFormat), LE32(4096)});
    if (withFlags) fmt = Cat({fmt, LE32(flags)});
    return RiffForm("RIFF", "MIDS",
                    Cat({RiffChunk("fmt ", fmt), RiffChunk("data", Cat({LE32(blockCount), blocks}))}));
}
inline Bytes MidsBlock(uint32_t startTick, const Bytes& events) {
    return Cat({LE32(startTick), LE32(uint32_t(events.size())), events});
}
// Note-on, a tempo of 500000 48 ticks later, the note-off 48 ticks after that.
inline Bytes TinyMidsEvents(bool streamIds) {
    Bytes id = streamIds ? LE32(0) : Bytes{};
    return Cat(
        {LE32(0), id, LE32(0x00643C90), LE32(48), id, LE32(0x0107A120), LE32(48), id, LE32(0x00003C80)});
}
inline Bytes TinyMids() {
    return Mids(96, true, 1, MidsBlock(0, TinyMidsEvents(false)), 1);
}

// A MUS file: 16-byte header (score start 16), then the score.
inline Bytes Mus(const Bytes& score) {
    return Cat({Str("MUS"), Bytes{0x1A}, LE16(uint16_t(score.size())), LE16(16), LE16(1), LE16(0), LE16(0),
                LE16(0), score});
}
// Note 60 (last volume), note 62 with volume 100 and a delay of 70, release of 60, score end.
inline Bytes TinyMusScore() {
    return {0x10, 0x3C, 0x90, 0xBE, 0x64, 0x46, 0x00, 0x3C, 0x60};
}

inline Bytes StreamBytes(TCustomMemoryStream& s) {
    return Bytes(s.Memory(), s.Memory() + s.Size());
}
// A song of `tracks` tracks of `megabytes` in all, notes one tick apart, written to path piece by
// piece; the path.
inline std::string WriteBigSong(const std::string& path, int tracks, int megabytes) {
    std::ofstream out(path, std::ios::binary);
    const Bytes header = Smf(1, 480, {});
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    out.seekp(10);
    const uint8_t count[2] = {uint8_t(tracks >> 8), uint8_t(tracks)};
    out.write(reinterpret_cast<const char*>(count), 2);
    out.seekp(0, std::ios::end);
    Bytes notes;
    for (int i = 0; i < 4096; ++i)
        notes = Cat({notes, NoteOn(1, 0, 40 + i % 40), NoteOn(1, 0, 40 + i % 40, 0)});
    const size_t perTrack = size_t(megabytes) * (1 << 20) / size_t(tracks) / notes.size();
    for (int t = 0; t < tracks; ++t) {
        const uint32_t length = uint32_t(perTrack * notes.size() + EndOfTrackEvent.size());
        const Bytes head = Cat({Str("MTrk"), BE32(length)});
        out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
        for (size_t n = 0; n < perTrack; ++n)
            out.write(reinterpret_cast<const char*>(notes.data()), std::streamsize(notes.size()));
        out.write(reinterpret_cast<const char*>(EndOfTrackEvent.data()),
                  std::streamsize(EndOfTrackEvent.size()));
    }
    return path;
}
} // namespace smf
