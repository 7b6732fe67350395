// The VST 2 binary interface as both sides see it: the effect record a plug-in hands out, the
// dispatcher and host opcodes, events, time info and the editor rectangle. Declared from the
// interface's public facts for 64-bit Linux, where an editor's parent is an X11 window id.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vst2 {

// Four-character codes are read with the first character in the most significant byte.
constexpr int32_t FourCC(char a, char b, char c, char d) {
    return int32_t((uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
                   uint32_t(uint8_t(d)));
}

inline constexpr int32_t kEffectMagic = FourCC('V', 's', 't', 'P');
// What a host answers to audioMasterVersion: the 2.4 revision of the interface.
inline constexpr int32_t kVstVersion = 2400;

struct AEffect;

using audioMasterCallback = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                         void* ptr, float opt);
using AEffectDispatcherProc = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                           void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, int32_t sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                          int32_t sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, int32_t index, float parameter);
using AEffectGetParameterProc = float (*)(AEffect* effect, int32_t index);

// The plug-in's entry: exported as "VSTPluginMain", by older plug-ins as "main". Null on failure.
using VstPluginMainProc = AEffect* (*)(audioMasterCallback host);
inline constexpr const char* kEntryName = "VSTPluginMain";
inline constexpr const char* kLegacyEntryName = "main";

// The record a plug-in's entry returns; it stays owned by the plug-in until effClose.
struct AEffect {
    int32_t magic; // kEffectMagic
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // accumulates into the outputs (the old way)
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags; // effFlags*
    intptr_t resvd1;
    intptr_t resvd2;
    int32_t initialDelay; // frames of latency the plug-in adds
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object; // the plug-in's own
    void* user;   // the host's own
    int32_t uniqueID;
    int32_t version;
    AEffectProcessProc processReplacing; // overwrites the outputs
    AEffectProcessDoubleProc processDoubleReplacing;
    char future[56];
};
static_assert(offsetof(AEffect, uniqueID) == 112 && sizeof(AEffect) == 192, "AEffect layout on 64-bit");

// AEffect::flags
inline constexpr int32_t effFlagsHasEditor = 1 << 0;
inline constexpr int32_t effFlagsHasClip = 1 << 1; // the next three are obsolete but still settable
inline constexpr int32_t effFlagsHasVu = 1 << 2;
inline constexpr int32_t effFlagsCanMono = 1 << 3;
inline constexpr int32_t effFlagsCanReplacing = 1 << 4;
inline constexpr int32_t effFlagsProgramChunks = 1 << 5;
inline constexpr int32_t effFlagsIsSynth = 1 << 8;
inline constexpr int32_t effFlagsNoSoundInStop = 1 << 9;
inline constexpr int32_t effFlagsExtIsAsync = 1 << 10; // obsolete, as is the next
inline constexpr int32_t effFlagsExtHasBuffer = 1 << 11;
inline constexpr int32_t effFlagsCanDoubleReplacing = 1 << 12;

