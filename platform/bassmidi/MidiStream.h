// The MIDI stream of libbassmidi.so: 64 synthesizer channels on one FluidSynth engine, the layer's
// own channel state, preset resolution over the font list, events (single, raw, SysEx) applied at
// once or queued for the render thread, the event filter, and the three effect buses.
#pragma once

#include <fluidsynth.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/bass/BassCore.h"
#include "platform/bassmidi/MidiParser.h"
#include "platform/bassmidi/SoundFont.h"

extern const TBassCore* Core;

struct TFontEntry {
    std::shared_ptr<TSoundFont> Font;
    int SPreset = -1, SBank = -1, DPreset = -1, DBank = 0, DBankLsb = 0;
};

class TMidiStream {
public:
    static constexpr int Channels = 64;

    // The engine and its state; the fonts of `list` are loaded into it. Throws std::bad_alloc, or
    // answers null from Create when FluidSynth refuses.
    static TMidiStream* Create(DWORD rate, DWORD flags, const std::vector<TFontEntry>& list);
    ~TMidiStream();

    HSTREAM Handle = 0;
    DWORD Rate = 0;
    std::atomic<DWORD> Flags{0};

    // Callers' side (any thread).
    bool Event(DWORD chan, DWORD event, DWORD param);
    DWORD Events(DWORD mode, const uint8_t* data, DWORD length);
    void Flush();
    void SetFonts(std::vector<TFontEntry> list);
    void RemoveFont(TSoundFont* font); // the font is being freed
    void UpdateGains();                // a font's volume changed
    bool GetPreset(DWORD chan, BASS_MIDI_FONT& out);
    void SetFilter(MIDIFILTERPROC* proc, void* user);
    HSTREAM EffectChannel(int which); // 0 reverb, 1 chorus, 2 user effect
    bool SetAttribute(DWORD attrib, float value);
    bool GetAttribute(DWORD attrib, float* value);

    // The render thread (or the reader of a decoding stream).
    void Render(float* out, DWORD frames);

private:
    struct TChannelState {
        int BankMsb = 0, BankLsb = 0, Program = 0;
        bool Drum = false;
        TSoundFont* Font = nullptr;
        int FontBank = 0, FontPreset = 0;
        int ParamMsb = 127, ParamLsb = 127; // current NRPN (or RPN, then IsNrpn false)
        bool IsNrpn = false;
        std::array<uint8_t, 128> KeyCount{};
    };
    struct TQueued {
        uint8_t Kind; // 0 single event, 1 raw channel message, 2 SysEx
        bool Filter;
        uint8_t Status, Data1, Data2;
        int Chan, Port;
        DWORD Event, Param;
        uint32_t Offset, Length;
        int64_t Time;
    };
    class TSink;

    TMidiStream() = default;
    // Under EventLock.
    void Apply(DWORD chan, DWORD event, DWORD param);
    void ApplyChannelMessage(uint8_t status, uint8_t d1, uint8_t d2, int chan, bool filter);
    void ApplySysEx(const uint8_t* data, size_t length, int port, bool filter);
    void ApplyQueued(const TQueued& q, const uint8_t* bytes);
    bool PassFilter(DWORD& event, DWORD& param, DWORD chan);
    void SystemReset(int mode);
    void InitChannels();
    void Resolve(int chan);
    void ResolveAll();
    void SetDrum(int chan, bool drum);
    void LoadListFonts();
    void ApplyEffectSwitches();
    void DropFrames(int frames);
    void SetVibratoGens(int chan);

    fluid_settings_t* Settings = nullptr;
    fluid_synth_t* Synth = nullptr;

    std::mutex ParseLock; // the raw parser's current port
    int Port = 0;
    std::mutex EventLock; // the layer's channel state and every change of the engine's
    std::array<TChannelState, Channels> Ch;
    int Mode = MIDI_SYSTEM_DEFAULT;
    std::vector<TFontEntry> List;
    std::map<TSoundFont*, std::pair<std::shared_ptr<TSoundFont>, int>> Loaded; // FluidSynth font ids
    MIDIFILTERPROC* Filter = nullptr;
    void* FilterUser = nullptr;
    std::array<int, Channels> VibratoRate{}, VibratoDepth{}, VibratoDelay{};
    std::vector<float> Scratch; // DropFrames

    std::mutex QueueLock; // the asynchronous queue, held only to add or take
    std::vector<TQueued> Queue, Taken;
    std::vector<uint8_t> QueueBytes, TakenBytes;
    // The render thread's own: events waiting for their block, and the frame clock.
    std::vector<TQueued> Pending;
    std::vector<uint8_t> PendingBytes;
    bool ClockStarted = false;
    int64_t ClockStart = 0;
    uint64_t RenderedFrames = 0;
    double SmoothedLag = 0;

    // Read by the render thread without a lock.
    std::array<std::atomic<float>, Channels> Gain{};
    std::array<std::array<std::atomic<uint8_t>, Channels>, 3> Send{}; // CC91, CC93, CC94
    std::array<std::atomic<DWORD>, 3> Bus{};
    std::atomic<float> MasterGain{1.0f}, ReverbLevel{1.0f}, CpuLimit{0.0f}, Voices{0.0f};
    float AppliedReverbLevel = -1;        // the render thread's
    std::atomic<float> SysExReverb{1.0f}; // reverb level SysEx, 1 at the default 64
    uint64_t BytePos = 0;

    std::vector<float> Dry, Fx, BusBuf;
    std::vector<float*> DryPtr, FxPtr;
    std::vector<int16_t> Bus16;
};
