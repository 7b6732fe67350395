// What the sound libraries call on their own threads while the engine renders: the output's DSP
// (voices, channel bars, the SysEx master balance, the level meters), the synthesizer's event
// filter and the plug-ins' time info; and the level measurement they use. Every word shared with
// the other threads is a relaxed atomic; nothing here waits for another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/bass/include/bass.h"
#include "platform/bass/include/bass_vst.h"
#include "platform/bass/include/bassmidi.h"

class TOrvanel;

// What the callbacks read, set by the main window before the engine starts.
inline std::atomic<TOrvanel*> CallbackSequencer{nullptr};
inline std::atomic<float> SysExBalance{0};        // -1 left .. +1 right
inline std::atomic<bool> VuMetersOn{true};        // a click on a meter toggles it
inline std::atomic<bool> ChannelBarsShown{false}; // the channel view is visible
inline std::atomic<uint32_t> LevelCallCount{0};
inline std::atomic<int32_t> LevelPeakLeft{0}, LevelPeakRight{0};

struct TLevels {
    int32_t Left = 0, Right = 0;
    bool operator==(const TLevels&) const = default;
};

// (peak × 100) >> 15 for each side.
TLevels PeakToPercent(uint32_t leftPeak, uint32_t rightPeak);
// Interleaved stereo frames; the balance attenuates one side in place first (+: the left).
TLevels MeasurePeaks16(int16_t* buffer, uint32_t lengthBytes, float balance);
TLevels MeasurePeaksFloat(float* buffer, uint32_t lengthBytes, float balance);

void RecordDspProc(HDSP handle, DWORD channel, void* buffer, DWORD length, void* user);
BOOL BassMidiEventFilter(HSTREAM handle, int track, BASS_MIDI_EVENT* event, BOOL seeking, void* user);
DWORD VstTimeInfoProc(DWORD vstHandle, DWORD action, intptr_t param1, intptr_t param2, void* data);
