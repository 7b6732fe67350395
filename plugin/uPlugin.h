// The RoskelVsti instrument: its identity, its 19 parameters and what each does to the emulator
// pair, and the chunk in which the host keeps the whole state.
// Defaults, chunk values and settings re-applied at a re-open are stored without
// audioMasterAutomate, so loading a project does not mark it changed. Every rounding is half to
// even. SetChunk takes the host's bytes as outside data: below 563 bytes nothing changes, and a ROM
// path that names no regular file never reaches the emulator. RenderLock is recursive and taken
// around every call into the emulators; the render thread's hand-off counts generations and a block
// whose 250 ms wait runs out goes without Synth2.
#pragma once

#include "plugin/DVstTemplate.h"
#include "plugin/Dyn_mt32emu.h"
#include "plugin/EditorView.h"
#include "plugin/RomSetup.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The parameters by index.
enum : int32_t {
    ParamTranspose = 0,
    ParamOutputGain,
    ParamReverbOutputGain,
    ParamReverseStereo,
    ParamMidiDelayMode,
    ParamDacInputMode,
    ParamReverbMode,
    ParamReverbTime,
    ParamReverbLevel,
    ParamReset,
    ParamMaxPartials,
    ParamUseFloat,
    ParamDoubleVolume,
    ParamNiceAmpRamp,
    ParamMultithreaded,
    ParamNicePartialMixing,
    ParamNicePanning,
    ParamDualSynthMode,
    ParamReactToResets,
    PluginParameterCount
};

struct TPluginParameter {
    const char* Name;
    float Minimum, Maximum, Default;
    const char* Label;
};
extern const TPluginParameter PluginParameters[PluginParameterCount];

// The chunk: two ROM paths, parameters 0 to 8, the test channel, a blank, parameters 9 to 18.
inline constexpr size_t ChunkPathSize = 261;                             // 260 characters and a NUL
inline constexpr size_t ChunkParamsOffset = 2 * ChunkPathSize;           // 522
inline constexpr size_t ChunkTestChannelOffset = ChunkParamsOffset + 36; // 558
inline constexpr size_t ChunkBlankOffset = ChunkTestChannelOffset + 4;   // 562
inline constexpr size_t ChunkLateParamsOffset = ChunkBlankOffset + 1;    // 563
inline constexpr size_t ChunkSize = ChunkLateParamsOffset + 40;          // 603
// What the plug-in wrote before parameters 13 to 18 existed.
inline constexpr size_t ChunkSizeBeforeNiceOptions = ChunkLateParamsOffset + 16; // 579

// The first 9 bytes of the system area's partial reserve after the General MIDI set-up.
inline constexpr uint8_t GmPartialReserveSignature[9] = {8, 4, 4, 3, 3, 3, 3, 2, 2};

// The longest the audio thread waits for the second emulator's thread.
inline constexpr int RenderThreadWaitMs = 250;
// Frames one emulator call renders at most: the render buffers are made once at this size.
inline constexpr int32_t RenderChunkFrames = 4096;
// Added to every output sample, so that no denormal reaches the host.
inline constexpr double AntiDenormal = 1e-24;
// The display text never grows longer than this; a message that would make it so replaces it.
inline constexpr size_t LcdTextLimit = 52;
// Host SysEx above this size is not the library's to take (its own limit).
inline constexpr int32_t MaxSysExBytes = 32768;

class APlugin;

// Renders Synth2 on a thread of its own while the audio thread renders Synth1.
class TRender2ndSynthThread {
public:
    explicit TRender2ndSynthThread(APlugin* plugin);
    // Terminates, wakes and joins the thread.
    ~TRender2ndSynthThread();
    TRender2ndSynthThread(const TRender2ndSynthThread&) = delete;
    TRender2ndSynthThread& operator=(const TRender2ndSynthThread&) = delete;
    void Kick();

private:
    void Execute();
    APlugin* Plugin;
    std::mutex WakeLock;
    std::condition_variable WakeEvent;
    bool Woken = false, Terminated = false;
    std::thread Thread;
};

