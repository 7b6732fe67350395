// MIDI input devices: the device list, open with a callback, start, stop, reset and close, and the
// queued buffers that SysEx arrives in, over a chosen back end (RtMidi on the ALSA sequencer and
// JACK, or a loopback that tests feed).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/winmm/MidiOut.h"

inline constexpr MMRESULT MIDIERR_UNPREPARED = 64;
inline constexpr MMRESULT MIDIERR_STILLPLAYING = 65;

// Callback messages: param 1 and param 2 as the comments say.
inline constexpr uint32_t MIM_OPEN = 0x3C1;
inline constexpr uint32_t MIM_CLOSE = 0x3C2;
inline constexpr uint32_t MIM_DATA = 0x3C3;      // packed message (status in the low byte), ms since start
inline constexpr uint32_t MIM_LONGDATA = 0x3C4;  // MIDIHDR*, ms since start
inline constexpr uint32_t MIM_ERROR = 0x3C5;     // not sent: a stray data byte is dropped
inline constexpr uint32_t MIM_LONGERROR = 0x3C6; // MIDIHDR* holding the end of a SysEx cut short

inline constexpr uint32_t MHDR_DONE = 0x1;
inline constexpr uint32_t MHDR_PREPARED = 0x2;
inline constexpr uint32_t MHDR_INQUEUE = 0x4;

class TMidiInDevice;
using HMIDIIN = TMidiInDevice*;

// A buffer for long data. The layer marks it done only after the callback that hands it over has
// returned, so a thread that re-queues done buffers never races the callback reading it.
struct MIDIHDR {
    uint8_t* lpData = nullptr;
    uint32_t dwBufferLength = 0;
    uint32_t dwBytesRecorded = 0;
    uintptr_t dwUser = 0;
    std::atomic<uint32_t> dwFlags{0};
};

// handle, message, instance, param 1, param 2. Runs on the device's delivery thread, except MIM_OPEN
// and MIM_CLOSE, which run inside midiInOpen and midiInClose.
using TMidiInProc = void (*)(HMIDIIN, uint32_t, uintptr_t, uintptr_t, uintptr_t);

struct MIDIINCAPS {
    std::string szPname;
};

// Ordinal ids 0 .. count-1, as the back end lists its ports now.
uint32_t midiInGetNumDevs();
MMRESULT midiInGetDevCaps(int32_t deviceId, MIDIINCAPS* caps);
MMRESULT midiInOpen(HMIDIIN* handle, int32_t deviceId, TMidiInProc callback, uintptr_t instance);
// Refused (MIDIERR_STILLPLAYING) while buffers are queued; not from the device's own callback.
MMRESULT midiInClose(HMIDIIN handle);
MMRESULT midiInPrepareHeader(HMIDIIN handle, MIDIHDR* header);
MMRESULT midiInUnprepareHeader(HMIDIIN handle, MIDIHDR* header);
MMRESULT midiInAddBuffer(HMIDIIN handle, MIDIHDR* header);
// Time stamps count from here.
MMRESULT midiInStart(HMIDIIN handle);
// What arrived before the stop is delivered before this returns; queued buffers stay queued.
MMRESULT midiInStop(HMIDIIN handle);
// Stops, then hands every queued buffer back (done, through the callback) before it returns.
MMRESULT midiInReset(HMIDIIN handle);

// ---- Back ends ------------------------------------------------------------------------------------

// Where an opened port hands what it receives, on any thread: one whole message at a time, a short
// one or a SysEx from its F0 (up to F7, unless it was cut short).
class TMidiInSink {
public:
    virtual void Receive(const uint8_t* bytes, size_t length) = 0;
    // Returns once everything received so far has been through the callback.
    virtual void Flush() = 0;

protected:
    ~TMidiInSink() = default;
};

// An opened port of a back end; destroying it ends its calls to the sink.
class TMidiInPort {
public:
    virtual ~TMidiInPort() = default;
};

class TMidiInBackend {
public:
    virtual ~TMidiInBackend() = default;
    virtual std::vector<std::string> DeviceNames() = 0;
    // Null when the device cannot be opened.
    virtual std::unique_ptr<TMidiInPort> Open(int device, const std::vector<std::string>& names,
                                              TMidiInSink& sink) = 0;
};

// The back end used by every call above; devices already open keep theirs. Until one is set, the
// RtMidi back end over ALSA and JACK is used.
void SetMidiInBackend(std::shared_ptr<TMidiInBackend> backend);
std::shared_ptr<TMidiInBackend> GetMidiInBackend();

// ALSA sequencer ports first, then the MIDI outputs of a running JACK server; an API that cannot
// start (no sequencer device, no JACK server) simply lists no ports.
std::shared_ptr<TMidiInBackend> CreateRtMidiInBackend(unsigned apis = rmAll,
                                                      std::string clientName = "Orvanel");
