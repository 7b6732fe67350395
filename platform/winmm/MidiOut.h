// MIDI output devices: the device list, open and close, short and long messages and reset, over a
// chosen back end (RtMidi on the ALSA sequencer and JACK, or a loopback for tests).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows/MMResult.h"

// The mapper is the user's default port of the back end (see platform/README.md).
inline constexpr int32_t MIDI_MAPPER = -1;

class TMidiOutDevice;
using HMIDIOUT = TMidiOutDevice*;

struct MIDIOUTCAPS {
    std::string szPname;
};

// Ordinal ids 0 .. count-1, as the back end lists its ports now.
uint32_t midiOutGetNumDevs();
MMRESULT midiOutGetDevCaps(int32_t deviceId, MIDIOUTCAPS* caps);
MMRESULT midiOutOpen(HMIDIOUT* handle, int32_t deviceId);
MMRESULT midiOutClose(HMIDIOUT handle);
// Status in the low byte, data 1 above it, data 2 above that; the length follows the status.
MMRESULT midiOutShortMsg(HMIDIOUT handle, uint32_t msg);
// The bytes are copied before this returns: the caller may release them at once, and the message
// counts as done when the call returns.
MMRESULT midiOutLongMsg(HMIDIOUT handle, const uint8_t* data, size_t length);
// Ends every sounding note on every channel.
MMRESULT midiOutReset(HMIDIOUT handle);

// Bytes of a packed short message: 0 for a data byte in the status place.
size_t ShortMessageLength(uint8_t status);

// ---- Back ends ------------------------------------------------------------------------------------

enum class TMidiOutKind { Short, Long };

// An opened device. Calls on one device come one at a time (the layer serialises them).
class TMidiOutDevice {
public:
    virtual ~TMidiOutDevice() = default;
    virtual void Send(const uint8_t* bytes, size_t length, TMidiOutKind kind) = 0;
    // By default Sustain off and All Notes Off on every channel.
    virtual void Reset();

    std::mutex Lock; // held by the layer around every call
};

class TMidiOutBackend {
public:
    virtual ~TMidiOutBackend() = default;
    virtual std::vector<std::string> DeviceNames() = 0;
    // The device the mapper opens, from the names just listed; -1 when there is none.
    virtual int DefaultDevice(const std::vector<std::string>& names);
    // Null when the device cannot be opened.
    virtual std::unique_ptr<TMidiOutDevice> Open(int device, const std::vector<std::string>& names) = 0;
};

// The back end used by every call above. Devices already open keep working on the back end that
// opened them. Until one is set, the RtMidi back end over ALSA and JACK is used.
void SetMidiOutBackend(std::shared_ptr<TMidiOutBackend> backend);
std::shared_ptr<TMidiOutBackend> GetMidiOutBackend();

enum TRtMidiApis : unsigned { rmAlsa = 1, rmJack = 2, rmAll = rmAlsa | rmJack };
// ALSA sequencer ports first, then the inputs of a running JACK server; an API that cannot start
// (no sequencer device, no JACK server) simply lists no ports.
std::shared_ptr<TMidiOutBackend> CreateRtMidiOutBackend(unsigned apis = rmAll,
                                                        std::string clientName = "Orvanel");
