/*
 * Carries the common part of a VST 2 plug-in: programs of parameter values, the editor's lifetime,
 * the texts and pins a host asks for, and the routing of audio and events to the hooks RenderInto,
 * MidiEventHook and SysExEventHook. Values are stored per program in the host's range 0 to 1, and
 * GetParameterValue and SetParameterValue convert them to and from real units. The constructor
 * sizes the programs and properties; Initialize must follow before audio runs, as it makes the
 * buffers that process needs. Parameter values are read and written atomically because host and
 * audio threads share them.
 */
#include "plugin/DVstTemplate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

using namespace vst2;

// Cuts the text to fit and ends it with a 0 byte: "abcdef" with size 4 is stored as "abc" and the
// 0.
void CopyVstText(char* dest, const std::string& text, size_t size) {
    if (dest == nullptr || size == 0) return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(dest, text.data(), n);
    dest[n] = 0;
}

// Two one-pole filters in series, the second fed by the first, so a jump is rounded at its start
// as well as its end. With factor 0.5 and both states 0, an input held at 1 returns 0.25, then
// 0.5.
float TVstParameterProperty::Smooth(float x) {
    SmoothState1 += SmoothingFactor * (x - SmoothState1);
    SmoothState2 += SmoothingFactor * (SmoothState1 - SmoothState2);
    return SmoothState2;
}

// ---- Editor ----------------------------------------------------------------------------------------

TVstTemplateEditor::TVstTemplateEditor(TVstTemplate* effect, TVstEditorFormClass formClass)
    : AEffEditor(effect), Plugin(effect), FormClass(std::move(formClass)) {}

bool TVstTemplateEditor::getRect(ERect** rect) {
    // ERect runs top, left, bottom, right, hence height before width. The host gets a pointer to
    // it, so it lives in the editor and not on the stack. Without a form both sizes are 0.
    Rect = ERect{0, 0, int16_t(FForm ? FForm->ClientHeight() : 0), int16_t(FForm ? FForm->ClientWidth() : 0)};
    *rect = &Rect;
    return true;
}

bool TVstTemplateEditor::open(void* ptr) {
    ParentWindow = reinterpret_cast<uintptr_t>(ptr);
    ++FOpenCount;
    // The form is made on the first open, or on a later one if none exists yet. Further opens only
    // raise the count, which close must bring back down.
    if ((FOpenCount == 1 || !FForm) && FormClass) FForm = FormClass(ParentWindow, Plugin);
    return true;
}

void TVstTemplateEditor::close() {
    if (--FOpenCount > 0) return;
    // Reached at the last close, or at one without a matching open, which would leave the count at
    // -1 and spoil the next open.
    FOpenCount = 0;
    FForm.reset();
    ParentWindow = 0;
}

void TVstTemplateEditor::idle() {
    if (FForm && Plugin->OnEditorIdle) Plugin->OnEditorIdle(FForm.get());
}

bool TVstTemplateEditor::setKnobMode(int32_t mode) {
    if (!Plugin->OnKnobMode) return false;
    // The form may be null here, when no editor is open, so the hook has to accept that.
    Plugin->OnKnobMode(FForm.get(), mode);
    return true;
}

// ---- Template --------------------------------------------------------------------------------------

TVstTemplate::TVstTemplate(audioMasterCallback audioMaster, int32_t programCount, int32_t parameterCount)
    : AudioEffectX(audioMaster, programCount, parameterCount) {
    // A negative count is taken as 0, since as size_t it would become an enormous size.
    Programs.resize(size_t(std::max(programCount, 0)));
    for (TVstProgram& program : Programs) {
        program.Name = "Roskel (Vexmira)";
        program.Values.assign(size_t(std::max(parameterCount, 0)), 0.0f);
    }
    ParameterProperties.resize(size_t(std::max(parameterCount, 0)));
    for (size_t i = 0; i < ParameterProperties.size(); ++i)
        ParameterProperties[i].Name = "Parameter " + std::to_string(i);
}

