// An instance of the plug-in linked into the test program, on the recording host, with the
// stand-in library beside the program, and the stand-in's test hooks.
#pragma once

#include "plugin/uPlugin.h"
#include "tests/plugin/PluginTestSupport.h"

#include <bit>
#include <cstring>

// The stand-in beside this program, where the linked-in plug-in finds it.
inline const std::string StandIn = Mt32emuLibraryPath();

// An instance on the recording host, driven through its raw dispatcher.
struct TInstance {
    APlugin* Plugin;
    TFakeHostEffect Host;
    TInstance() : Plugin(Make()), Host(Plugin->getAeffect()) {}
    static APlugin* Make() {
        HostCalls.clear();
        return APlugin::Create(&RecordingHost);
    }
    float Param(int32_t index) { return Host.Effect->getParameter(Host.Effect, index); }
    void SetParam(int32_t index, float value) { Host.Effect->setParameter(Host.Effect, index, value); }
    std::vector<uint8_t> Chunk() {
        void* data = nullptr;
        const auto size = Host(vst2::effGetChunk, 0, 0, &data);
        const auto* bytes = static_cast<const uint8_t*>(data);
        return size > 0 ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>();
    }
    intptr_t SetChunk(std::vector<uint8_t> bytes) {
        return Host(vst2::effSetChunk, 0, intptr_t(bytes.size()), bytes.data());
    }
};

// A chunk as the plug-in writes it: paths, the 19 real values, the test channel.
inline std::vector<uint8_t> ChunkBytes(const std::string& control, const std::string& pcm,
                                       const std::vector<float>& real, int32_t testChannel) {
    std::vector<uint8_t> out(ChunkSize, 0);
    std::memcpy(out.data(), control.data(), std::min(control.size(), ChunkPathSize));
    std::memcpy(out.data() + ChunkPathSize, pcm.data(), std::min(pcm.size(), ChunkPathSize));
    auto put = [&out](size_t at, uint32_t word) {
        for (size_t i = 0; i < 4; ++i) out[at + i] = uint8_t(word >> (8 * i));
    };
    for (size_t i = 0; i < 19; ++i)
        put(i < 9 ? ChunkParamsOffset + 4 * i : ChunkLateParamsOffset + 4 * (i - 9),
            std::bit_cast<uint32_t>(real[i]));
    put(ChunkTestChannelOffset, uint32_t(testChannel));
    out[ChunkBlankOffset] = 0x20;
    return out;
}
inline std::vector<float> Defaults() {
    std::vector<float> real;
    for (const TPluginParameter& p : PluginParameters) real.push_back(p.Default);
    return real;
}

// The stand-in's hooks, found in the copy the instance loaded.
template <typename F> F StandInHook(const char* name) {
    void* handle = ::dlopen(StandIn.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    auto hook = reinterpret_cast<F>(::dlsym(handle, name));
    ::dlclose(handle);
    return hook;
}
// The log's name of a context: "ctx<n>".
inline std::string Ctx(mt32emu_context synth) {
    return "ctx" + std::to_string(StandInHook<int (*)(mt32emu_context)>("StandInContextId")(synth));
}
inline void SetSignal(mt32emu_context synth, float left, float right) {
    StandInHook<void (*)(mt32emu_context, float, float)>("StandInSetSignal")(synth, left, right);
}
inline void SetPartialStates(mt32emu_context synth, const uint8_t states[16]) {
    StandInHook<void (*)(mt32emu_context, const uint8_t*)>("StandInSetPartialStates")(synth, states);
}
inline void SetPatchName(mt32emu_context synth, uint8_t part, const char* name) {
    StandInHook<void (*)(mt32emu_context, uint8_t, const char*)>("StandInSetPatchName")(synth, part, name);
}
inline void HoldRender(mt32emu_context synth, bool held) {
    StandInHook<void (*)(mt32emu_context, bool)>("StandInHoldRender")(synth, held);
}
inline void WaitForHeldRender() {
    StandInHook<void (*)()>("StandInWaitForHeldRender")();
}
inline void ReconfigOnNextRender(mt32emu_context synth) {
    StandInHook<void (*)(mt32emu_context)>("StandInReconfigOnNextRender")(synth);
}
inline void OnQueued(void (*hook)(void*), void* argument) {
    StandInHook<void (*)(void (*)(void*), void*)>("StandInOnQueued")(hook, argument);
}
inline void Fire(mt32emu_context synth, const char* what, const char* text = "") {
    StandInHook<void (*)(mt32emu_context, const char*, const char*)>("StandInFire")(synth, what, text);
}

// An instance whose emulators are open with fake ROMs, in MT-32 mode.
struct TOpenInstance : TInstance {
    TempFolder Folder;
    explicit TOpenInstance(std::vector<float> real = Defaults()) {
        const std::string control = WriteControlRom(Folder), pcm = WritePcmRom(Folder);
        EXPECT_EQ(SetChunk(ChunkBytes(control, pcm, real, 1)), intptr_t(ChunkSize));
        EXPECT_TRUE(mt32emu_is_open(Plugin->Synth1));
        ClearStandInLog(StandIn);
    }
    // Renders frames of single precision into left and right.
    void Render(std::vector<float>& left, std::vector<float>& right, int32_t frames) {
        left.assign(size_t(frames), 7.0f);
        right.assign(size_t(frames), 7.0f);
        float* outputs[] = {left.data(), right.data()};
        Host.Effect->processReplacing(Host.Effect, nullptr, outputs, frames);
    }
    // The host's next block: the library plays what it was given when it renders.
    void Block(int32_t frames = 64) {
        std::vector<float> left, right;
        Render(left, right, frames);
    }
    intptr_t Send(std::vector<vst2::VstEvent*> events) {
        std::vector<uint8_t> block(sizeof(vst2::VstEvents) + events.size() * sizeof(void*));
        auto* list = reinterpret_cast<vst2::VstEvents*>(block.data());
        list->numEvents = int32_t(events.size());
        std::memcpy(list->events, events.data(), events.size() * sizeof(void*));
        return Host(vst2::effProcessEvents, 0, 0, list);
    }
};

// Host events, kept alive by the caller.
inline vst2::VstMidiEvent Midi(uint8_t status, uint8_t d1, uint8_t d2 = 0, int32_t delta = 0,
                               uint8_t d3 = 0) {
    vst2::VstMidiEvent e{};
    e.type = vst2::kVstMidiType;
    e.byteSize = sizeof e;
    e.deltaFrames = delta;
    e.midiData[0] = char(status), e.midiData[1] = char(d1), e.midiData[2] = char(d2),
    e.midiData[3] = char(d3);
    return e;
}
inline vst2::VstMidiSysexEvent SysEx(std::vector<uint8_t>& bytes, int32_t delta = 0) {
    vst2::VstMidiSysexEvent e{};
    e.type = vst2::kVstSysExType;
    e.byteSize = sizeof e;
    e.deltaFrames = delta;
    e.dumpBytes = int32_t(bytes.size());
    e.sysexDump = reinterpret_cast<char*>(bytes.data());
    return e;
}
inline vst2::VstEvent* Ev(vst2::VstMidiEvent& e) {
    return reinterpret_cast<vst2::VstEvent*>(&e);
}
inline vst2::VstEvent* Ev(vst2::VstMidiSysexEvent& e) {
    return reinterpret_cast<vst2::VstEvent*>(&e);
}
