// The MTrk reader on untrusted bytes, in every mode; whatever it reads must write as a chunk that
// reads back as the same events.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sequence/unitMidiTrackStream.h"

namespace {
struct TEv {
    uint32_t Time;
    uint8_t Status, Data1, Data2;
    std::vector<uint8_t> Block;
    bool operator==(const TEv&) const = default;
};

// The events as the writer carries them: stray data bytes and metas without a kept type are left
// out, other system statuses travel as escapes (whose bytes a scan does not keep).
std::vector<TEv> Written(const TMidiTrackStream& t, bool scan) {
    std::vector<TEv> out;
    for (int i = 0; i < t.Count; ++i) {
        const TMidiEventData& e = *t.GetEvent(i);
        const uint8_t s = e.Event.Status;
        if (s < 0x80 || (s == 0xFF && e.Len == 0)) continue;
        TEv v{e.Time, s, 0, 0, {}};
        if (OwnsBlock(e))
            v.Block.assign(e.Event.Data(), e.Event.Data() + e.Len);
        else if (s < 0xF0)
            v.Data1 = e.Event.Data1, v.Data2 = StatusDataLength(s) == 2 ? e.Event.Data2 : 0;
        else if (s != 0xF0 && s != 0xF7 && s != 0xFF)
            v = {e.Time, 0xF7, 0, 0, {}};
        if (s > 0xF0 && s != 0xF7 && s != 0xFF && !scan) v.Block = {s};
        out.push_back(v);
    }
    return out;
}

bool Read(TMidiTrackStream& track, TStream& s, bool scan) {
    TPatchKeyList instruments{0}, kits{0};
    TChannelFirstPatches channels;
    std::memset(channels.data(), 0xFF, sizeof channels);
    try {
        track.ReadFromSMF(s, instruments, kits, channels, 0, scan);
        return true;
    } catch (const EMidiTrackStream&) {
    } catch (const EReadError&) {
    }
    if (track.Count != 0) __builtin_trap(); // a failed read leaves nothing behind
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int mode = 0; mode < 4; ++mode) {
        const bool scan = mode & 1;
        IgnoreEndofTrack = !(mode & 2);
        TMemoryStream in;
        in.WriteBuffer(data, int64_t(size));
        in.SetPosition(0);
        TMidiTrackStream first(0);
        if (!Read(first, in, scan)) continue;
        TMemoryStream out;
        first.WriteToSMF(out);
        out.SetPosition(0);
        TMidiTrackStream second(0);
        if (!Read(second, out, scan)) __builtin_trap();
        if (Written(first, scan) != Written(second, scan)) __builtin_trap();
        if (out.Position() != out.Size()) __builtin_trap();
    }
    IgnoreEndofTrack = true;
    return 0;
}
