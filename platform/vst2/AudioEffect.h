// Our own plug-in side of the VST 2 interface: the base classes a plug-in derives from
// (AudioEffect, AudioEffectX and the editor base AEffEditor), with the dispatcher that turns the
// host's opcodes into their virtual calls. Written from the interface's public facts.
#pragma once

#include "platform/vst2/Vst2.h"

#include <cstdint>
#include <functional>

namespace vst2 {

class AudioEffect;

// The editor of a plug-in; the effect owns it and deletes it with itself.
class AEffEditor {
public:
    explicit AEffEditor(AudioEffect* effect) : effect(effect) {}
    virtual ~AEffEditor() = default;

    virtual bool getRect(ERect** rect) {
        *rect = nullptr;
        return false;
    }
    virtual bool open(void* ptr) { // ptr: the parent window (an X11 Window id)
        systemWindow = ptr;
        return false;
    }
    virtual void close() { systemWindow = nullptr; }
    virtual void idle() {}
    virtual void update() {}
    virtual bool setKnobMode(int32_t /*val*/) { return false; }

protected:
    AudioEffect* effect;
    void* systemWindow = nullptr;
};

// What every plug-in is: the AEffect record handed to the host, its counts and its host callback.
class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams);
    // The host's effClose deletes the effect, its editor with it.
    virtual ~AudioEffect();
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    AEffect* getAeffect() { return &cEffect; }
    audioMasterCallback getAudioMaster() const { return audioMaster; }
    AEffEditor* getEditor() const { return editor; }
    float getSampleRate() const { return sampleRate; }
    int32_t getBlockSize() const { return blockSize; }
    int32_t getNumPrograms() const { return numPrograms; }
    int32_t getNumParams() const { return numParams; }

    // Fired by setSampleRate after it stored a rate it accepts (8000 to 192000 Hz).
    std::function<void(AudioEffect* sender, float rate)> OnSampleRateChange;

    // ---- What the host calls (through the dispatcher and the record's functions).
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}
    virtual void setSampleRate(float rate);
    virtual void setBlockSize(int32_t size) { blockSize = size; }
    virtual void setParameter(int32_t /*index*/, float /*value*/) {}
    virtual float getParameter(int32_t /*index*/) { return 0.0f; }
    virtual void process(float** /*inputs*/, float** /*outputs*/, int32_t /*sampleFrames*/) {}
    virtual void processReplacing(float** /*inputs*/, float** /*outputs*/, int32_t /*sampleFrames*/) {}
    virtual void processDoubleReplacing(double** /*inputs*/, double** /*outputs*/, int32_t /*sampleFrames*/) {
    }
    virtual int32_t getProgram() { return curProgram; }
    virtual void setProgram(int32_t program) { curProgram = program; }
    virtual void setProgramName(char* /*name*/) {}
    virtual void getProgramName(char* name) { *name = 0; }
    virtual void getParameterLabel(int32_t /*index*/, char* label) { *label = 0; }
    virtual void getParameterDisplay(int32_t /*index*/, char* text) { *text = 0; }
    virtual void getParameterName(int32_t /*index*/, char* text) { *text = 0; }
    virtual int32_t getChunk(void** /*data*/, bool /*isPreset*/) { return 0; }
    virtual int32_t setChunk(void* /*data*/, int32_t /*byteSize*/, bool /*isPreset*/) { return 0; }

    // Answers one host opcode; the default of everything not overridden.
    virtual intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    // ---- What the plug-in tells the host.
    void setUniqueID(int32_t id) { cEffect.uniqueID = id; }
    void setNumInputs(int32_t inputs) { cEffect.numInputs = inputs; }
    void setNumOutputs(int32_t outputs) { cEffect.numOutputs = outputs; }
    void setInitialDelay(int32_t delay) { cEffect.initialDelay = delay; }
    void setEditor(AEffEditor* newEditor);
    void hasVu(bool state = true) { Flag(effFlagsHasVu, state); }
    void hasClip(bool state = true) { Flag(effFlagsHasClip, state); }
    void canMono(bool state = true) { Flag(effFlagsCanMono, state); }
    void canProcessReplacing(bool state = true) { Flag(effFlagsCanReplacing, state); }
    void canDoubleReplacing(bool state = true) { Flag(effFlagsCanDoubleReplacing, state); }
    void programsAreChunks(bool state = true) { Flag(effFlagsProgramChunks, state); }
    // Sends audioMasterAutomate; stores nothing itself.
    virtual void setParameterAutomated(int32_t index, float value);
    int32_t getMasterVersion();

protected:
    void Flag(int32_t flag, bool state) {
        cEffect.flags = state ? cEffect.flags | flag : cEffect.flags & ~flag;
    }
    intptr_t CallHost(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0);

    audioMasterCallback audioMaster;
    AEffEditor* editor = nullptr;
    float sampleRate = 44100.0f;
    int32_t blockSize = 0x7FFFFFFF; // unlimited until the host says
    int32_t numPrograms, numParams;
    int32_t curProgram = 0;
    AEffect cEffect{};
};

// The 2.x additions: events, pins, names, capabilities, MIDI program names.
class AudioEffectX : public AudioEffect {
public:
    using AudioEffect::AudioEffect;

    virtual int32_t processEvents(VstEvents* /*events*/) { return 0; }
    virtual bool canParameterBeAutomated(int32_t /*index*/) { return true; }
    virtual bool getProgramNameIndexed(int32_t /*category*/, int32_t /*index*/, char* /*text*/) {
        return false;
    }
    virtual bool getInputProperties(int32_t /*index*/, VstPinProperties* /*props*/) { return false; }
    virtual bool getOutputProperties(int32_t /*index*/, VstPinProperties* /*props*/) { return false; }
    virtual bool setBypass(bool /*onOff*/) { return false; }
    virtual bool getEffectName(char* /*name*/) { return false; }
    virtual bool getVendorString(char* /*text*/) { return false; }
    virtual bool getProductString(char* /*text*/) { return false; }
    virtual int32_t getVendorVersion() { return 0; }
    virtual int32_t canDo(char* /*text*/) { return 0; }
    virtual int32_t getPlugCategory();
    virtual int32_t getMidiProgramName(int32_t /*channel*/, MidiProgramName* /*name*/) { return 0; }
    virtual int32_t getCurrentMidiProgram(int32_t /*channel*/, MidiProgramName* /*current*/) { return -1; }
    virtual int32_t getMidiProgramCategory(int32_t /*channel*/, MidiProgramCategory* /*category*/) {
        return 0;
    }
    virtual bool hasMidiProgramsChanged(int32_t /*channel*/) { return false; }
    virtual bool setProcessPrecision(int32_t /*precision*/) { return false; }
    virtual int32_t getVstVersion() { return kVstVersion; }

    intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

    void isSynth(bool state = true) { Flag(effFlagsIsSynth, state); }
    void noTail(bool state = true) { Flag(effFlagsNoSoundInStop, state); }
    void hasExternalBuffer(bool state = true) { Flag(effFlagsExtHasBuffer, state); }
    void wantAsyncOperation(bool state = true) { Flag(effFlagsExtIsAsync, state); }
    // audioMasterWantMidi (old hosts need it to send events); audioMasterIOChanged.
    bool wantEvents(int32_t filter = 1);
    bool ioChanged();
};

} // namespace vst2
