/*
 * Checks how raw MIDI bytes are cut into messages and how these cross from sending threads to a
 * rendering one. Bytes enter the queue through PushRaw, PushShort or PushSysex and leave it
 * through Take as blocks of events; the consumer calls Take until it answers null and then calls
 * Release. Two helpers turn both the splitter's callbacks and the queue's blocks into one kind of
 * list, so that a whole result is compared at once, order included. The last test runs three
 * senders against one consumer and expects that nothing is lost or reordered.
 */
#include "platform/bass_vst/VstEventQueue.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;
// The flag takes part in the comparison, so a SysEx reported as a short message fails even when
// its bytes are right.
struct TPiece {
    bool Sysex;
    Bytes Data;
    bool operator==(const TPiece&) const = default;
};

std::vector<TPiece> Split(const Bytes& data) {
    std::vector<TPiece> pieces;
    // Both callbacks append to the same list, which keeps the order between the two kinds of
    // message. The bytes are copied inside the call.
    SplitRawMidi(
        data.data(), data.size(),
        [&](const uint8_t* b, size_t n) {
            pieces.push_back({false, Bytes(b, b + n)});
        },
        [&](const uint8_t* b, size_t n) {
            pieces.push_back({true, Bytes(b, b + n)});
        });
    return pieces;
}

// Under running status 90 3C 40 3E 00 yields two notes, the second with the 90 put back in front,
// so a piece is a complete message and not just a slice of the input.
TEST(SplitRawMidi, SplitsAtEveryF7AndParsesShortMessagesBetween) {
    struct TCase {
        const char* Name;
        Bytes Input;
        std::vector<TPiece> Expected;
    };
    const TCase cases[] = {
        {"one SysEx", {0xF0, 0x41, 0x10, 0xF7}, {{true, {0xF0, 0x41, 0x10, 0xF7}}}},
        {"two SysEx back to back",
         {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0xF0, 0x43, 0xF7},
         {{true, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}, {true, {0xF0, 0x43, 0xF7}}}},
        {"short messages between SysEx",
         {0xF0, 0x01, 0xF7, 0x90, 0x3C, 0x40, 0xC1, 0x05, 0xF0, 0x02, 0xF7},
         {{true, {0xF0, 0x01, 0xF7}},
          {false, {0x90, 0x3C, 0x40}},
          {false, {0xC1, 0x05}},
          {true, {0xF0, 0x02, 0xF7}}}},
        {"running status",
         {0x90, 0x3C, 0x40, 0x3E, 0x00},
         {{false, {0x90, 0x3C, 0x40}}, {false, {0x90, 0x3E, 0x00}}}},
        {"stray F7 and data without status are skipped",
         {0xF7, 0x12, 0x34, 0xB0, 0x07, 0x64},
         {{false, {0xB0, 0x07, 0x64}}}},
        {"a message cut off by the end is dropped",
         {0xF0, 0x01, 0xF7, 0x90, 0x3C},
         {{true, {0xF0, 0x01, 0xF7}}}},
        {"a status inside a message cuts it off", {0x90, 0x3C, 0xC0, 0x07}, {{false, {0xC0, 0x07}}}},
        {"an unterminated SysEx runs to the end",
         {0xB0, 0x40, 0x7F, 0xF0, 0x41, 0x42},
         {{false, {0xB0, 0x40, 0x7F}}, {true, {0xF0, 0x41, 0x42}}}},
        {"cable select and real time",
         {0xF5, 0x02, 0xF8, 0xE0, 0x00, 0x40},
         {{false, {0xF5, 0x02}}, {false, {0xF8}}, {false, {0xE0, 0x00, 0x40}}}},
        {"nothing", {}, {}},
    };
    for (const TCase& c : cases) EXPECT_EQ(Split(c.Input), c.Expected) << c.Name;
}

std::vector<TPiece> Drain(TVstEventQueue& queue) {
    std::vector<TPiece> pieces;
    while (vst2::VstEvents* events = queue.Take()) {
        for (int32_t i = 0; i < events->numEvents; ++i) {
            vst2::VstEvent* e = vst2::EventList(events)[i];
            if (e->type == vst2::kVstSysExType) {
                auto* s = reinterpret_cast<vst2::VstMidiSysexEvent*>(e);
                pieces.push_back({true, Bytes(s->sysexDump, s->sysexDump + s->dumpBytes)});
            } else {
                auto* m = reinterpret_cast<vst2::VstMidiEvent*>(e);
                EXPECT_EQ(m->byteSize, int32_t(sizeof(vst2::VstMidiEvent)));
                // A short event is read as three bytes whatever its length, so C0 05 comes back as
                // C0 05 00.
                pieces.push_back({false, Bytes(m->midiData, m->midiData + 3)});
            }
        }
    }
    queue.Release();
    return pieces;
}

