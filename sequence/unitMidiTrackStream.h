// One track of a song: a dense, time-ordered array of 15-byte event records in reserved address
// space, with the facts the reader derives about the track.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sequence/unitMidiGlobals.h"
#include "sequence/unitVirtualMemory.h"

ORVANEL_EXCEPTION(EMidiTrackStream, Exception);

class TMidiTrackStream : public TVirtualMemoryStream {
public:
    // With reserve 0 (the reader's way) nothing is reserved until the events are counted;
    // tracks made for recording and editing reserve room up front.
    explicit TMidiTrackStream(int trackNo, int64_t reserveBytes = 0, int64_t commitBytes = 0);
    // Frees the block of every SysEx, escape and meta event.
    ~TMidiTrackStream() override;

    // Null outside 0..Count-1.
    PMidiEventData GetEvent(int index) const {
        return index < 0 || index >= Count ? nullptr : Events() + index;
    }
    PMidiEventData Events() const { return reinterpret_cast<PMidiEventData>(Memory()); }

    int TrackNo = 0;
    int Count = 0;
    PMidiEventData TrackNameEvent = nullptr;
    uint8_t FirstProgram = 0;
    uint8_t FirstBankMSB = 0;
    uint8_t BankMSB = 0;
    uint8_t FirstBankLSB = 0;
    uint8_t BankLSB = 0;
    uint8_t FirstChannel = 0;
    bool SeveralChannels = false;
    bool SeveralPrograms = false;
    bool Modified = false;
    uint8_t SynthMode = 0; // 0 none, 1 GM, 2 GS, 3 XG, 4 GM2, 5 QV, 6 MT-32, 7 SC-88
    uint8_t Port = 0;
    bool MSMarker = false;
    bool Muted = false;
    bool HasLoop = false;
    bool HasNotes = false;
    bool PartSysEx = false;
    bool NoChannelEvent = true;
    bool NoProgram = true;
    std::vector<PMidiEventData> TempoEvents; // tempo events of a track other than track 0
    std::string DeviceName;
};