// Dispatcher opcodes (host to plug-in). Texts are written into the ptr buffer of the host.
enum : int32_t {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2, // value: program index
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5, // ptr: char[kVstMaxProgNameLen] (of the current program)
    effGetParamLabel = 6,  // index, ptr: char[kVstMaxParamStrLen] (the unit)
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10, // opt: rate
    effSetBlockSize = 11,  // value: most frames per process call
    effMainsChanged = 12,  // value: 1 on, 0 off
    effEditGetRect = 13,   // ptr: ERect** the plug-in sets
    effEditOpen = 14,      // ptr: the parent window (an X11 Window id on Linux)
    effEditClose = 15,
    effEditIdle = 19,
    effEditTop = 20,
    effEditSleep = 21,
    effIdentify = 22,
    effGetChunk = 23,      // index: 0 bank, 1 program; ptr: void** the plug-in sets; answer: bytes
    effSetChunk = 24,      // index as above; value: bytes; ptr: the data
    effProcessEvents = 25, // ptr: VstEvents*
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetNumProgramCategories = 28,
    effGetProgramNameIndexed = 29, // index: program; ptr: char[kVstMaxProgNameLen]; answer 1 when known
    effCopyProgram = 30,
    effConnectInput = 31,
    effConnectOutput = 32,
    effGetInputProperties = 33,  // index, ptr: VstPinProperties*
    effGetOutputProperties = 34, // index, ptr: VstPinProperties*
    effGetPlugCategory = 35,
    effOfflineNotify = 38,
    effOfflinePrepare = 39,
    effOfflineRun = 40,
    effProcessVarIo = 41,
    effSetSpeakerArrangement = 42,
    effSetBypass = 44,        // value: 1 bypass (for plug-ins that bypass themselves)
    effGetEffectName = 45,    // ptr: char[kVstMaxEffectNameLen]
    effGetVendorString = 47,  // ptr: char[kVstMaxVendorStrLen]
    effGetProductString = 48, // ptr: char[kVstMaxProductStrLen]
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51, // ptr: a canDo text; answer 1 yes, -1 no, 0 don't know
    effGetTailSize = 52,
    effGetParameterProperties = 56,
    effKeysRequired = 57,
    effGetVstVersion = 58,
    effEditKeyDown = 59,
    effEditKeyUp = 60,
    effSetEditKnobMode = 61, // value: 0 circular, 1 circular relative, 2 linear
    effGetMidiProgramName = 62,
    effGetCurrentMidiProgram = 63,
    effGetMidiProgramCategory = 64,
    effHasMidiProgramsChanged = 65,
    effGetMidiKeyName = 66,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effGetSpeakerArrangement = 69,
    effShellGetNextPlugin = 70,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetTotalSampleToProcess = 73,
    effSetPanLaw = 74,
    effBeginLoadBank = 75,
    effBeginLoadProgram = 76,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Host opcodes (plug-in to host, through audioMasterCallback).
enum : int32_t {
    audioMasterAutomate = 0, // index, opt: a parameter the user changed
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterWantMidi = 6,
    audioMasterGetTime = 7,       // value: the kVst*Valid flags wanted; answer: VstTimeInfo* or 0
    audioMasterProcessEvents = 8, // ptr: VstEvents* the plug-in sends out
    audioMasterTempoAt = 10,
    audioMasterGetNumAutomatableParameters = 11,
    audioMasterGetParameterQuantization = 12,
    audioMasterIOChanged = 13,
    audioMasterNeedIdle = 14,
    audioMasterSizeWindow = 15, // index: width, value: height
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetInputLatency = 18,
    audioMasterGetOutputLatency = 19,
    audioMasterGetPreviousPlug = 20,
    audioMasterGetNextPlug = 21,
    audioMasterWillReplaceOrAccumulate = 22,
    audioMasterGetCurrentProcessLevel = 23, // answer: kVstProcessLevel*
    audioMasterGetAutomationState = 24,
    audioMasterOfflineStart = 25,
    audioMasterOfflineRead = 26,
    audioMasterOfflineWrite = 27,
    audioMasterOfflineGetCurrentPass = 28,
    audioMasterOfflineGetCurrentMetaPass = 29,
    audioMasterSetOutputSampleRate = 30,
    audioMasterGetOutputSpeakerArrangement = 31,
    audioMasterGetVendorString = 32,  // ptr: char[kVstMaxVendorStrLen]
    audioMasterGetProductString = 33, // ptr: char[kVstMaxProductStrLen]
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterSetIcon = 36,
    audioMasterCanDo = 37, // ptr: a canDo text
    audioMasterGetLanguage = 38,
    audioMasterOpenWindow = 39,
    audioMasterCloseWindow = 40,
    audioMasterGetDirectory = 41,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
    audioMasterOpenFileSelector = 45,
    audioMasterCloseFileSelector = 46,
    audioMasterEditFile = 47,
    audioMasterGetChunkFile = 48,
    audioMasterGetInputSpeakerArrangement = 49,
};

inline constexpr int32_t kVstProcessLevelUnknown = 0;
inline constexpr int32_t kVstProcessLevelUser = 1;
inline constexpr int32_t kVstProcessLevelRealtime = 2;
inline constexpr int32_t kVstProcessLevelPrefetch = 3;
inline constexpr int32_t kVstProcessLevelOffline = 4;

// Text buffer sizes, terminating zero included. Plug-ins often write more: hosts pass larger buffers.
inline constexpr size_t kVstMaxProgNameLen = 24;
inline constexpr size_t kVstMaxParamStrLen = 8;
inline constexpr size_t kVstMaxVendorStrLen = 64;
inline constexpr size_t kVstMaxProductStrLen = 64;
inline constexpr size_t kVstMaxEffectNameLen = 32;
inline constexpr size_t kVstMaxLabelLen = 64;
inline constexpr size_t kVstMaxShortLabelLen = 8;

// ---- Events ---------------------------------------------------------------------------------------

inline constexpr int32_t kVstMidiType = 1;
inline constexpr int32_t kVstSysExType = 6;

// Common head of every event; byteSize counts the bytes after it.
struct VstEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames; // frames from the start of the block
    int32_t flags;
    char data[16];
};

inline constexpr int32_t kVstMidiEventIsRealtime = 1;

struct VstMidiEvent {
    int32_t type; // kVstMidiType
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    char midiData[4]; // 1 to 3 bytes, the rest zero
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};
static_assert(sizeof(VstMidiEvent) == 32, "VstMidiEvent layout");

struct VstMidiSysexEvent {
    int32_t type; // kVstSysExType
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t dumpBytes;
    intptr_t resvd1;
    char* sysexDump; // F0 ... F7
    intptr_t resvd2;
};
static_assert(sizeof(VstMidiSysexEvent) == 48, "VstMidiSysexEvent layout on 64-bit");

