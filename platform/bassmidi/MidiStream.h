// The MIDI stream of libbassmidi.so: 64 synthesizer channels on one FluidSynth engine, the layer's
// own channel state, preset resolution over the font list, events (single, raw, SysEx) applied at
// once or queued for the render thread, the event filter, and the three effect buses.
// The engine mixes every channel into one stereo pair until the first effect bus, which needs the
// channels apart: then the stream moves to an engine with a pair per channel.
#pragma once

#include <fluidsynth.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bass/BassCore.h"
#include "platform/bassmidi/FrameClock.h"
#include "platform/bassmidi/MidiParser.h"
#include "platform/bassmidi/SoundFont.h"
#include "platform/libnotices/LibraryNotices.h"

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

    // A font that no engine holds is read by FluidSynth now, on a thread of its own; the next
    // engine that loads it, or a font opened again from the same file, takes what was read,
    // waiting for the rest. Freeing the font that asked ends a reading not taken and lets it go
    // (ForgetPreparedFont).
    static void PrepareFont(const std::shared_ptr<TSoundFont>& font);
    static void ForgetPreparedFont(const TSoundFont& font);

    // Asynchronous events waiting for the render thread, and their SysEx bytes: beyond these a
    // sender is refused (code 11), as by a VST instrument's queue.
    static constexpr size_t QueueCapacity = 16384, QueueByteCapacity = 1 << 20;

    HSTREAM Handle = 0;
    DWORD Rate = 0;
    std::atomic<DWORD> Flags{0};
    TNoticeMemory Notices; // FluidSynth's messages said for this stream

    // Callers' side (any thread). Event and Events answer false, or set `full`, when the
    // asynchronous queue refused an event.
    bool Event(DWORD chan, DWORD event, DWORD param);
    DWORD Events(DWORD mode, const uint8_t* data, DWORD length, bool& full);
    void Flush();
    // Fonts the engine lacks are loaded outside the event lock; on a playing stream by the
    // stream's font thread, while the stream plays on with the fonts it had (a decoding stream
    // loads them before the call returns).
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
    // Loads what the engine lacks, then puts the list in (under FontWorkLock).
    void ApplyFonts(const std::vector<TFontEntry>& list);
    fluid_sfont_t* LoadAside(const TSoundFont& font);
    void FontWorker();
    bool Push(const TQueued& q, const uint8_t* bytes);
    bool Playing(int64_t now) const;
    // Under EventLock.
    void Apply(DWORD chan, DWORD event, DWORD param);
    void ApplyNote(int c, DWORD param);
    void ApplyProgram(int c, DWORD param);
    void ApplyController(int c, int cc, int v);
    void ApplyChannelMessage(uint8_t status, uint8_t d1, uint8_t d2, int chan, bool filter);
    void ApplySysEx(const uint8_t* data, size_t length, int port, bool filter);
    void ApplyQueued(const TQueued& q, const uint8_t* bytes);
    bool PassFilter(DWORD& event, DWORD& param, DWORD chan);
    void SystemReset(int mode);
    void InitChannels();
    void Resolve(int chan);
    void ResolveAll();
    void SetDrum(int chan, bool drum);
    void ApplyEffectSwitches();
    void DropFrames(int frames);
    void SetVibratoGens(int chan);
    // A font's volume is its channels' attenuation in the engine, against the loudest channel,
    // whose gain scales the whole output.
    void ApplyGains();
    void SetAttenuation(int chan);
    fluid_synth_t* NewEngine(int groups);
    void SplitEngine(); // under FontWorkLock and EventLock
    // One block's mix, fixed as the block starts; a channel's first note, or the move to the
    // per-channel engine, may join within it.
    struct TBlockMix {
        float Gain;
        bool Sounded[Channels];
        bool Split;
    };
    // The render's steps, on the render thread: they allocate nothing.
    void TakeQueued();
    void ApplyReverbLevel();
    TBlockMix BeginBlockMix() const;
    void ClearBlock(const TBlockMix& mix, DWORD frames);
    // The frame of this block at which a queued event plays.
    int64_t FrameInBlock(const TQueued& q) const;
    // Answers how many of the pending events it applied.
    size_t RenderEvents(TBlockMix& mix, DWORD frames);
    // Where the segment that starts at `done`, before pending event `next`, ends (under RenderLock).
    DWORD RenderUntil(size_t next, DWORD done, DWORD frames) const;
    void DropApplied(size_t applied);
    void MixDry(float* out, DWORD frames, const TBlockMix& mix) const;
    void MixEffectBuses(float* out, DWORD frames, const TBlockMix& mix);

    fluid_settings_t* Settings = nullptr;
    fluid_settings_t* AsideSettings = nullptr; // of the engines that load fonts aside
    fluid_synth_t* Synth = nullptr;
    // The render's: held around each fluid_synth_process, and by a reset on another thread that
    // lets frames pass, so that FluidSynth never renders on two threads at once. Taken after
    // EventLock, never before it.
    std::mutex RenderLock;
    // Channels that have had a note since the stream was made; set under RenderLock, never cleared.
    std::array<std::atomic<bool>, Channels> Sounded{};
    // The engine's audio groups, 1 or Channels; changed under RenderLock and EventLock.
    std::atomic<int> Groups{1};
    uint64_t EngineFrames = 0; // rendered by the engine, under RenderLock
    std::array<float*, 2 * Channels> DropOut{};
    std::array<float*, 4> DropFx{};

    std::mutex FontWorkLock; // one font list applied at a time
    std::mutex JobLock;      // the font thread's request
    std::condition_variable JobChanged;
    std::vector<TFontEntry> Requested;
    uint64_t RequestGen = 0, DoneGen = 0;
    bool StopWorker = false;
    std::thread Worker;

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
    std::vector<float> Scratch;          // DropFrames
    std::array<float, Channels> Gain{};  // the volume of each channel's font
    std::array<float, Channels> Atten{}; // the attenuation (cB) the engine has for it

    std::mutex QueueLock;            // the asynchronous queue, held only to add or take
    std::atomic<bool> Queued{false}; // Queue holds events; written under QueueLock
    std::vector<TQueued> Queue, Taken;
    std::vector<uint8_t> QueueBytes, TakenBytes;
    // The render thread's own: events waiting for their block, and the frame clock. Every buffer
    // is reserved at its bound when the stream is made: the render never allocates.
    std::vector<TQueued> Pending;
    std::vector<uint8_t> PendingBytes;
    std::atomic<size_t> PendingCount{0}, PendingByteCount{0};
    std::atomic<int64_t> LastRenderNs{0}; // 0 until the first block
    TFrameClock Clock{0};
    uint64_t RenderedFrames = 0;

    // Read by the render thread without a lock.
    std::atomic<float> OutGain{1.0f};                                 // the loudest channel's gain
    std::array<std::array<std::atomic<uint8_t>, Channels>, 3> Send{}; // CC91, CC93, CC94
    std::array<std::atomic<DWORD>, 3> Bus{};
    std::atomic<float> MasterGain{1.0f}, ReverbLevel{1.0f}, CpuLimit{0.0f}, Voices{0.0f};
    float AppliedReverbLevel = -1;        // the render thread's
    std::atomic<float> SysExReverb{1.0f}; // reverb level SysEx, 1 at the default 64
    uint64_t BytePos = 0;

    // The channels' and the effects' blocks, from zeroed pages of their own that are not written
    // at the stream's creation: a render touches only the frames and channels it uses.
    struct TFreeBlock {
        void operator()(float* p) const { std::free(p); }
    };
    std::unique_ptr<float[], TFreeBlock> Dry, Fx;
    std::vector<float> BusBuf;
    std::vector<float*> DryPtr, FxPtr;
    std::vector<int16_t> Bus16;
};