class APlugin : public TVstTemplate {
public:
    // Makes an instance in both phases and binds the emulator library (or keeps why it could not).
    static APlugin* Create(vst2::audioMasterCallback audioMaster);
    ~APlugin() override;

    void setProgram(int32_t program) override;
    void getParameterDisplay(int32_t index, char* text) override;
    int32_t getChunk(void** data, bool isPreset) override;
    int32_t setChunk(void* data, int32_t byteSize, bool isPreset) override;
    bool setBypass(bool onOff) override;
    void processReplacing(float** inputs, float** outputs, int32_t frames) override;
    void processDoubleReplacing(double** inputs, double** outputs, int32_t frames) override;
    void RenderInto(float** outputs, int32_t frames) override;
    bool setProcessPrecision(int32_t) override { return true; }
    int32_t processEvents(vst2::VstEvents* events) override;
    void DefineParameters() override;

    // ---- MIDI program names, per channel.
    int32_t getMidiProgramName(int32_t channel, vst2::MidiProgramName* name) override;
    int32_t getCurrentMidiProgram(int32_t channel, vst2::MidiProgramName* current) override;
    int32_t getMidiProgramCategory(int32_t, vst2::MidiProgramCategory*) override { return 0; }
    bool hasMidiProgramsChanged(int32_t channel) override;

    // What a parameter's new value does to the emulators.
    void ParameterChanged(int32_t index);
    // The host's rate: the emulators are re-opened for it and every setting applied again.
    void SampleRateChanged(float rate);
    mt32emu_analog_output_mode AnalogModeFor(float rate);
    // Makes the emulator pair, closed until ROMs arrive.
    void CreateSynths();
    // Whether Synth1 is set up for General MIDI (its partial reserve and part 1's channel).
    bool GmModeRecognised();

    // ---- Modes. Each re-sends the whole set-up.
    void ResetMT32Mode();
    void ResetGMMode(uint8_t subMode); // 1 GM, 2 GS, 3 XG, 4 GM2
    void SelectDrumSet(mt32emu_context synth, bool orchestra, bool sfx);
    void SetRhythmChannel(int32_t channel); // 0-based; 0 gives the plain GM map back
    void AssignSynth2ChannelsGM(mt32emu_context synth);
    void AssignSynth2ChannelsMT32(mt32emu_context synth);

    // ---- The plug-in's own messages, played at once into the emulator that has the channel.
    void RouteShortMessage(uint32_t message, int32_t channel);
    void NoteOn(int32_t channel, int32_t note, int32_t velocity);
    void NoteOff(int32_t channel, int32_t note, int32_t velocity);

    // ---- What the emulators report (on whichever thread runs them).
    void ShowLCDMessage(const char* text);
    void OnErrorControlROM() { RomError("Control ROM Error/Mismatch!  "); }
    void OnErrorPCMROM() { RomError("PCM ROM Error/Mismatch!  "); }
    void StartRenderThread();
    std::string LcdText();
    bool RenderThreadRunning();

    // ---- What the editor asks, on the host's GUI thread. Each holds RenderLock.
    // The view model of the idle refresh; false (nothing filled) without both emulators.
    bool EditorIdle(TEditorView& view);
    // The part's patch name, "---" when the library gives none.
    static std::string PatchNameOf(mt32emu_context synth, uint8_t part);
    // The next display message starts the text afresh; both displays back to their main display.
    void ClearLcd(bool mainDisplay = true);
    void ReturnToMainDisplay();
    // The channel menu: "<n> - <patch>" for the MIDI channels 1 to 16, drum channels marked.
    std::vector<std::string> ChannelMenuTexts();
    // "Reset Synths": the chosen mode, kept in parameter 9 and told to the host.
    void EditorReset(bool gm);
    // The test note (key 60 + transpose) on or off.
    void TestNote(bool on, int32_t channel);
    // A SysEx file's bytes, in pieces, the resets and the GS rhythm part acted on.
    void SendSysEx(const uint8_t* data, size_t size);
    TRomSetup RomSetupFromParameters();
    // Re-opens the pair with the dialog's ROMs and options, reset in the editor's mode; overlay
    // gets the ROMs' descriptions. Answers why nothing was done ("" when done or no emulators).
    std::string ApplyRomSetup(const TRomSetup& setup, bool gm, std::string& overlay);

