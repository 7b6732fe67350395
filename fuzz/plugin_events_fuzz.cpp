// Host event lists into processEvents and a render after each list: MIDI events with any bytes
// and offsets, SysEx of any length (also lengths the host gets wrong), events of unknown types.
// The emulators are open (fake ROM files for the stand-in library beside this program), so every
// mode switch, drum set and rhythm-channel message the bytes spell out is taken.
#include "plugin/uPlugin.h"
#include "tests/plugin/FakeRomPlugin.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

APlugin* OpenPlugin() {
    auto plugin = OpenWithFakeRoms(std::filesystem::temp_directory_path() / "orvanel-plugin-events-fuzz");
    if (!plugin || plugin->RomsLoaded != 2) std::abort(); // no stand-in: nothing would be fuzzed
    return plugin.release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static APlugin* plugin = OpenPlugin();
    // Each event: a kind byte, an offset byte, then its bytes.
    std::vector<vst2::VstMidiEvent> midi;
    std::vector<vst2::VstMidiSysexEvent> sysex;
    std::vector<std::vector<uint8_t>> dumps;
    midi.reserve(size);
    sysex.reserve(size);
    dumps.reserve(size);
    std::vector<vst2::VstEvent*> list;
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t kind = data[at], offset = data[at + 1];
        at += 2;
        if (kind % 4 == 0 && at + 4 <= size) {
            vst2::VstMidiEvent e{};
            e.type = vst2::kVstMidiType;
            e.deltaFrames = offset;
            std::memcpy(e.midiData, data + at, 4);
            at += 4;
            midi.push_back(e);
            list.push_back(reinterpret_cast<vst2::VstEvent*>(&midi.back()));
        } else if (kind % 4 == 1 && at < size) {
            const size_t claimed = data[at++];
            const size_t n = std::min<size_t>(claimed, size - at);
            dumps.emplace_back(data + at, data + at + n);
            at += n;
            vst2::VstMidiSysexEvent e{};
            e.type = vst2::kVstSysExType;
            e.deltaFrames = offset;
            // Now and then the host's length is wrong: negative or far too long.
            e.dumpBytes = kind == 0x41 ? -int32_t(n) : kind == 0x81 ? 0x7FFFFFFF : int32_t(n);
            e.sysexDump = n > 0 || kind == 0xC1 ? reinterpret_cast<char*>(dumps.back().data()) : nullptr;
            sysex.push_back(e);
            list.push_back(reinterpret_cast<vst2::VstEvent*>(&sysex.back()));
        } else if (kind % 4 == 2) {
            vst2::VstMidiEvent e{};
            e.type = offset; // mostly no type the plug-in knows
            midi.push_back(e);
            list.push_back(reinterpret_cast<vst2::VstEvent*>(&midi.back()));
        } else {
            list.push_back(nullptr);
        }
    }
    std::vector<uint8_t> block(sizeof(vst2::VstEvents) + list.size() * sizeof(void*));
    auto* events = reinterpret_cast<vst2::VstEvents*>(block.data());
    events->numEvents = int32_t(list.size());
    if (!list.empty()) std::memcpy(events->events, list.data(), list.size() * sizeof(void*));
    if (plugin->processEvents(events) != 1) std::abort();
    float left[128], right[128];
    float* outputs[] = {left, right};
    plugin->processReplacing(nullptr, outputs, 128);
    for (int i = 0; i < 128; ++i)
        if (!std::isfinite(left[i]) || !std::isfinite(right[i])) std::abort();
    if (plugin->RhythmChannel < 0 || plugin->RhythmChannel > 15 || plugin->GMSubMode > 4) std::abort();
    return 0;
}
