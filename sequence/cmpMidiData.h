// Interim stand-in for the sequence component while it is being built on its own branch: only the
// members playback reads. Replaced by the real unit on merge.
#pragma once

#include <memory>
#include <vector>

#include "sequence/unitMidiTrackStream.h"

class TMidiData {
public:
    int PPQN() const { return Division; }
    void SetPPQN(int value) { Division = value; }
    int GetFormat() const { return Format; }
    void SetFormat(int value) { Format = value; }
    int GetTrackCount() const { return static_cast<int>(Tracks.size()); }
    TMidiTrackStream* GetTrack(int index) const {
        return index >= 0 && index < GetTrackCount() ? Tracks[index].get() : nullptr;
    }

    std::vector<std::unique_ptr<TMidiTrackStream>> Tracks;
    bool MSChannelMarker = false;
    bool PartSysEx = false;

private:
    int Division = 384;
    int Format = 1;
};
