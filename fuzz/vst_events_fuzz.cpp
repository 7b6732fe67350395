// Raw MIDI bytes as BASS_VST_ProcessEventRaw gets them (a song's or an input's SysEx and short
// messages): every piece must lie inside the input, SysEx must start with F0 and short messages
// with a status, and the queue must hand the same pieces to a plug-in.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/bass_vst/VstEventQueue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::vector<uint8_t>> pieces;
    size_t sysexBytes = 0;
    SplitRawMidi(
        data, size,
        [&](const uint8_t* b, size_t n) {
            if (n == 0 || n > 3 || b[0] < 0x80 || b[0] == 0xF0 || b[0] == 0xF7) std::abort();
            for (size_t i = 1; i < n; ++i)
                if (b[i] >= 0x80) std::abort();
            pieces.emplace_back(b, b + n);
        },
        [&](const uint8_t* b, size_t n) {
            if (n == 0 || b < data || b + n > data + size || b[0] != 0xF0) std::abort();
            for (size_t i = 1; i + 1 < n; ++i)
                if (b[i] == 0xF7) std::abort(); // split at every F7
            sysexBytes += n;
            pieces.emplace_back(b, b + n);
        });
    if (sysexBytes > size) std::abort();

    TVstEventQueue queue;
    queue.PushRaw(data, size);
    size_t at = 0;
    while (vst2::VstEvents* events = queue.Take()) {
        for (int32_t i = 0; i < events->numEvents; ++i, ++at) {
            if (at >= pieces.size()) std::abort();
            const vst2::VstEvent* e = vst2::EventList(events)[i];
            if (e->type == vst2::kVstSysExType) {
                auto* s = reinterpret_cast<const vst2::VstMidiSysexEvent*>(e);
                if (size_t(s->dumpBytes) != pieces[at].size() ||
                    std::memcmp(s->sysexDump, pieces[at].data(), pieces[at].size()) != 0)
                    std::abort();
            } else {
                auto* m = reinterpret_cast<const vst2::VstMidiEvent*>(e);
                if (std::memcmp(m->midiData, pieces[at].data(), pieces[at].size()) != 0) std::abort();
            }
        }
    }
    // More pieces than the queue holds are dropped, never half delivered.
    if (at != std::min(pieces.size(), TVstEventQueue::Capacity)) std::abort();
    return 0;
}
