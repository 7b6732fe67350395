// What the entry points and the device back ends of libbass.so share inside the library.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/bass/BassCore.h"

namespace bass {

void SetError(int code);
// Frames per 10 ms device period at `rate`, with the fraction carried in `carry`.
DWORD PeriodFrames(DWORD rate, DWORD periodMs, double& carry);

// Where a cycle's stereo float frames go: frame i's at Left[i * Step] and Right[i * Step], so
// that an interleaved buffer (Step 2) and a pair of planar ones (Step 1) are written alike.
struct TMixOut {
    float* Left;
    float* Right;
    DWORD Step;
    TMixOut From(DWORD frame) const { return {Left + frame * Step, Right + frame * Step, Step}; }
};
inline TMixOut Interleaved(float* out) {
    return {out, out + 1, 2};
}

// One cycle of the device: every playing channel renders, is processed and is mixed into `out`
// (`frames` frames at the device rate). Called by the back ends on their render thread.
void RenderMix(const TMixOut& out, DWORD frames);
// Marks the calling thread as a render thread of the core.
void EnterRenderThread();

// An output device back end.
class TDevice {
public:
    virtual ~TDevice() = default;
    // Starts pulling RenderMix; false with the error code set when it cannot.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    virtual DWORD Rate() const = 0;
    virtual DWORD LatencyMs() const = 0;
};

// The device list as shown: entry 0 "No sound", 1 "Default", then every output device.
struct TDeviceEntry {
    std::string Name;
    std::string Driver;
    int PaIndex = -1;  // -1: the no-sound device; -2: PortAudio's default output
    bool Jack = false; // a JACK server's: JackClient's inputs, or the physical ones when empty
    std::string JackClient;
};
// fresh: PortAudio looks for devices again (only while no PortAudio stream is open). A JACK server
// that has not answered in time but is still being asked counts as running ("Default" is the
// server while one runs).
std::vector<TDeviceEntry> EnumerateDevices(bool fresh);
void ReleaseDeviceLibrary(); // PortAudio is held from the first enumeration until BASS_Free

std::unique_ptr<TDevice> CreateNullDevice(DWORD freq);
// A listed device (PortAudio's, or a JACK server's); null with BASS_ERROR_DEVICE set when it cannot
// be opened.
std::unique_ptr<TDevice> CreateOutputDevice(const TDeviceEntry& entry, DWORD freq, DWORD latencyMs);
// Over JACK's own client library, at the server's rate (`freq` until a slow server answers); null
// with BASS_ERROR_DEVICE set when the server cannot be reached.
std::unique_ptr<TDevice> CreateJackDevice(const std::string& server, const std::string& target, DWORD freq);
// The clients of a running server that have audio inputs, in the server's order; empty without one,
// or when the server has not answered within `patience`.
std::vector<std::string> JackOutputClients(const std::string& server, std::chrono::milliseconds patience);

} // namespace bass
