// The RoskelVsti instrument: its identity, its 19 parameters and what each does to the emulator
// pair, and the chunk in which the host keeps the whole state.
#pragma once

#include "plugin/DVstTemplate.h"
#include "plugin/Dyn_mt32emu.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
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
    void DefineParameters() override;

    // What a parameter's new value does to the emulators.
    void ParameterChanged(int32_t index);
    // The host's rate: the emulators are re-opened for it and every setting applied again.
    void SampleRateChanged(float rate);
    // Makes the emulator pair, closed until ROMs arrive.
    void CreateSynths();
    // Whether Synth1 is set up for General MIDI (its partial reserve and part 1's channel).
    bool GmModeRecognised();

    bool HoldsLibrary() const { return FHoldsLibrary; }
    // Why the instance is silent, for the editor's overlay; empty when the library is bound.
    const std::string& LibraryError() const { return FLibraryError; }

    mt32emu_context Synth1 = nullptr, Synth2 = nullptr;
    std::vector<uint8_t> ChunkStream;
    uint8_t GMSubMode = 0;
    float GainFactor = 1.0f;
    std::atomic<bool> Multithreading{false};
    double TimeRatio = 1.0;
    int32_t EmulatorRate = 32000;
    int32_t RomsLoaded = 0;
    std::string ControlRomPath, PcmRomPath;
    int32_t TestChannel = 1;
    uint32_t PanelColour = 0, TextColour = 0xE0E0E0;
    std::atomic<bool> MidiProgramsChanged{false};
    bool PcmIsMt32 = false;
    std::atomic<bool> Bypass{false};
    int32_t HostBitDepth = 32;
    // Serialises rendering with re-opening the emulators.
    std::mutex RenderLock;

private:
    explicit APlugin(vst2::audioMasterCallback audioMaster);
    void BindLibrary();
    bool SynthsReady() const { return InstanceCount.load() >= 1 && Synth1 != nullptr && Synth2 != nullptr; }
    // r: the parameter's real value rounded half to even.
    int32_t Rounded(int32_t index);
    void WriteFixedReverb(int32_t mode);

    bool FHoldsLibrary = false;
    std::string FLibraryError;
};

// The entry: nothing for a host that answers 0 to the version query, else a new instance's record.
vst2::AEffect* VstPluginEntry(vst2::audioMasterCallback audioMaster);
