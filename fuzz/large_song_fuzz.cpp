// Large songs built from the fuzzer's bytes, so that the parallel track reader (songs of 1 MB and
// more) meets them: the first byte picks format 0 or 1 and 2 to 9 tracks, the rest is cut into
// that many track bodies, each repeated to fill its share of about 1.1 MB. The song must load as
// each of its tracks reads alone: the same events, in time order, or an error where one fails.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sequence/cmpMidiData.h"

namespace {
constexpr size_t SongBytes = (size_t(1) << 20) + (size_t(1) << 17);

void PutBE32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += char(v >> shift);
}

std::string Chunk(const uint8_t* body, size_t size, size_t share) {
    std::string chunk = "MTrk";
    std::string bytes;
    if (size > 0)
        while (bytes.size() < share) bytes.append(reinterpret_cast<const char*>(body), size);
    PutBE32(chunk, uint32_t(bytes.size()));
    return chunk + bytes;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int format = data[0] & 1;
    const int tracks = 2 + (data[0] >> 1) % 8;
    const size_t piece = (size - 1) / size_t(tracks);
    std::string file = "MThd";
    PutBE32(file, 6);
    file += std::string{char(0), char(format), char(0), char(tracks), char(0x01), char(0xE0)};
    std::vector<std::string> chunks;
    for (int t = 0; t < tracks; ++t) {
        const size_t from = 1 + size_t(t) * piece;
        const size_t length = t == tracks - 1 ? size - from : piece;
        chunks.push_back(Chunk(data + from, length, SongBytes / size_t(tracks)));
        file += chunks.back();
    }

    // Each track alone, in the same way the song reads it.
    int64_t expected = 0;
    bool fails = false;
    for (const std::string& chunk : chunks) {
        TMemoryStream s;
        s.WriteBuffer(chunk.data(), int64_t(chunk.size()));
        s.SetPosition(0);
        TMidiTrackStream track(1);
        TPatchKeyList instruments, kits;
        TChannelFirstPatches channels;
        std::memset(channels.data(), 0xFF, sizeof channels);
        try {
            track.ReadFromSMF(s, instruments, kits, channels, 0, false);
            expected += track.Count;
        } catch (const Exception&) {
            fails = true;
        }
    }

    TMemoryStream song;
    song.WriteBuffer(file.data(), int64_t(file.size()));
    song.SetPosition(0);
    TMidiData d;
    try {
        d.ReadHeader(song);
        d.ReadTracks(song);
    } catch (const Exception&) {
        if (!fails) std::abort();
        return 0;
    }
    if (fails || d.GetTrackCount() != tracks) std::abort();
    int64_t count = 0;
    for (int t = 0; t < tracks; ++t) {
        const TMidiTrackStream& track = *d.GetTrack(t);
        count += track.Count;
        for (int i = 1; i < track.Count; ++i)
            if (track.Events()[i - 1].Time > track.Events()[i].Time) std::abort();
    }
    if (count != expected) std::abort();
    return 0;
}
