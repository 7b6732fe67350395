/*
 * Connects the plain C record a host holds to virtual C++ methods. The constructor fills the
 * record with free functions and stores the effect in its object field, from which each function
 * recovers the effect and forwards the call. Opcodes reach the most derived dispatcher first;
 * AudioEffectX answers the ones it knows and passes the rest to AudioEffect, which answers 0 to
 * those it doesn't know. Requests in the other direction go through CallHost.
 */
#include "platform/vst2/AudioEffect.h"

namespace vst2 {

namespace {

// The cast from void* is right only because the constructor stores its this as an AudioEffect*; a
// derived pointer stored there could have a different address.
AudioEffect* Of(AEffect* e) {
    return static_cast<AudioEffect*>(e->object);
}

intptr_t DispatchEffect(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    AudioEffect* effect = Of(e);
    // Closing is handled ahead of the virtual dispatcher, so no dispatcher override is still
    // running when its object is deleted. close() comes first because a virtual call from the base
    // destructor would no longer reach a derived override.
    if (opcode == effClose) {
        // The host lets the record go with this call: nothing of ours may touch it afterwards.
        effect->close();
        delete effect;
        return 1;
    }
    return effect->dispatcher(opcode, index, value, ptr, opt);
}

// Audio and parameter calls skip the opcode switch and pass their arguments unchanged, so an
// override has to check the index itself.
void ProcessEffect(AEffect* e, float** inputs, float** outputs, int32_t frames) {
    Of(e)->process(inputs, outputs, frames);
}
void ProcessReplacingEffect(AEffect* e, float** inputs, float** outputs, int32_t frames) {
    Of(e)->processReplacing(inputs, outputs, frames);
}
void ProcessDoubleEffect(AEffect* e, double** inputs, double** outputs, int32_t frames) {
    Of(e)->processDoubleReplacing(inputs, outputs, frames);
}
void SetParameterEffect(AEffect* e, int32_t index, float value) {
    Of(e)->setParameter(index, value);
}
float GetParameterEffect(AEffect* e, int32_t index) {
    return Of(e)->getParameter(index);
}

} // namespace

AudioEffect::AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams) {
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = &DispatchEffect;
    cEffect.process = &ProcessEffect;
    cEffect.setParameter = &SetParameterEffect;
    cEffect.getParameter = &GetParameterEffect;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    cEffect.object = this;
    cEffect.uniqueID = FourCC('N', 'o', 'E', 'f');
    cEffect.version = 1;
    // Both pointers are set whether or not the effect overrides the methods. The host learns what
    // is supported from the flags, which the derived class sets with canProcessReplacing and
    // canDoubleReplacing.
    cEffect.processReplacing = &ProcessReplacingEffect;
    cEffect.processDoubleReplacing = &ProcessDoubleEffect;
}

AudioEffect::~AudioEffect() {
    // By now the derived part of the effect is gone, so an editor's destructor may use no more of
    // the effect than its base class.
    delete editor;
}

void AudioEffect::setSampleRate(float rate) {
    // The negated form also rejects NaN, for which both comparisons are false. A rate of 4000
    // keeps the old one and fires no callback.
    if (!(rate >= 8000.0f && rate <= 192000.0f)) return;
    sampleRate = rate;
    if (OnSampleRateChange) OnSampleRateChange(this, rate);
}

void AudioEffect::setEditor(AEffEditor* newEditor) {
    editor = newEditor;
    // The flag follows the pointer, so passing null also stops announcing an editor to the host.
    Flag(effFlagsHasEditor, editor != nullptr);
}

// Without a callback each request answers 0, which callers can't tell from a host that answered 0.
intptr_t AudioEffect::CallHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    return audioMaster != nullptr ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

void AudioEffect::setParameterAutomated(int32_t index, float value) {
    CallHost(audioMasterAutomate, index, 0, nullptr, value);
}

int32_t AudioEffect::getMasterVersion() {
    int32_t version = int32_t(CallHost(audioMasterVersion));
    // Zero comes from a missing callback or a host that gives no version; callers see 1 instead.
    return version != 0 ? version : 1;
}

