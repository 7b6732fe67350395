/*
 * Cuts raw MIDI into messages and carries them through a ring of numbered slots from the sending
 * threads to the render thread, which gathers them into one VstEvents block. A SysEx travels as a
 * heap copy whose ownership moves with it: from the sender into a slot, in Take to SysexInFlight,
 * and in Release to the Done list. Senders empty that list before they allocate the next copy, so
 * rendering needs no call to the allocator.
 */
#include "platform/bass_vst/VstEventQueue.h"

#include <cstring>
#include <new>

namespace {

// Bytes of a short message by its status; 0 for what cannot start one (a data byte, F0, F7).
size_t StatusLength(uint8_t status) {
    if (status < 0x80) return 0;
    // The mask keeps the top three bits: C5 gives C0 and so 2 bytes, 93 gives 80 and so 3.
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3; // Cn, Dn: one data byte
    switch (status) {
    case 0xF0:
    case 0xF7:
        return 0;
    case 0xF1:
    case 0xF3:
    case 0xF5:
        return 2; // F5: cable select, as the MIDI output layer reads it
    case 0xF2:
        return 3;
    default:
        return 1; // F4, F6 and the real-time bytes
    }
}

} // namespace

void SplitRawMidi(const uint8_t* data, size_t length,
                  const std::function<void(const uint8_t* bytes, size_t length)>& shortMessage,
                  const std::function<void(const uint8_t* bytes, size_t length)>& sysex) {
    // The last channel status, or 0 when there is none to follow: 90 3C 40 3E 40 yields 90 3C 40
    // and then 90 3E 40.
    uint8_t running = 0;
    size_t pos = 0;
    while (pos < length) {
        uint8_t b = data[pos];
        if (b == 0xF0) {
            // Only F7 ends the search, so other status bytes on the way stay inside the SysEx.
            size_t end = pos + 1;
            while (end < length && data[end] != 0xF7) ++end;
            if (end < length) ++end; // take the F7
            sysex(data + pos, end - pos);
            pos = end;
            running = 0;
            continue;
        }
        uint8_t msg[3];
        size_t need;
        size_t first; // where the data bytes start
        if (b >= 0x80) {
            need = StatusLength(b);
            if (need == 0) { // a stray F7
                ++pos;
                continue;
            }
            msg[0] = b;
            first = pos + 1;
            if (b < 0xF0)
                running = b;
            else if (b < 0xF8)
                running = 0; // system common cancels running status, real time does not
        } else {
            if (running == 0) {
                ++pos;
                continue;
            }
            msg[0] = running;
            need = StatusLength(running);
            first = pos;
        }
        // The status byte counts, so F8 is complete without entering the loop. A status byte ends
        // the loop unread: in 90 3C 80 3C 00 the first two bytes are dropped and 80 3C 00 is
        // delivered.
        size_t have = 1;
        size_t at = first;
        while (have < need && at < length && data[at] < 0x80) msg[have++] = data[at++];
        pos = at;
        if (have == need) shortMessage(msg, need);
    }
}

TVstEventQueue::TVstEventQueue()
    : Slots(new TSlot[Capacity]),
      BlockMemory(offsetof(vst2::VstEvents, events) + MaxEventsPerBlock * sizeof(vst2::VstEvent*)),
      MidiEvents(MaxEventsPerBlock), SysexEvents(MaxEventsPerBlock) {
    // A sequence equal to a position marks the slot as free for the producer of that position.
    for (size_t i = 0; i < Capacity; ++i) {
        Slots[i].Sequence.store(i, std::memory_order_relaxed);
        Slots[i].Sysex = nullptr;
    }
    // Release empties this list before each block, so Take can append without allocating.
    SysexInFlight.reserve(MaxEventsPerBlock);
}

TVstEventQueue::~TVstEventQueue() {
    // Whatever was queued and never taken.
    while (Take() != nullptr) {
    }
    Release();
    FreeDone();
}

namespace {
// Room before the bytes for the pointer to the next finished copy, sized to keep the bytes
// aligned.
constexpr size_t LinkSize = alignof(std::max_align_t);
}

uint8_t* TVstEventQueue::NewCopy(const uint8_t* bytes, size_t length) {
    auto* block = new (std::nothrow) uint8_t[LinkSize + length];
    if (block == nullptr) return nullptr;
    std::memcpy(block + LinkSize, bytes, length);
    return block + LinkSize;
}

void TVstEventQueue::DeleteCopy(uint8_t* bytes) {
    delete[](bytes - LinkSize);
}

// Detaches the whole list in one exchange, so senders that free at the same time get separate
// lists.
void TVstEventQueue::FreeDone() {
    uint8_t* p = Done.exchange(nullptr, std::memory_order_acquire);
    while (p != nullptr) {
        uint8_t* next;
        // The link lies in the block itself and must be read before the block is deleted.
        std::memcpy(&next, p - LinkSize, sizeof next);
        DeleteCopy(p);
        p = next;
    }
}

