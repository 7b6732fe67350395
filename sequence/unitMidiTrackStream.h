// One track of a song: a dense, time-ordered array of 15-byte event records in reserved address
// space, with the facts the reader derives about the track, its reader and writer for Standard
// MIDI File chunks and the operations that edit it.
// The writer puts a system status without data bytes (F8 and the like) into an escape, F7 01 F8:
// the one form a file can carry it in.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "sequence/unitMidiGlobals.h"
#include "sequence/unitVirtualMemory.h"

ORVANEL_EXCEPTION(EMidiTrackStream, Exception);

// What a song does first on one channel; every byte 0xFF (FirstTrack -1) means "nothing yet".
struct TChannelFirstPatch {
    int16_t FirstTrack;
    uint8_t Program;
    uint8_t BankMSB;
    uint8_t BankLSB;
    uint8_t Notes; // 1 once a note-on was met
};
static_assert(sizeof(TChannelFirstPatch) == 6);
using TChannelFirstPatches = std::array<TChannelFirstPatch, 16>;

// Packed patch keys: program << 16 | bank MSB << 8 | bank LSB.
using TPatchKeyList = std::vector<uint32_t>;

// Search modes of FindEventIndex and InsertEvent among events of equal time.
constexpr int FirstOfTime = 0;
constexpr int LastOfTime = 1;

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

    // ---- Reading and writing MTrk chunks ------------------------------------------------------

    // Reads one MTrk chunk at the stream's position into this (empty) track and derives the
    // track's facts; extends the key lists and the channel table. Returns the end time of the
    // track. A broken chunk raises EMidiTrackStream (a stream that ends early EReadError) and
    // leaves the track empty.
    uint32_t ReadFromSMF(TStream& stream, TPatchKeyList& Instruments, TPatchKeyList& Kits,
                         TChannelFirstPatches& Channels, uint32_t StartTime, bool ScanMode);
    // Writes the track as one MTrk chunk at the stream's position.
    void WriteToSMF(TStream& stream);

    // ---- Editing -------------------------------------------------------------------------------
    // Events passed in carry their block (for F0, F7 and FF with a length); the track owns it once
    // the insertion succeeded. A triple is the Status, Data1 and Data2 of a TEventData.

    // First event at or after the time (mode FirstOfTime) or the last one of exactly that time
    // (LastOfTime); -1 when every event is earlier.
    int FindEventIndex(uint32_t time, int mode) const;
    PMidiEventData InsertEvent(uint32_t time, const TEventData& event, uint16_t length, bool atEnd, int mode);
    // Index 0..Count; the event takes the time of the event it displaces (0 at index 0). At Count
    // it takes the last event's time and goes before a final End of Track.
    PMidiEventData InsertEventAt(int index, const TEventData& event, uint16_t length);
    // bytes[0] is the status, the rest the block (kept only for SysEx, escape and meta statuses).
    PMidiEventData InsertSysExAt(int index, const uint8_t* bytes, int size);
    void AddMetaEventAt(int index, uint8_t metaType, const uint8_t* data, int dataLength);
    PMidiEventData AddSysExEvent(uint32_t time, const uint8_t* bytes, int size, int mode);
    PMidiEventData AddMetaEvent(uint32_t time, uint8_t metaType, const uint8_t* data, int dataLength);
    void DeleteEvent(int index);
    void DeleteTempoEvents();
    // Adds a tempo meta event (first three data bytes) for each of the events, given in time
    // order, in one pass; each lands where AddMetaEvent would put it, one after the other. Events
    // later than a last event that is not End of Track go last, in their order.
    void MergeTempoEvents(const std::vector<PMidiEventData>& tempos);
    void SetTrackName(const std::string& name);
    std::string GetTrackName() const;
    void SetEventBytes(int index, const TEventData& triple);
    void ReplaceEvents(int first, int last, const TEventData& oldTriple, const TEventData& newTriple);
    void DeleteMatchingEvents(int first, int last, const TEventData& triple);
    void DeleteRepeatedValues(int first, int last, const TEventData& templ);
    void InsertBeforeMatches(int first, int last, const TEventData& triple, const TEventData& newEvent);
    void InsertMissingBankSelects(const TChannelFirstPatches& channels);
    void InsertModeBankSelects(uint8_t synthMode, const TChannelFirstPatches& channels);
    void ReplaceBankMSB(uint8_t channel, uint8_t oldValue, uint8_t newValue);
    void ReplaceBankLSB(uint8_t channel, uint8_t oldValue, uint8_t newValue);
    void ReplaceProgram(uint8_t channel, uint8_t oldProgram, uint8_t newProgram);

    // ---- Fields --------------------------------------------------------------------------------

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
    uint8_t SynthMode = SynthModeNone; // one of the SynthMode constants (unitMidiVocabulary)
    uint8_t Port = 0;
    bool MSMarker = false;
    std::atomic<bool> Muted{false}; // the main window mutes while the timer plays
    bool HasLoop = false;
    bool HasNotes = false;
    bool PartSysEx = false;
    bool NoChannelEvent = true;
    bool NoProgram = true;
    std::vector<PMidiEventData> TempoEvents; // tempo events of a track other than track 0
    std::string DeviceName;
    // Bytes a load may still take for records and blocks, shared by the tracks of one load; when
    // set, ReadFromSMF raises "Song too large for the available memory" rather than pass it.
    std::atomic<int64_t>* LoadBudget = nullptr;

private:
    void GrowBy(int records);
    PMidiEventData StoreAt(int index, uint32_t time, const TEventData& event, uint16_t length);
    template <class Pred> void DeleteWhere(int first, int last, Pred&& isDeleted);
    void InsertBankSelects(const TChannelFirstPatches& channels, int bankMSBOther, int bankMSBDrums);
};