// Handed to effProcessEvents: numEvents pointers follow (the array is declared with two).
struct VstEvents {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[2];
};

// The numEvents pointers of a block, read through a pointer: they run past the declared two.
inline VstEvent* const* EventList(const VstEvents* events) {
    return events->events;
}

// ---- Time info ------------------------------------------------------------------------------------

struct VstTimeInfo {
    double samplePos; // frames since the transport started
    double sampleRate;
    double nanoSeconds;   // system time
    double ppqPos;        // quarter notes
    double tempo;         // beats per minute
    double barStartPos;   // quarter notes at the start of the current bar
    double cycleStartPos; // quarter notes
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags; // kVst* below
};
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64 && offsetof(VstTimeInfo, flags) == 84 &&
                  sizeof(VstTimeInfo) == 88,
              "VstTimeInfo layout");

inline constexpr int32_t kVstTransportChanged = 1 << 0;
inline constexpr int32_t kVstTransportPlaying = 1 << 1;
inline constexpr int32_t kVstTransportCycleActive = 1 << 2;
inline constexpr int32_t kVstTransportRecording = 1 << 3;
inline constexpr int32_t kVstAutomationWriting = 1 << 6;
inline constexpr int32_t kVstAutomationReading = 1 << 7;
inline constexpr int32_t kVstNanosValid = 1 << 8;
inline constexpr int32_t kVstPpqPosValid = 1 << 9;
inline constexpr int32_t kVstTempoValid = 1 << 10;
inline constexpr int32_t kVstBarsValid = 1 << 11;
inline constexpr int32_t kVstCyclePosValid = 1 << 12;
inline constexpr int32_t kVstTimeSigValid = 1 << 13;
inline constexpr int32_t kVstSmpteValid = 1 << 14;
inline constexpr int32_t kVstClockValid = 1 << 15;

// ---- Editor and pins ------------------------------------------------------------------------------

// The editor's size in pixels, as effEditGetRect hands it out.
struct ERect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

inline constexpr int32_t kVstPinIsActive = 1 << 0;
inline constexpr int32_t kVstPinIsStereo = 1 << 1;
inline constexpr int32_t kVstPinUseSpeaker = 1 << 2;

struct VstPinProperties {
    char label[kVstMaxLabelLen];
    int32_t flags; // kVstPin*
    int32_t arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};
static_assert(sizeof(VstPinProperties) == 128, "VstPinProperties layout");

// What effGetParameterProperties fills in (index: the parameter); answer 1 when it did.
struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    int32_t flags; // kVstParameter*
    int32_t minInteger;
    int32_t maxInteger;
    int32_t stepInteger;
    int32_t largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    int16_t displayIndex;
    int16_t category;
    int16_t numParametersInCategory;
    int16_t reserved;
    char categoryLabel[24];
    char future[16];
};
static_assert(sizeof(VstParameterProperties) == 152, "VstParameterProperties layout");

inline constexpr int32_t kVstParameterIsSwitch = 1 << 0;
inline constexpr int32_t kVstParameterUsesIntegerMinMax = 1 << 1;
inline constexpr int32_t kVstParameterUsesFloatStep = 1 << 2;
inline constexpr int32_t kVstParameterUsesIntStep = 1 << 3;
inline constexpr int32_t kVstParameterSupportsDisplayIndex = 1 << 4;
inline constexpr int32_t kVstParameterSupportsDisplayCategory = 1 << 5;
inline constexpr int32_t kVstParameterCanRamp = 1 << 6;

// ---- MIDI program names (effGetMidiProgramName and friends; index: the MIDI channel) ---------------

struct MidiProgramName {
    int32_t thisProgramIndex; // filled in by the host
    char name[kVstMaxLabelLen];
    int8_t midiProgram; // -1 when not sent
    int8_t midiBankMsb;
    int8_t midiBankLsb;
    char reserved;
    int32_t parentCategoryIndex; // -1 for none
    int32_t flags;               // kMidiIsOmni
};
static_assert(sizeof(MidiProgramName) == 80, "MidiProgramName layout");

struct MidiProgramCategory {
    int32_t thisCategoryIndex; // filled in by the host
    char name[kVstMaxLabelLen];
    int32_t parentCategoryIndex;
    int32_t flags;
};
static_assert(sizeof(MidiProgramCategory) == 76, "MidiProgramCategory layout");

inline constexpr int32_t kMidiIsOmni = 1;

// Plug-in categories answered to effGetPlugCategory.
enum : int32_t {
    kPlugCategUnknown = 0,
    kPlugCategEffect,
    kPlugCategSynth,
    kPlugCategAnalysis,
    kPlugCategMastering,
    kPlugCategSpacializer,
    kPlugCategRoomFx,
    kPlugSurroundFx,
    kPlugCategRestoration,
    kPlugCategOfflineProcess,
    kPlugCategShell,
    kPlugCategGenerator,
};

} // namespace vst2