intptr_t AudioEffect::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    // Text opcodes write into the host's buffer; a host that hands none gets nothing written.
    auto text = static_cast<char*>(ptr);
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effSetProgram:
        // The range is tested on the full 64-bit value before narrowing: 4294967296 would
        // otherwise become program 0. A rejected index still answers 0.
        if (value >= 0 && value < numPrograms) setProgram(int32_t(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (text != nullptr) setProgramName(text);
        return 0;
    case effGetProgramName:
        if (text != nullptr) getProgramName(text);
        return 0;
    case effGetParamLabel:
        if (text != nullptr) getParameterLabel(index, text);
        return 0;
    case effGetParamDisplay:
        if (text != nullptr) getParameterDisplay(index, text);
        return 0;
    case effGetParamName:
        if (text != nullptr) getParameterName(index, text);
        return 0;
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(int32_t(value));
        return 0;
    case effMainsChanged:
        if (value != 0)
            resume();
        else
            suspend();
        return 0;
    case effEditGetRect:
        return ptr != nullptr && editor != nullptr && editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
        return editor != nullptr && editor->open(ptr) ? 1 : 0;
    case effEditClose:
        if (editor != nullptr) editor->close();
        return 0;
    case effEditIdle:
        if (editor != nullptr) editor->idle();
        return 0;
    case effGetChunk:
        // The answer is the chunk's size in bytes, and a nonzero index asks for a single program
        // instead of the bank.
        return ptr != nullptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
        // setChunk takes a 32-bit size, so a larger one is refused, not cut: 0x100000010 would
        // otherwise arrive as 16 bytes.
        return ptr != nullptr && value > 0 && value <= 0x7FFFFFFF ? setChunk(ptr, int32_t(value), index != 0)
                                                                  : 0;
    default:
        return 0;
    }
}

intptr_t AudioEffectX::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    auto text = static_cast<char*>(ptr);
    switch (opcode) {
    case effProcessEvents:
        return ptr != nullptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effGetProgramNameIndexed:
        // Here value carries the category and index the program, hence the swapped order.
        return getProgramNameIndexed(int32_t(value), index, text) ? 1 : 0;
    case effGetInputProperties:
        return ptr != nullptr && getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetOutputProperties:
        return ptr != nullptr && getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
        return text != nullptr && getEffectName(text) ? 1 : 0;
    case effGetVendorString:
        return text != nullptr && getVendorString(text) ? 1 : 0;
    case effGetProductString:
        return text != nullptr && getProductString(text) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effCanDo:
        return text != nullptr ? canDo(text) : 0;
    case effGetVstVersion:
        return getVstVersion();
    case effSetEditKnobMode:
        return editor != nullptr && editor->setKnobMode(int32_t(value)) ? 1 : 0;
    case effGetMidiProgramName:
        return ptr != nullptr ? getMidiProgramName(index, static_cast<MidiProgramName*>(ptr)) : 0;
    case effGetCurrentMidiProgram:
        // Without a buffer the answer is -1, the same as the method's default, since 0 could be
        // taken for the first program.
        return ptr != nullptr ? getCurrentMidiProgram(index, static_cast<MidiProgramName*>(ptr)) : -1;
    case effGetMidiProgramCategory:
        return ptr != nullptr ? getMidiProgramCategory(index, static_cast<MidiProgramCategory*>(ptr)) : 0;
    case effHasMidiProgramsChanged:
        return hasMidiProgramsChanged(index) ? 1 : 0;
    case effSetProcessPrecision:
        return setProcessPrecision(int32_t(value)) ? 1 : 0;
    default:
        // The qualified name makes this a direct call to the base; an unqualified one would
        // recurse into the override.
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

int32_t AudioEffectX::getPlugCategory() {
    // Follows the flag set by isSynth; an effect of another category has to override this to be
    // reported as anything but unknown.
    return (cEffect.flags & effFlagsIsSynth) != 0 ? kPlugCategSynth : kPlugCategUnknown;
}

bool AudioEffectX::wantEvents(int32_t filter) {
    // The filter travels in value, with index left at 0. False can also mean that there is no host
    // callback.
    return CallHost(audioMasterWantMidi, 0, filter) != 0;
}

bool AudioEffectX::ioChanged() {
    return CallHost(audioMasterIOChanged) != 0;
}

} // namespace vst2
