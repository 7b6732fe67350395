// Our VST 2 host: plug-in modules loaded once per path and shared, and plug-in instances with their
// processing, MIDI, programs, parameters, chunks, time info and X11 editors.
#pragma once

#include "platform/bass_vst/VstEventQueue.h"
#include "platform/vst2/Vst2.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Error codes, numbered as the sound libraries number them.
inline constexpr int VstErrorNone = 0;
inline constexpr int VstErrorMemory = 1;
inline constexpr int VstErrorFileOpen = 2;
inline constexpr int VstErrorFormat = 3; // not a Linux x86-64 VST 2 plug-in
inline constexpr int VstErrorHandle = 5;
inline constexpr int VstErrorParam = 8;
inline constexpr int VstErrorNotAvailable = 10;
inline constexpr int VstErrorUnknown = 11;

// What a plug-in is told about its host.
inline constexpr const char* VstHostVendor = "Orvanel developers";
inline constexpr const char* VstHostProduct = "Orvanel";
inline constexpr int32_t VstHostVersion = 100;
// Frames per processing call at most; every block of ours is shorter (10 ms at up to 96000 Hz).
inline constexpr int32_t VstBlockSize = 4096;
// More pins than this is taken for a broken plug-in.
inline constexpr int32_t VstMaxPins = 64;
inline constexpr int32_t VstMaxParams = 1 << 20; // more is refused at opening

// Checks that path is a readable 64-bit x86-64 ELF shared object whose loaded parts are all in the
// file: VstErrorNone, VstErrorFileOpen or VstErrorFormat. Nothing is mapped or run.
int CheckVstObject(const std::string& path);

// Whether an X11 display can be opened ($DISPLAY).
bool X11DisplayReachable();

// One plug-in file, mapped while anyone holds it.
class TVstModule {
public:
    // The module of path (the same one for every spelling of the path); null with the error code.
    static std::shared_ptr<TVstModule> Acquire(const std::string& path, int& error);
    // Whether the module of path is mapped now.
    static bool IsLoaded(const std::string& path);
    ~TVstModule();
    TVstModule(const TVstModule&) = delete;
    TVstModule& operator=(const TVstModule&) = delete;

    const std::string Path; // canonical
    vst2::VstPluginMainProc Entry = nullptr;

private:
    TVstModule(std::string path, void* handle) : Path(std::move(path)), Handle(handle) {}
    void* Handle;
};

// The program's time callback: action 8 with the time-info record in data; 1 when it filled it.
using TVstTimeProc = uint32_t (*)(uint32_t vstHandle, uint32_t action, intptr_t param1, intptr_t param2,
                                  void* data);
inline constexpr uint32_t VstActionGetTime = 8;

struct TVstParamInfo {
    std::string Name, Unit, Display;
    float DefaultValue;
};

// One opened plug-in instance. Processing runs on the render thread; every other call on one thread
// at a time (the main thread). Queueing events is allowed from any thread.
class TVstPlugin {
public:
    // Loads and opens the plug-in of path at sampleRate; null with the error code.
    static std::unique_ptr<TVstPlugin> Open(const std::string& path, double sampleRate, int& error);
    // Closes the editor, stops processing, closes the plug-in and lets its module go.
    ~TVstPlugin();
    TVstPlugin(const TVstPlugin&) = delete;
    TVstPlugin& operator=(const TVstPlugin&) = delete;

    bool IsInstrument() const { return (Effect->flags & vst2::effFlagsIsSynth) != 0; }
    bool HasEditor() const { return (Effect->flags & vst2::effFlagsHasEditor) != 0; }
    bool HasChunks() const { return (Effect->flags & vst2::effFlagsProgramChunks) != 0; }
    const std::string& Path() const { return Module->Path; }
    int32_t UniqueID() const { return Effect->uniqueID; }
    int32_t Version() const { return Effect->version; }
    int32_t NumInputs() const { return Inputs; }
    int32_t NumOutputs() const { return Outputs; }
    double SampleRate() const { return Rate; }
    std::string EffectName();
    std::string ProductString();
    std::string VendorString();
    int32_t VendorVersion();