void TVstTemplate::Initialize(TVstEditorFormClass formClass) {
    // The size must be settled before MakeAccumulateBuffers, which allocates that many frames per
    // output.
    if (ProcessBufferSize == 0) ProcessBufferSize = 2048;
    MakeAccumulateBuffers();
    if (formClass) setEditor(new TVstTemplateEditor(this, std::move(formClass)));
    suspend();
    // The identifier takes four characters, so a shorter text is padded with spaces: "AB" becomes
    // "AB" and two spaces. Characters after the fourth are not used.
    UniqueIdText.resize(std::max<size_t>(UniqueIdText.size(), 4), ' ');
    setUniqueID(FourCC(UniqueIdText[0], UniqueIdText[1], UniqueIdText[2], UniqueIdText[3]));
    hasVu((TemplateFlags & TemplateHasVu) != 0);
    isSynth((TemplateFlags & TemplateIsSynth) != 0);
    hasClip((TemplateFlags & TemplateHasClip) != 0);
    canMono((TemplateFlags & TemplateCanMono) != 0);
    canProcessReplacing((TemplateFlags & TemplateCanReplacing) != 0);
    programsAreChunks((TemplateFlags & TemplateProgramChunks) != 0);
    canDoubleReplacing((TemplateFlags & TemplateCanDoubleReplacing) != 0);
    hasExternalBuffer((TemplateFlags & TemplateExternalBuffer) != 0);
    wantAsyncOperation((TemplateFlags & TemplateAsync) != 0);
    noTail((TemplateFlags & TemplateNoTail) != 0);
    setNumInputs(InputCount);
    setNumOutputs(OutputCount);
    setInitialDelay(InitialDelay);
    // Sends every value of program 0 through setParameter, so OnParameterChange can already fire
    // here, before DefineParameters has run.
    setProgram(0);
    DefineParameters();
}

// ---- Parameters ------------------------------------------------------------------------------------

void TVstTemplate::setParameter(int32_t index, float value) {
    // NaN is refused up front because clamp would let it through and it would end up stored.
    if (!ValidParameter(index) || std::isnan(value)) return;
    value = std::clamp(value, 0.0f, 1.0f);
    std::atomic_ref<float>(Programs[size_t(curProgram)].Values[size_t(index)])
        .store(value, std::memory_order_relaxed);
    // The hook gets the clamped value, after it is stored, so reading the parameter inside the
    // hook gives the new value.
    if (OnParameterChange) OnParameterChange(index, value);
}

// Stores as setParameter does but without calling OnParameterChange.
void TVstTemplate::StoreParameter(int32_t index, float value) {
    if (!ValidParameter(index) || std::isnan(value)) return;
    // The host's GUI thread reads what the audio thread's events store.
    std::atomic_ref<float>(Programs[size_t(curProgram)].Values[size_t(index)])
        .store(std::clamp(value, 0.0f, 1.0f), std::memory_order_relaxed);
}

float TVstTemplate::getParameter(int32_t index) {
    return ValidParameter(index) ? std::atomic_ref<float>(Programs[size_t(curProgram)].Values[size_t(index)])
                                       .load(std::memory_order_relaxed)
                                 : 0.0f;
}

namespace {

// A curve factor of 0 would divide by 0: such a curve is taken as linear.
bool Curved(const TVstParameterProperty& p) {
    return p.Curve != TParameterCurve::Linear && p.CurveFactor != 0.0f && std::isfinite(p.CurveFactor);
}

// Grow and Shrink undo each other and both keep 0 at 0 and 1 at 1. With f = 3, Grow(0.5) is (2 -
// 1) / 3, about 0.333, and Shrink(0.333) is log 2 / log 4, which is 0.5 again.
float Grow(float v, float f) {
    return (std::pow(f + 1.0f, v) - 1.0f) / f;
}
float Shrink(float v, float f) {
    return std::log(f * v + 1.0f) / std::log(f + 1.0f);
}

} // namespace

// Bends the stored value by the curve, scales it to the range and smooths it. For a range of 0 to
// 100, a logarithmic curve with factor 3 and a stored 0.5, Smooth is given about 33.3. Each call
// moves the smoothing on one step, so the result depends on how often this is called.
float TVstTemplate::GetParameterValue(int32_t index) {
    if (!ValidParameter(index)) return 0.0f;
    TVstParameterProperty& p = ParameterProperties[size_t(index)];
    float v = getParameter(index);
    if (Curved(p))
        v = p.Curve == TParameterCurve::Logarithmic ? Grow(v, p.CurveFactor) : Shrink(v, p.CurveFactor);
    return p.Smooth(p.Minimum + v * (p.Maximum - p.Minimum));
}

