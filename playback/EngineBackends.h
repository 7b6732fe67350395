// The two sound-engine back ends of the output ports: how a channel message, a controller restore
// and a SysEx reach the synthesizer stream (BASSMIDI) and the hosted VST instrument (BASS_VST).
// Channel messages on the synthesizer stream carry 16 x port + channel + 1 in the raw mode's low
// word. A SysEx on ports 1 to 3 goes with its port meta event in one call, and its return to port 0
// under the same lock as every message that relies on port 0. The VST instrument is one for every
// device: a cable event and its message go in under one lock. Each back end reads the binder's
// variables on every call and does nothing while its library is not loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "playback/cmpMidiOutput.h"

ORVANEL_EXCEPTION(EEngineBackends, Exception);

// The synthesizer stream BassStream: 64 channels, 16 per MIDI port.
class TSynthStreamOutput final : public TEngineOutput {
public:
    void OutputMidiEvent(const uint8_t* msg, int port) override;
    // Also the bank select of the program fallback: a raw controller on port 0.
    void RestoreController(uint8_t channel, uint8_t controller, uint8_t value) override;
    void OutputSysex(const uint8_t* bytes, size_t n, int port) override;

private:
    // The stream keeps the port of a port meta event until the next one, and a SysEx or a raw
    // event with no channel offset plays on it: a port's prefix and the return to port 0 go in
    // together, and nothing that relies on port 0 comes between them. Every device's port
    // reaches the one stream.
    std::mutex FPortLock;
};

// The VST instrument hosted on BassStream; ports are told apart by F5 cable events.
class TVstiOutput final : public TEngineOutput {
public:
    void OutputMidiEvent(const uint8_t* msg, int port) override;
    void RestoreController(uint8_t channel, uint8_t controller, uint8_t value) override;
    void OutputSysex(const uint8_t* bytes, size_t n, int port) override;

private:
    void SelectCable(int port);
    // A cable event and the message it prefixes go in together, whichever device's port sends:
    // every port reaches the one instrument.
    std::mutex FLock;
};

inline TSynthStreamOutput SynthStreamOutput;
inline TVstiOutput VstiInstrumentOutput;

// The raw-event mode word of a channel message on the synthesizer stream: the library's channel
// offset rule takes the 16-channel block from the low word and the channel from the status.
uint32_t SynthRawMode(int port, uint8_t status, uint8_t data1);

// Plugs the two back ends, the capital-tone fallback and the SysEx rules into the output ports.
// Called once the sound libraries are bound; harmless to repeat.
void InstallEngineOutputs();