    // Set by the plug-in on any thread, taken by the editor's idle refresh: a chunk or a mode
    // parameter arrived (the test channel and reset mode to reload), a new display message,
    // every control to load afresh.
    std::atomic<bool> EditorReloadPending{false}, LcdMessagePending{false}, ProgramsChanged{false};
    // Set while the editor moves its bars, so that their handlers write nothing back.
    std::atomic<bool> UpdatingControls{false};

    bool HoldsLibrary() const { return FHoldsLibrary; }
    // Why the instance is silent, for the editor's overlay; empty when the library is bound.
    const std::string& LibraryError() const { return FLibraryError; }

    mt32emu_context Synth1 = nullptr, Synth2 = nullptr;
    std::vector<uint8_t> ChunkStream;
    std::atomic<uint8_t> GMSubMode{0};
    std::atomic<int32_t> RhythmChannel{0};
    std::atomic<bool> DualActive{false};
    std::atomic<bool> OrchestraSelected{false}, SfxSelected{false};
    int8_t BendRange[16] = {};
    bool BendRangeSelected[16] = {};
    std::atomic<int32_t> ActivePartials{0}, PeakPartials{0};
    std::atomic<float> GainFactor{1.0f};
    std::atomic<bool> Multithreading{false};
    double TimeRatio = 1.0;
    int32_t EmulatorRate = 32000;
    std::atomic<int32_t> RomsLoaded{0};
    std::string ControlRomPath, PcmRomPath;
    int32_t TestChannel = 1;
    std::atomic<uint32_t> PanelColour{0}, TextColour{0xE0E0E0};
    std::atomic<bool> MidiProgramsChanged{false};
    bool PcmIsMt32 = false;
    std::atomic<bool> Bypass{false};
    std::atomic<int32_t> HostBitDepth{32};
    // Serialises every call into the emulators: rendering, immediate calls from the host's other
    // threads, and the queue, which the library lets only one producer use at a time. Emulator
    // callbacks and the ROM dialog come back in while it is held, so it nests.
    std::recursive_mutex RenderLock;
    bool LcdClearPending = false, LcdSingleMessage = false;

private:
    friend class TRender2ndSynthThread;
    friend class TSynthLock;
    explicit APlugin(vst2::audioMasterCallback audioMaster);
    template <typename T> void Render(T** outputs, int32_t frames);
    void RomError(const char* prefix);
    void ApplyMultithreading();
    void StopRenderThread();
    // Waits until the render thread has nothing of Synth2's in hand (at most the bounded time when
    // asked); false when it is still busy.
    bool WaitForRenderThread(bool bounded);
    bool RenderThreadIdle();
    void SetNiceOptions(bool gmMode);
    void ResetMode(bool gm, uint8_t subMode);
    bool DrumChannel(int32_t channel) const;
    // The nine part channels of an emulator (address 0x4000D).
    void PartChannels(mt32emu_context synth, uint8_t channels[9]);
    void BindLibrary();
    bool SynthsReady() const { return InstanceCount.load() >= 1 && Synth1 != nullptr && Synth2 != nullptr; }
    // r: the parameter's real value rounded half to even.
    int32_t Rounded(int32_t index);
    void WriteFixedReverb(int32_t mode);
    // ParameterChanged's steps, one for each parameter that acts at once, under the synth lock:
    // the value in its own range and that value rounded.
    void ApplyTranspose(float v, int32_t r);
    void ApplyOutputGain(float v, int32_t r);
    void ApplyReverbOutputGain(float v, int32_t r);
    void ApplyReverseStereo(float v, int32_t r);
    void ApplyMidiDelayMode(float v, int32_t r);
    void ApplyDacInputMode(float v, int32_t r);
    void ApplyReverbMode(float v, int32_t r);
    void ApplyReverbTimeOrLevel(float v, int32_t r);
    void ApplyReset(float v, int32_t r);
    void ApplyMaxPartials(float v, int32_t r);
    void ApplyUseFloat(float v, int32_t r);
    void ApplyDoubleVolume(float v, int32_t r);
    void ApplyNiceAmpRamp(float v, int32_t r);
    void ApplyMultithreaded(float v, int32_t r);
    void ApplyNicePartialMixing(float v, int32_t r);
    void ApplyNicePanning(float v, int32_t r);
    void SendSysExPiece(const uint8_t* data, size_t size);
    // The event list's steps, on the audio thread under RenderLock.
    struct TEventBatch;
    TEventBatch BeginEventBatch();
    void PlayShortEvent(const vst2::VstMidiEvent& midi, uint32_t at, TEventBatch& batch);
    // The bend-range RPN, the drum bank and the pan of controller value on channel c.
    void TrackController(uint32_t c, uint32_t controller, uint32_t& value, const TEventBatch& batch);
    void FollowDrumBankSelect(uint32_t c, uint32_t bank);
    void ResendBendRange(uint32_t c, bool first, uint32_t at, const TEventBatch& batch);
    void PlaySysExEvent(const vst2::VstMidiSysexEvent& sysex, uint32_t at, TEventBatch& batch);
    // True when the plug-in takes the message itself and the emulators never see it.
    bool TakeKnownSysEx(const uint8_t* data, int32_t length, TEventBatch& batch);
    void TakeGsRhythmPart(int32_t block, bool drums);
    void FollowSongMt32Reset();
    // The editor's idle refresh in steps, under RenderLock only while it reads the emulators.
    struct TSynthSnapshot;
    void FillParameterView(TEditorView& view);
    void ReadSynthSnapshot(TSynthSnapshot& snapshot);
    bool ShownPartChannels(TSynthSnapshot& snapshot);
    void FillStatusLines(TEditorView& view, const TSynthSnapshot& snapshot);