// The way back from real units, without smoothing: the curve functions are swapped against
// GetParameterValue, so 33.3 in that example is stored as 0.5. Returns the value in 0 to 1; for
// NaN nothing changes and the present value is returned.
float TVstTemplate::SetParameterValue(int32_t index, float real, bool notify) {
    if (!ValidParameter(index) || std::isnan(real)) return getParameter(index);
    const TVstParameterProperty& p = ParameterProperties[size_t(index)];
    // A range of zero width would divide by 0, so its value is 0.
    float v = p.Maximum != p.Minimum ? (real - p.Minimum) / (p.Maximum - p.Minimum) : 0.0f;
    // Clamped once, so that what is stored is what the host is told.
    v = std::clamp(v, 0.0f, 1.0f);
    if (Curved(p))
        v = std::clamp(p.Curve == TParameterCurve::Logarithmic ? Shrink(v, p.CurveFactor)
                                                               : Grow(v, p.CurveFactor),
                       0.0f, 1.0f);
    // With notify both OnParameterChange and the host hear of the change; without it the value is
    // only stored.
    if (notify) {
        setParameter(index, v);
        setParameterAutomated(index, v);
    } else {
        StoreParameter(index, v);
    }
    return v;
}

void TVstTemplate::getParameterName(int32_t index, char* text) {
    CopyVstText(text,
                index >= 0 && index < numParams ? ParameterProperties[size_t(index)].Name : "undefined");
}

void TVstTemplate::getParameterLabel(int32_t index, char* text) {
    CopyVstText(text,
                index >= 0 && index < numParams ? ParameterProperties[size_t(index)].Label : "undefined");
}

void TVstTemplate::getParameterDisplay(int32_t index, char* text) {
    // Tested here because GetParameterValue answers 0 for a bad index, which would read as a real
    // value.
    if (index < 0 || index >= numParams) return CopyVstText(text, "undefined");
    // Rounded half to even, as every "rounded" of the plug-in.
    CopyVstText(text, std::to_string(int64_t(std::nearbyint(GetParameterValue(index)))));
}

// ---- Programs --------------------------------------------------------------------------------------

void TVstTemplate::setProgram(int32_t program) {
    if (program < 0 || size_t(program) >= Programs.size()) return;
    // Must come before the loop, since setParameter writes into the current program.
    curProgram = program;
    // A copy, because setParameter writes to this same list and its hook may change other values
    // while the loop runs.
    const std::vector<float> values = Programs[size_t(program)].Values;
    for (size_t i = 0; i < values.size(); ++i) setParameter(int32_t(i), values[i]);
}

void TVstTemplate::setProgramName(char* name) {
    // A negative curProgram turns into a huge size_t, so this one comparison refuses it too.
    if (name == nullptr || size_t(curProgram) >= Programs.size()) return;
    // Reads at most 63 bytes, so a name without a closing 0 is cut there.
    Programs[size_t(curProgram)].Name = std::string(name, strnlen(name, 63));
}

void TVstTemplate::getProgramName(char* name) {
    CopyVstText(name, size_t(curProgram) < Programs.size() ? Programs[size_t(curProgram)].Name : "",
                kVstMaxProgNameLen);
}

bool TVstTemplate::getProgramNameIndexed(int32_t /*category*/, int32_t index, char* text) {
    if (text == nullptr || index < 0 || size_t(index) >= Programs.size()) return false;
    CopyVstText(text, Programs[size_t(index)].Name, kVstMaxProgNameLen);
    return true;
}

// ---- Identity and pins -----------------------------------------------------------------------------

bool TVstTemplate::getEffectName(char* name) {
    CopyVstText(name, EffectName, kVstMaxEffectNameLen);
    return name != nullptr;
}

bool TVstTemplate::getVendorString(char* text) {
    CopyVstText(text, Vendor, kVstMaxVendorStrLen);
    return text != nullptr;
}

bool TVstTemplate::getProductString(char* text) {
    CopyVstText(text, Product, kVstMaxProductStrLen);
    return text != nullptr;
}

