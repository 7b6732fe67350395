// A position in a song, consistent in ticks, milliseconds and bar/beat/tick, with the tempo and
// meter in force there; and the iterator that sends a song's events as its position moves.
// A muted track moves on without sending, so that unmuting does not replay what it skipped; only
// the ends of its sounding notes go out, remapped as they were when they began.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/windows/Messages.h"
#include "sequence/cmpMidiData.h"

class TOrvanel;
class TTrackOutputs;
class TTrackOutput;

// Written only by SetTime: the bar of the last SongPositionMs update.
extern std::atomic<int32_t> LastBar;

// A tempo meta with its three data bytes and a tempo above 0: ms per quarter note.
bool IsTempoEvent(const TMidiEventData& e, double& msPerQuarter);
// A time-signature meta with its numerator and denominator power.
bool IsTimeSignatureEvent(const TMidiEventData& e, int& numerator, int& denominatorPower);

class TMidiPosition {
public:
    TMidiPosition();
    virtual ~TMidiPosition() = default;

    void SetMidiData(TMidiData* data);
    void SetPosition(int32_t tick);
    void SetTime(double ms);
    void SetBarBeatTick(int32_t bar, int32_t beat, int32_t tick);
    void GotoEnd();
    int32_t GetFirstNotePosition() const;
    void ResetToStart();
    void SetRecordingTime(double ms);
    void Assign(const TMidiPosition& source);

    virtual void DoEvents() {}
    virtual void Reset();

    double MsPerQuarter = 500;
    double Time = 0;
    TMidiData* MidiData = nullptr;
    int32_t Tick = 0;
    int32_t PPQN = 180;
    int32_t TempoTick = 0;
    double TempoTime = 0;
    int32_t DenominatorPower = 2;
    int32_t Numerator = 4;
    int32_t BarStartTick = 0;
    int32_t BarBase = 0;
    int32_t TicksPerBar = 0;
    int32_t TicksPerBeat = 0;
    int32_t Bar = 0;
    int32_t Beat = 0;
    int32_t BeatTick = 0;
    int32_t TempoCursor = 0;
    bool Advancing = false;
    // Counts moves, so that a dispatch that waited on the main window can tell it was overtaken.
    uint32_t Moves = 0;

protected:
    void MoveToTick(int32_t target);
    void MoveToTime(double ms);

private:
    TMidiTrackStream* TempoTrack() const;
    void UpdateMeter();
    void SetBarFields(int64_t rel);
    void PassTempo(const TMidiEventData& e);
    void PassTimeSignature(const TMidiEventData& e);
    int64_t TicksAfterTempo() const;
    void UpdateTimeFromTick();
};

class TMidiIterator : public TMidiPosition {
public:
    explicit TMidiIterator(TOrvanel* owner = nullptr);

    void Reset() override;
    void DoEvents() override;
    void SetTrackOutputs(TTrackOutputs* outputs);
    void Advance(double ms);
    // A track edited while the clock may run: the next step looks at every track again.
    void TracksEdited() { ++Edits; }

    TOrvanel* Owner;
    TTrackOutputs* TrackOutputs = nullptr;
    bool AllEnded = false;
    // The last dispatch ended early (a seek, stop or loop jump took over); AllEnded then keeps
    // what the one before it found.
    bool CutShort = false;

private:
    // The outputs' rebuild count last seen, and the tick up to which the last whole call sent:
    // outputs rebuilt while playing start there.
    uint32_t SeenGeneration = 0;
    int32_t DispatchedTick = 0;
    void PlaceRebuiltOutputs();

    // What the last whole call left, so that a step with nothing due passes no track: the
    // earliest time of an event not yet sent (INT64_MAX for none), and a track not at its end
    // and not muted then, whose muting would end the song. Valid only while nothing else
    // that decides what is due changed since: an edit, the end-of-track option, a reset or a
    // rebuild (the outputs' generation is checked before).
    struct TNextDue {
        bool Valid = false;
        int64_t Time = 0;
        const std::atomic<bool>* SoundingTrackMuted = nullptr;
        bool IgnoreEnd = false;
        uint32_t Edits = 0;
    };
    TNextDue NextDue;
    uint32_t Edits = 0; // counts TracksEdited
    bool NothingDue() const;

    // What a stage leaves to do: the next stage, the next event, or nothing more in this call.
    enum TStep { stGoOn, stDone, stEndCall };
    struct TDispatch;
    struct TOutEvent;
    // The stages of one event, in their order.
    TStep DispatchEvent(TDispatch& d, int index, TTrackOutput& output, const TMidiEventData& e);
    bool ApplyChannelScheme(uint8_t* msg) const;
    bool PassesChaseFilter(TDispatch& d, const uint8_t* msg) const;
    TStep DispatchMeta(TDispatch& d, TOutEvent& ev);
    bool HandOverText(TDispatch& d, TOutEvent& ev);
    TStep LoopMarker(TDispatch& d, TOutEvent& ev);
    TStep LoopController(TDispatch& d, TOutEvent& ev);
    TStep MuteAndSolo(TDispatch& d, TOutEvent& ev);
    TStep DispatchSysEx(TDispatch& d, TOutEvent& ev);
    bool SendDisplayText(TDispatch& d, const uint8_t* b, size_t n);
    void EndMutedTrackNote(TDispatch& d, TTrackOutput& output, const TMidiEventData& e);
    bool SendChannelMessage(TDispatch& d, TTrackOutput& output, uint8_t* msg, bool sendNotes);
    bool WaitOnMainWindow(TDispatch& d, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMs,
                          LRESULT* result, TMessageData data = {});
    bool LoopEnd(TDispatch& d, bool checkFormat);
};
