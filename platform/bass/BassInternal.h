// What the entry points and the device back ends of libbass.so share inside the library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/bass/BassCore.h"

namespace bass {

void SetError(int code);
// Frames per 10 ms device period at `rate`, with the fraction carried in `carry`.
DWORD PeriodFrames(DWORD rate, DWORD periodMs, double& carry);

// One cycle of the device: every playing channel renders, is processed and is mixed into `out`
// (interleaved stereo float, `frames` frames at the device rate). Called by the back ends on their
// render thread.
void RenderMix(float* out, DWORD frames);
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
    int PaIndex = -1; // -1: the no-sound device; -2: PortAudio's default output
};
// fresh: PortAudio looks for devices again (only while no PortAudio stream is open).
std::vector<TDeviceEntry> EnumerateDevices(bool fresh);
void ReleaseDeviceLibrary(); // PortAudio is held from the first enumeration until BASS_Free

std::unique_ptr<TDevice> CreateNullDevice(DWORD freq);
// Null with BASS_ERROR_DEVICE set when PortAudio cannot open the device.
std::unique_ptr<TDevice> CreatePortAudioDevice(const TDeviceEntry& entry, DWORD freq, DWORD latencyMs);

} // namespace bass