// Gives 1 for a listed ability whose bit is set, -1 for one whose bit is clear and 0 for a text
// not in the list. With CanDoBits 5, entries 0 and 2 give 1 and entry 1 gives -1.
int32_t TVstTemplate::canDo(char* text) {
    if (text == nullptr) return 0;
    for (size_t bit = 0; bit < std::size(CanDoTexts); ++bit)
        if (std::strcmp(text, CanDoTexts[bit]) == 0) return (CanDoBits >> bit) & 1 ? 1 : -1;
    return 0;
}

namespace {

bool PinProperties(int32_t index, int32_t count, const char* prefix, VstPinProperties* props) {
    if (props == nullptr || index < 0 || index >= count) return false;
    // Indexes count from 0 and labels from 1: input 0 is "Input #1".
    CopyVstText(props->label, prefix + std::to_string(index + 1), kVstMaxLabelLen);
    props->flags = kVstPinIsActive | kVstPinIsStereo;
    return true;
}

} // namespace

bool TVstTemplate::getInputProperties(int32_t index, VstPinProperties* props) {
    return PinProperties(index, InputCount, "Input #", props);
}

bool TVstTemplate::getOutputProperties(int32_t index, VstPinProperties* props) {
    return PinProperties(index, OutputCount, "Output #", props);
}

void TVstTemplate::SetNumInputsNotify(int32_t count) {
    InputCount = count;
    setNumInputs(count);
    ioChanged();
}

// One buffer of ProcessBufferSize frames per output. It replaces the storage process renders into,
// so it must not run during a process call, and it has to run again whenever OutputCount changes,
// or process returns without rendering.
void TVstTemplate::MakeAccumulateBuffers() {
    AccumulateBuffer.assign(size_t(std::max(OutputCount, 0)), std::vector<float>(size_t(ProcessBufferSize)));
    AccumulatePins.assign(AccumulateBuffer.size(), nullptr);
}

void TVstTemplate::SetNumOutputsNotify(int32_t count) {
    OutputCount = count;
    // Buffers are matched to the new count before the host is told through ioChanged.
    MakeAccumulateBuffers();
    setNumOutputs(count);
    ioChanged();
}

void TVstTemplate::SetInitialDelayNotify(int32_t delay) {
    InitialDelay = delay;
    setInitialDelay(delay);
    ioChanged();
}

// ---- Processing ------------------------------------------------------------------------------------

void TVstTemplate::resume() {
    wantEvents(1);
}

// Adds the rendered sound to what the outputs already hold, in parts no longer than the buffers:
// 5000 frames with a size of 2048 go as 2048, 2048 and 904. The size must be above 0 for the loop
// to advance.
void TVstTemplate::process(float** /*inputs*/, float** outputs, int32_t frames) {
    if (outputs == nullptr || frames <= 0 || OutputCount <= 0 ||
        AccumulateBuffer.size() != size_t(OutputCount))
        return;
    // The buffers were made with the pins: the audio thread only reuses them, a part at a time.
    float** pins = AccumulatePins.data();
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(frames - done, ProcessBufferSize);
        for (size_t i = 0; i < AccumulateBuffer.size(); ++i) {
            // Cleared for each part, so an output that RenderInto leaves alone adds silence and
            // not the part before.
            std::fill_n(AccumulateBuffer[i].begin(), n, 0.0f);
            pins[i] = AccumulateBuffer[i].data();
        }
        RenderInto(pins, n);
        for (size_t i = 0; i < AccumulateBuffer.size(); ++i)
            for (int32_t f = 0; f < n; ++f) outputs[i][done + f] += pins[i][f];
        done += n;
    }
}

int32_t TVstTemplate::processEvents(VstEvents* events) {
    for (int32_t i = 0; i < events->numEvents; ++i) {
        // The type field tells which larger structure the entry really is, so it is checked before
        // the cast. Null entries and other types are passed over.
        const VstEvent* event = EventList(events)[i];
        if (event == nullptr) continue;
        if (event->type == kVstMidiType)
            MidiEventHook(*reinterpret_cast<const VstMidiEvent*>(event));
        else if (event->type == kVstSysExType)
            SysExEventHook(*reinterpret_cast<const VstMidiSysexEvent*>(event));
    }
    return 1;
}
