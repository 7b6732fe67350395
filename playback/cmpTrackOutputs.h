// Routing of a song's tracks to output ports: one output per track, each with its own port on the
// default device and the index of the track's next event.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "playback/cmpMidiOutput.h"
#include "sequence/cmpMidiData.h"

class TTrackOutput {
public:
    // Raises EMidiOutputPort when the port cannot be opened.
    TTrackOutput(TMidiTrackStream* track, int32_t deviceId);

    TMidiTrackStream* Track;
    std::unique_ptr<TMidiOutputPort> Port;
    int32_t NextIndex = 0;
};

class TTrackOutputs {
public:
    TTrackOutputs() = default;
    ~TTrackOutputs();
    TTrackOutputs(const TTrackOutputs&) = delete;
    TTrackOutputs& operator=(const TTrackOutputs&) = delete;

    int32_t DefaultOutputPort() const { return FDefaultOutputPort; }
    void SetDefaultOutputPort(int32_t id) { FDefaultOutputPort = id; }
    TMidiData* MidiData() const { return FMidiData; }
    void SetMidiData(TMidiData* data);
    bool Active() const { return FActive; }
    // True builds one output per track (a port that cannot be opened raises, and the outputs made
    // before it remain); False frees them all.
    void SetActive(bool value);

    int GetOutputCount() const { return static_cast<int>(Outputs.size()); }
    TTrackOutput* GetOutput(int index) const;
    void ResetNextIndexes();
    // Pitch-bend centre, All Notes Off and All Sound Off on every channel, then every port ends
    // the notes it holds.
    void AllNotesOff();

    // The outputs are read by the dispatcher on the timer thread while the main thread may
    // rebuild them (outputs rebuilt while playing go on from the current tick): readers hold this
    // shared, SetActive exclusively.
    mutable std::shared_mutex Lock;
    // Counts rebuilds, so that a reader that let go of the lock can tell its outputs are gone.
    std::atomic<uint32_t> Generation{0};

private:
    void FreeOutputs();

    int32_t FDefaultOutputPort = -1;
    TMidiData* FMidiData = nullptr;
    bool FActive = false;
    std::vector<std::unique_ptr<TTrackOutput>> Outputs;
};
