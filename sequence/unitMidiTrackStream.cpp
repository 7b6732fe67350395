#include "sequence/unitMidiTrackStream.h"

TMidiTrackStream::TMidiTrackStream(int trackNo, int64_t reserveBytes, int64_t commitBytes)
    : TVirtualMemoryStream(reserveBytes, commitBytes), TrackNo(trackNo) {}

TMidiTrackStream::~TMidiTrackStream() {
    PMidiEventData events = Events();
    for (int i = 0; i < Count; ++i)
        if (OwnsBlock(events[i])) FreeEventBlock(events[i].Event.Data());
}