bool TVstEventQueue::PushShort(const uint8_t* bytes, size_t length) {
    if (length == 0 || length > 3) return false;
    return Push(bytes, length, nullptr);
}

bool TVstEventQueue::PushSysex(const uint8_t* bytes, size_t length) {
    if (length == 0 || length > UINT32_MAX) return false;
    FreeDone();
    // Copied before a slot is claimed: a position claimed and never published would stop Take
    // there for good.
    uint8_t* copy = NewCopy(bytes, length);
    if (copy == nullptr) return false;
    if (Push(nullptr, length, copy)) return true;
    DeleteCopy(copy);
    return false;
}

bool TVstEventQueue::PushRaw(const uint8_t* data, size_t length) {
    bool all = true;
    // The push comes before "&& all", so a dropped piece does not keep later ones from being
    // queued.
    SplitRawMidi(
        data, length, [&](const uint8_t* b, size_t n) { all = PushShort(b, n) && all; },
        [&](const uint8_t* b, size_t n) { all = PushSysex(b, n) && all; });
    return all;
}

// A bounded multi-producer queue: a producer claims a position with one compare-exchange and
// publishes its slot through the slot's sequence number, so no producer ever waits for another.
bool TVstEventQueue::Push(const uint8_t* bytes, size_t length, uint8_t* sysex) {
    size_t pos = EnqueuePos.load(std::memory_order_relaxed);
    for (;;) {
        TSlot& slot = Slots[pos & (Capacity - 1)];
        size_t seq = slot.Sequence.load(std::memory_order_acquire);
        // Zero means free, negative still occupied from the lap before, positive already claimed
        // by another producer. Position 4096 uses slot 0: while that holds the event of position 0
        // its sequence is 1 and the difference -4095.
        auto diff = static_cast<std::ptrdiff_t>(seq - pos);
        if (diff == 0) {
            if (EnqueuePos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                slot.Length = uint32_t(length);
                slot.Sysex = sysex;
                if (bytes != nullptr) {
                    std::memset(slot.Bytes, 0, sizeof slot.Bytes);
                    std::memcpy(slot.Bytes, bytes, length);
                }
                // Must come last: this store makes the fields above visible to Take.
                slot.Sequence.store(pos + 1, std::memory_order_release);
                return true;
            }
        } else if (diff < 0) {
            return false; // full
        } else {
            pos = EnqueuePos.load(std::memory_order_relaxed);
        }
    }
}

vst2::VstEvents* TVstEventQueue::Take() {
    Release();
    auto* block = reinterpret_cast<vst2::VstEvents*>(BlockMemory.data());
    size_t count = 0, midi = 0, sysexCount = 0;
    while (count < MaxEventsPerBlock) {
        TSlot& slot = Slots[DequeuePos & (Capacity - 1)];
        // A slot claimed but not yet published ends the block even if later ones are ready, which
        // keeps the order of positions.
        if (slot.Sequence.load(std::memory_order_acquire) != DequeuePos + 1) break;
        vst2::VstEvent* event;
        if (slot.Sysex != nullptr) {
            vst2::VstMidiSysexEvent& e = SysexEvents[sysexCount++];
            e = {};
            e.type = vst2::kVstSysExType;
            e.byteSize = int32_t(sizeof e);
            e.dumpBytes = int32_t(slot.Length);
            e.sysexDump = reinterpret_cast<char*>(slot.Sysex);
            SysexInFlight.push_back(slot.Sysex);
            slot.Sysex = nullptr;
            event = reinterpret_cast<vst2::VstEvent*>(&e);
        } else {
            vst2::VstMidiEvent& e = MidiEvents[midi++];
            e = {};
            e.type = vst2::kVstMidiType;
            e.byteSize = int32_t(sizeof e);
            std::memcpy(e.midiData, slot.Bytes, 4);
            event = reinterpret_cast<vst2::VstEvent*>(&e);
        }
        // The event array runs past the two entries the record declares, into BlockMemory.
        reinterpret_cast<vst2::VstEvent**>(BlockMemory.data() + offsetof(vst2::VstEvents, events))[count++] =
            event;
        // One lap on, and only after the slot has been read: slot 5 goes from 6 to 4101, the
        // position that uses it next.
        slot.Sequence.store(DequeuePos + Capacity, std::memory_order_release);
        ++DequeuePos;
    }
    if (count == 0) return nullptr;
    block->numEvents = int32_t(count);
    block->reserved = 0;
    return block;
}

// A failed exchange loads the newer head, so the link is written again before each attempt.
void TVstEventQueue::Release() {
    for (uint8_t* p : SysexInFlight) {
        uint8_t* head = Done.load(std::memory_order_relaxed);
        do std::memcpy(p - LinkSize, &head, sizeof head);
        while (!Done.compare_exchange_weak(head, p, std::memory_order_release, std::memory_order_relaxed));
    }
    SysexInFlight.clear();
}