    bool FHoldsLibrary = false;
    std::string FLibraryError;
    int32_t LockDepth = 0; // under RenderLock

    std::vector<float> Buffer1, Buffer2; // interleaved stereo, RenderChunkFrames each
    std::unique_ptr<TRender2ndSynthThread> RenderThread;
    // DoneEvent: each kick counts one up; the thread copies the count when it has finished, so a
    // block knows whether the last kick is done and a late completion belongs to no block.
    std::mutex DoneLock;
    std::condition_variable DoneEvent;
    uint32_t KickedGeneration = 0, DoneGeneration = 0;
    std::atomic<uint32_t> HandedFrames{0};

    std::mutex LcdLock;
    std::string FLcdText;
    std::atomic<uint16_t> ChannelsToTell{0}; // MidiProgramsChanged, one bit per channel
};

// RenderLock for a call that touches the emulators from outside the render: it also waits until
// a late render thread has let go of Synth2. Nested inside another holder, it only counts.
class TSynthLock {
public:
    explicit TSynthLock(APlugin& plugin, bool bounded = false) : Plugin(plugin) {
        Plugin.RenderLock.lock();
        if (Plugin.LockDepth++ == 0) Plugin.WaitForRenderThread(bounded);
    }
    ~TSynthLock() {
        --Plugin.LockDepth;
        Plugin.RenderLock.unlock();
    }
    TSynthLock(const TSynthLock&) = delete;
    TSynthLock& operator=(const TSynthLock&) = delete;

private:
    APlugin& Plugin;
};

// The editor's form class for the instances made after it is set (the module sets it; the units
// alone have no editor).
void SetPluginEditorFormClass(TVstEditorFormClass formClass);

// The entry: nothing for a host that answers 0 to the version query, else a new instance's record.
vst2::AEffect* VstPluginEntry(vst2::audioMasterCallback audioMaster);