TEST(VstEventQueue, RawBytesBecomeEventsInOrderAndAFullQueueDropsNewOnes) {
    TVstEventQueue queue;
    const Bytes raw = {0xF0, 0x41, 0xF7, 0xC0, 0x05, 0xF0, 0x42, 0xF7};
    EXPECT_TRUE(queue.PushRaw(raw.data(), raw.size()));
    EXPECT_EQ(Drain(queue),
              (std::vector<TPiece>{
                  {true, {0xF0, 0x41, 0xF7}}, {false, {0xC0, 0x05, 0x00}}, {true, {0xF0, 0x42, 0xF7}}}));

    const uint8_t note[3] = {0x90, 60, 100};
    // Exactly Capacity messages fit. The next short one and the next SysEx are both refused, and
    // the drain below still finds the old ones.
    for (size_t i = 0; i < TVstEventQueue::Capacity; ++i) ASSERT_TRUE(queue.PushShort(note, 3));
    EXPECT_FALSE(queue.PushShort(note, 3));
    const uint8_t sysex[3] = {0xF0, 0x01, 0xF7};
    EXPECT_FALSE(queue.PushSysex(sysex, 3)); // and its copy is not lost (ASan would see a leak)
    // A block takes at most MaxEventsPerBlock; the rest waits for the next one.
    vst2::VstEvents* first = queue.Take();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(size_t(first->numEvents), TVstEventQueue::MaxEventsPerBlock);
    // Drain counts only what the first Take left behind; once it has emptied the queue, a push
    // succeeds again.
    EXPECT_EQ(Drain(queue).size(), TVstEventQueue::Capacity - TVstEventQueue::MaxEventsPerBlock);
    EXPECT_TRUE(queue.PushShort(note, 3));
}

TEST(VstEventQueue, ThreeSendersAndTheRenderThreadAtOnce) {
    TVstEventQueue queue;
    constexpr int perThread = 20000;
    std::atomic<bool> done{false};
    // Touched by the render thread alone until it is joined, so it needs no lock.
    std::vector<std::vector<int>> seen(3);
    std::thread render([&] {
        auto take = [&] {
            while (vst2::VstEvents* events = queue.Take()) {
                for (int32_t i = 0; i < events->numEvents; ++i) {
                    vst2::VstEvent* e = vst2::EventList(events)[i];
                    if (e->type == vst2::kVstSysExType) {
                        auto* s = reinterpret_cast<vst2::VstMidiSysexEvent*>(e);
                        // Puts the two 7-bit halves together again: 300 was sent as 2 and 44, and
                        // 2 * 128 + 44 = 300.
                        seen[uint8_t(s->sysexDump[1])].push_back(uint8_t(s->sysexDump[2]) * 128 +
                                                                 uint8_t(s->sysexDump[3]));
                    } else {
                        auto* m = reinterpret_cast<vst2::VstMidiEvent*>(e);
                        seen[uint8_t(m->midiData[0]) & 0x0F].push_back(uint8_t(m->midiData[1]) * 128 +
                                                                       uint8_t(m->midiData[2]));
                    }
                }
            }
        };
        while (!done.load()) take();
        // One more round after the flag: a sender may have pushed between the last empty Take and
        // the store.
        take();
        queue.Release();
    });
    std::vector<std::thread> senders;
    for (uint8_t t = 0; t < 3; ++t)
        senders.emplace_back([&queue, t] {
            for (int i = 0; i < perThread; ++i) {
                // Two data bytes below 0x80 hold 14 bits, so the counter wraps: 16384 is sent as
                // 0, and the check at the end wraps alike.
                int v = i % 16384;
                bool pushed;
                do {
                    // Every seventh value travels as SysEx, so the order check covers both kinds
                    // mixed.
                    if (i % 7 == 0) {
                        const uint8_t s[5] = {0xF0, t, uint8_t(v / 128), uint8_t(v % 128), 0xF7};
                        pushed = queue.PushSysex(s, 5);
                    } else {
                        const uint8_t m[3] = {uint8_t(0x90 | t), uint8_t(v / 128), uint8_t(v % 128)};
                        pushed = queue.PushShort(m, 3);
                    }
                    if (!pushed) std::this_thread::yield(); // full: the render thread catches up
                } while (!pushed);
            }
        });
    for (auto& s : senders) s.join();
    done = true;
    render.join();
    for (const auto& values : seen) {
        ASSERT_EQ(values.size(), size_t(perThread));
        for (int i = 0; i < perThread; ++i)
            ASSERT_EQ(values[size_t(i)], i % 16384); // each sender's order kept
    }
}

} // namespace