    // ---- Render thread. Neither call waits: while the main thread holds the processing lock an
    // instrument gives silence (its events wait) and an effect lets the block pass.
    // Renders frames of interleaved stereo; the queued events go to the plug-in first. Bypass mutes.
    void RenderInstrument(float* interleaved, size_t frames);
    // Processes frames of interleaved stereo in place; bypass leaves them as they are.
    void ProcessEffect(float* interleaved, size_t frames);

    TVstEventQueue Events;
    std::atomic<bool> Bypass{false};

    // ---- Programs, parameters, chunks. Texts and buffers stay valid until the next such call.
    int32_t ProgramCount() const { return Effect->numPrograms; }
    int32_t Program();
    bool SetProgram(int32_t index);
    const char* ProgramName(int32_t index); // null for an index outside the count
    int32_t ParamCount() const { return Effect->numParams; }
    float Param(int32_t index);
    bool SetParam(int32_t index, float value);
    bool ParamInfo(int32_t index, TVstParamInfo& info);
    // Every parameter of a program, read with the program switched in under the processing lock.
    const float* ProgramParams(int32_t program, uint32_t& count);
    bool SetProgramParams(int32_t program, const float* values, uint32_t count);
    // The plug-in's chunk (bank, or the current program with preset); null without chunks.
    const void* Chunk(bool preset, uint32_t& length);
    // The plug-in's answer; VstErrorNotAvailable in error when it has no chunks.
    intptr_t SetChunk(bool preset, const void* data, uint32_t length, int& error);
    void SetEditKnobMode(int32_t mode);

    // ---- Time info. The handle is what the callback is given.
    void SetTimeCallback(TVstTimeProc proc, uint32_t vstHandle);

    // ---- Editor. window is an X11 window id on the display of $DISPLAY; 0 closes the editor.
    // VstErrorNone, VstErrorNotAvailable (no editor) or VstErrorParam (not a window).
    int EmbedEditor(uintptr_t window);
    bool EditorOpen() const { return EditorIsOpen; }
    int32_t EditorWidth() const { return EditWidth.load(); }
    int32_t EditorHeight() const { return EditHeight.load(); }

private:
    TVstPlugin(std::shared_ptr<TVstModule> module, double rate) : Module(std::move(module)), Rate(rate) {}
    static intptr_t HostCallback(vst2::AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                 void* ptr, float opt);
    intptr_t Dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    std::string Text(int32_t opcode, int32_t index = 0);
    bool RunBlock(size_t frames);
    vst2::VstTimeInfo* TimeInfo();
    void SwitchProgram(int32_t index);
    template <class F> void WithProgram(int32_t program, F body);
    void ReadEditorRect();
    void CloseEditor();
    // The live parameter count, within what the host accepts at opening.
    int32_t LiveParamCount() const;
    // Sizes the default values to the live count; a parameter added since opening takes its
    // value now as its default.
    void SyncParamTable();
    static int IdleEditors(void*);

    std::shared_ptr<TVstModule> Module;
    vst2::AEffect* Effect = nullptr;
    double Rate;
    int32_t Inputs = 0, Outputs = 0;
    std::vector<float> DefaultValues; // main thread

    // Held by the render thread around every block and by the main thread around borrowed programs.
    std::mutex ProcessLock;
    std::vector<float> Buffers;                // inputs, then outputs, VstBlockSize frames each
    std::vector<float*> InputPtrs, OutputPtrs; // padded with a scratch pin for plug-ins that overrun
    std::atomic<double> FramePosition{0};

    std::atomic<TVstTimeProc> TimeProc{nullptr};
    std::atomic<uint32_t> TimeHandle{0};
    vst2::VstTimeInfo RenderTime{}, OtherTime{}; // one record per asking thread kind

    std::atomic<bool> EditorIsOpen{false};
    std::atomic<int32_t> EditWidth{0}, EditHeight{0};

    std::string TextResult;
    std::vector<float> ParamsResult;
};
