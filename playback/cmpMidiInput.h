// The MIDI input: up to 32 input devices whose short messages and SysEx reach two events on the
// driver's thread, are recorded into a song while the event debugger records, and an echo port.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/winmm/MidiIn.h"
#include "playback/cmpMidiIterator.h"
#include "playback/cmpMidiOutput.h"

// "MIDI input device index out of range", "Unable to open MIDI input device"
ORVANEL_EXCEPTION(EMidiInput, Exception);

inline constexpr int MidiInDeviceCount = 32;
inline constexpr int MidiInBuffersPerDevice = 128;
inline constexpr uint32_t MidiInBufferSize = 512;

// Both run on the driver's thread.
using TOnStepData = std::function<void(const TEventData& event)>;
using TOnSysexData = std::function<void(const uint8_t* data, uint16_t length)>;

// One long-data buffer; the header's user field holds its device.
struct TMidiInBuffer {
    MIDIHDR Header;
    std::array<uint8_t, MidiInBufferSize> Block;
};

class TMidiInput {
public:
    TMidiInput() = default;
    ~TMidiInput(); // closes every device
    TMidiInput(const TMidiInput&) = delete;
    TMidiInput& operator=(const TMidiInput&) = delete;

    // False for an index outside 0..31.
    bool DeviceOpen(int n) const;
    // Raises EMidiInput for an index outside 0..31, and when the device cannot be opened (it then
    // stays closed).
    void SetDeviceOpen(int n, bool value);
    // The echo port's id, -2 for none.
    int32_t EchoPort() const;
    // -2 frees the echo port; another id opens one (an open failure propagates, and there is then
    // no echo port).
    void SetEchoPort(int32_t value);
    int32_t ChannelOverride() const { return FChannelOverride; }
    // A change releases the notes the echo port holds.
    void SetChannelOverride(int32_t value);
    // Data: the song the events are recorded into while On; the caller leaves it alone until
    // recording is switched off.
    void SetRecording(bool on, TMidiData* data);
    // Every open device stopped, its finished buffers re-queued, and started again.
    void RestartDevices();
    // Re-queues every finished buffer, and frees those of devices being closed. Not on the
    // driver's thread.
    void RequeueBuffers();

    TOnStepData OnStepData;
    TOnSysexData OnSysexData;
    bool StepMode = false; // stored only

    std::atomic<uint32_t> OpenTime{0}; // timeGetTime when a device last reported open
    std::unique_ptr<TMidiOutputPort> EchoOutput;
    std::unique_ptr<TMidiPosition> RecordPosition; // while recording
    std::array<std::atomic<HMIDIIN>, MidiInDeviceCount> Handles{};
    std::atomic<bool> Recording{false};
    std::atomic<uint32_t> RecordStart{0};                // timeGetTime at the start of recording
    std::vector<std::unique_ptr<TMidiInBuffer>> Buffers; // every device's, under MidiInputLock
    std::array<std::atomic<bool>, MidiInDeviceCount> Closing{};
    std::atomic<int32_t> RecordedCount{0};
    std::atomic<bool> ApplyScaleToInput{false};
    std::atomic<bool> RecordSysEx{false};
    // Set when a recording track could take no more: recording stopped there (the window says so).
    std::atomic<bool> RecordFull{false};

private:
    static void Callback(HMIDIIN handle, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t p2);
    void OnShortData(HMIDIIN handle, uint32_t packed, uint32_t ms);
    void OnLongData(uint32_t msg, MIDIHDR& header, uint32_t ms);
    void OpenDevice(int n);
    void CloseDevice(int n);
    int DeviceOf(HMIDIIN handle) const;
    // The recording position moved to the arrival; under FRecordLock.
    uint32_t RecordingTick(int device, uint32_t ms);
    // Runs one insert into the recording; a track out of room stops recording. Under FRecordLock.
    template <class Insert> void Record(Insert&& insert);

    std::array<bool, MidiInDeviceCount> FDeviceOpen{};
    // timeGetTime at each device's last start: its time stamps count from there.
    std::array<std::atomic<uint32_t>, MidiInDeviceCount> FStartTime{};
    std::atomic<int32_t> FChannelOverride{-1};
    // Keeps SetRecording from freeing the position while the driver's thread records with it.
    std::mutex FRecordLock;
};
