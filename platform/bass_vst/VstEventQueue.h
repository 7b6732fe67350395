// MIDI for a VST plug-in: a queue that any number of threads fill without blocking and the render
// thread empties into a VstEvents block, and the splitter of raw bytes into MIDI and SysEx events.
#pragma once

#include "platform/vst2/Vst2.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Calls shortMessage(bytes, length) for each short message and sysex(bytes, length) for each
// F0 ... F7 message of data, in order. A SysEx ends at its F7 (or at the end of the data); short
// messages between SysEx take their length from their status, data bytes without a status follow
// the last channel status, and a message cut off by the end or by a status byte is dropped.
void SplitRawMidi(const uint8_t* data, size_t length,
                  const std::function<void(const uint8_t* bytes, size_t length)>& shortMessage,
                  const std::function<void(const uint8_t* bytes, size_t length)>& sysex);

class TVstEventQueue {
public:
    static constexpr size_t Capacity = 4096;          // queued events; a full queue drops new ones
    static constexpr size_t MaxEventsPerBlock = 1024; // the rest waits for the next block

    TVstEventQueue();
    ~TVstEventQueue();
    TVstEventQueue(const TVstEventQueue&) = delete;
    TVstEventQueue& operator=(const TVstEventQueue&) = delete;

    // Any thread. False when the queue is full or the message is empty.
    bool PushShort(const uint8_t* bytes, size_t length);
    bool PushSysex(const uint8_t* bytes, size_t length);
    // Splits raw bytes (SplitRawMidi) and queues every piece; false when any piece was dropped.
    bool PushRaw(const uint8_t* data, size_t length);

    // Render thread only. Moves queued events into the block handed out, which stays valid until
    // the next call of Take or Release. Answers null when nothing was queued.
    vst2::VstEvents* Take();
    // Render thread only: hands the SysEx copies of the last block, once the plug-in is done with
    // it, back to the senders, which free them at their next SysEx (the render never frees).
    void Release();

private:
    struct TSlot {
        std::atomic<size_t> Sequence;
        uint8_t Bytes[4];
        uint32_t Length;
        uint8_t* Sysex; // owned copy; null for a short message
    };
    bool Push(const uint8_t* bytes, size_t length, uint8_t* sysex);
    // A SysEx copy: its bytes after a link of the list of copies done with.
    static uint8_t* NewCopy(const uint8_t* bytes, size_t length);
    static void DeleteCopy(uint8_t* bytes);
    void FreeDone();

    std::unique_ptr<TSlot[]> Slots;
    alignas(64) std::atomic<size_t> EnqueuePos{0};
    alignas(64) size_t DequeuePos = 0;
    // The block handed to the plug-in: header with room for MaxEventsPerBlock pointers.
    std::vector<uint8_t> BlockMemory;
    std::vector<vst2::VstMidiEvent> MidiEvents;
    std::vector<vst2::VstMidiSysexEvent> SysexEvents;
    std::vector<uint8_t*> SysexInFlight;
    std::atomic<uint8_t*> Done{nullptr}; // copies the render has finished with, pushed by it alone
};
