// The plug-in template: a VST 2 instrument described by data (programs, parameters with ranges and
// curves, identity, flags, a canDo table) over the AudioEffectX base, and the editor adapter that
// shows the plug-in's form inside the host's window.
#pragma once

#include "platform/vst2/AudioEffect.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Parameter names, labels and display texts, and program names, go to the host cut to this many
// bytes with the NUL: the longest name ("Emulv21(Double Volume)") has 22 characters. Hosts are
// asked for 8 by the interface but give far more; every host we know gives at least 24.
inline constexpr size_t VstTextSize = 24;

// Copies text into a host buffer of size bytes, cut and NUL-terminated.
void CopyVstText(char* dest, const std::string& text, size_t size = VstTextSize);

class TVstTemplate;

struct TVstProgram {
    std::vector<float> Values; // normalized, one per parameter
    std::string Name;          // at most 63 characters
};

enum class TParameterCurve : uint8_t { Linear = 0, Logarithmic = 1, Exponential = 2 };

struct TVstParameterProperty {
    float SmoothState1 = 0, SmoothState2 = 0;
    float Minimum = 0, Maximum = 1;
    TParameterCurve Curve = TParameterCurve::Linear;
    float CurveFactor = 1.0f;
    std::string Name;             // at most 30 characters
    std::string Label;            // the unit
    float SmoothingFactor = 1.0f; // 1 = no smoothing

    // Two one-pole stages towards x; with a factor of 1 the answer is x.
    float Smooth(float x);
};

// The window the editor shows, made by the plug-in's form class as a child of the host's window.
class TVstEditorForm {
public:
    virtual ~TVstEditorForm() = default;
    virtual int ClientWidth() const = 0;
    virtual int ClientHeight() const = 0;
};
// Makes, shows and binds the form (parent: the host's X11 window id).
using TVstEditorFormClass =
    std::function<std::unique_ptr<TVstEditorForm>(uintptr_t parent, TVstTemplate* plugin)>;

class TVstTemplateEditor : public vst2::AEffEditor {
public:
    TVstTemplateEditor(TVstTemplate* effect, TVstEditorFormClass formClass);

    bool getRect(vst2::ERect** rect) override;
    bool open(void* ptr) override;
    void close() override;
    void idle() override;
    bool setKnobMode(int32_t mode) override;

    TVstEditorForm* Form() const { return FForm.get(); }
    int OpenCount() const { return FOpenCount; }

private:
    TVstTemplate* Plugin;
    vst2::ERect Rect{};
    int FOpenCount = 0;
    TVstEditorFormClass FormClass;
    uintptr_t ParentWindow = 0;
    std::unique_ptr<TVstEditorForm> FForm;
};

// canDo texts by bit of CanDoBits.
inline constexpr const char* CanDoTexts[] = {"sendVstEvents",
                                             "sendVstMidiEvent",
                                             "sendVstTimeInfo",
                                             "receiveVstEvents",
                                             "receiveVstMidiEvent",
                                             "receiveVstTimeInfo",
                                             "offline",
                                             "plugAsChannelInsert",
                                             "plugAsSend",
                                             "mixDryWet",
                                             "noRealTime",
                                             "multipass",
                                             "metapass",
                                             "1in1out",
                                             "1in2out",
                                             "2in1out",
                                             "2in2out",
                                             "2in4out",
                                             "4in2out",
                                             "4in4out",
                                             "4in8out",
                                             "8in4out",
                                             "8in8out",
                                             "midiProgramNames",
                                             "conformsToWindowRules",
                                             "bypass"};

// TemplateFlags bits.
inline constexpr uint16_t TemplateIsSynth = 1 << 0, TemplateHasVu = 1 << 1, TemplateHasClip = 1 << 2,
                          TemplateCanMono = 1 << 3, TemplateCanReplacing = 1 << 4,
                          TemplateProgramChunks = 1 << 5, TemplateNoTail = 1 << 6, TemplateAsync = 1 << 7,
                          TemplateExternalBuffer = 1 << 8, TemplateCanDoubleReplacing = 1 << 9;

class TVstTemplate : public vst2::AudioEffectX {
public:
    // Stores the counts and makes the programs and parameter properties; the subclass then fills
    // its identity fields and calls Initialize, which needs them (C++ constructors cannot call
    // down into the subclass).
    TVstTemplate(vst2::audioMasterCallback audioMaster, int32_t programCount, int32_t parameterCount);

    // Editor, unique ID, flags, pins, program 0 and DefineParameters.
    void Initialize(TVstEditorFormClass formClass);

    // ---- Events.
    std::function<void(TVstEditorForm* form)> OnEditorIdle;
    std::function<void(TVstEditorForm* form, int32_t mode)> OnKnobMode;
    std::function<void(int32_t index, float value)> OnParameterChange;

    // ---- Identity and layout, filled by the subclass before Initialize.
    uint32_t CanDoBits = 0;
    int32_t InputCount = 0, OutputCount = 2;
    std::string UniqueIdText;
    int32_t VendorVersion = 0;
    std::string EffectName, Vendor, Product;
    int32_t InitialDelay = 0;
    uint16_t TemplateFlags = 0;
    int32_t ProcessBufferSize = 0; // frames; 2048 when left 0
    uintptr_t EditorWindowHandle = 0;
    std::vector<TVstParameterProperty> ParameterProperties;
    std::vector<TVstProgram> Programs;

    // ---- Parameters (0-based; an index outside the count is ignored or answered with 0).
    void setParameter(int32_t index, float value) override;
    // The same store without the event.
    void StoreParameter(int32_t index, float value);
    float getParameter(int32_t index) override;
    // The real value of the parameter by its range and curve.
    float GetParameterValue(int32_t index);
    // Stores the real value clamped to the range; with notify through setParameter (the change
    // handler runs) and reported to the host as automation, else only stored. Answers the
    // normalized value stored.
    virtual float SetParameterValue(int32_t index, float real, bool notify);
    virtual void DefineParameters() {}
    virtual void RenderInto(float** /*outputs*/, int32_t /*frames*/) {}
    virtual void MidiEventHook(const vst2::VstMidiEvent& /*event*/) {}
    virtual void SysExEventHook(const vst2::VstMidiSysexEvent& /*event*/) {}

    void getParameterName(int32_t index, char* text) override;
    void getParameterLabel(int32_t index, char* text) override;
    void getParameterDisplay(int32_t index, char* text) override;

    // ---- Programs.
    void setProgram(int32_t program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    bool getProgramNameIndexed(int32_t category, int32_t index, char* text) override;

    // ---- Identity, pins and capabilities.
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    int32_t getVendorVersion() override { return VendorVersion; }
    int32_t canDo(char* text) override;
    bool getInputProperties(int32_t index, vst2::VstPinProperties* props) override;
    bool getOutputProperties(int32_t index, vst2::VstPinProperties* props) override;
    void SetNumInputsNotify(int32_t count);
    void SetNumOutputsNotify(int32_t count);
    void SetInitialDelayNotify(int32_t delay);

    // ---- Processing and events.
    void suspend() override {}
    void resume() override;
    void process(float** inputs, float** outputs, int32_t frames) override;
    int32_t processEvents(vst2::VstEvents* events) override;

protected:
    bool ValidParameter(int32_t index) const {
        return index >= 0 && index < numParams && size_t(curProgram) < Programs.size();
    }
    // Made with the pins, outside the audio thread.
    void MakeAccumulateBuffers();
    std::vector<std::vector<float>> AccumulateBuffer;
    std::vector<float*> AccumulatePins;
};
