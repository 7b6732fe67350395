/*
 * Runs a small subclass of the template against the recording host and checks what a host sees of
 * it: the effect record, dispatcher answers, parameter curves, the life of the editor form and the
 * accumulating process. Each test builds its own instance and calls Initialize before it uses the
 * effect record or the parameters. The form counter and HostCalls are shared state: the test that
 * reads HostCalls clears it first and then looks only at the newest call.
 */
#include "plugin/DVstTemplate.h"
#include "tests/plugin/PluginTestSupport.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using namespace vst2;

namespace {

// A template with three parameters: linear, logarithmic and exponential.
class TThreeParameters : public TVstTemplate {
public:
    // The 2 and 3 come back in the first test as numPrograms and numParams. The two outputs are
    // not asked for here; they are the template's own default.
    TThreeParameters() : TVstTemplate(&RecordingHost, 2, 3) {
        UniqueIdText = "AB";
        TemplateFlags = TemplateIsSynth | TemplateHasVu | TemplateCanMono | TemplateExternalBuffer;
    }
    // All parameters get the range -10 to 30, which crosses zero and is 40 wide, so a real 10
    // normalizes to (10 + 10) / 40 = 0.5. The expected curve values below rest on that.
    void DefineParameters() override {
        ParameterProperties[1].Curve = TParameterCurve::Logarithmic;
        ParameterProperties[2].Curve = TParameterCurve::Exponential;
        for (auto& p : ParameterProperties) p.Minimum = -10, p.Maximum = 30;
    }
    // Each pin gets its own constant, 1 on the first and 2 on the second, so swapped or skipped
    // pins show up in the sums.
    void RenderInto(float** outputs, int32_t frames) override {
        for (int32_t pin = 0; pin < OutputCount; ++pin) std::fill_n(outputs[pin], frames, 1.0f + float(pin));
    }
    std::vector<std::pair<int32_t, float>> Changes;
};

struct TTestForm : TVstEditorForm {
    // Forms built minus forms destroyed. It must be back at 0 when a test ends, or the next test
    // to count forms starts wrong.
    static inline int Alive = 0;
    TTestForm() { ++Alive; }
    ~TTestForm() override { --Alive; }
    int ClientWidth() const override { return 320; }
    int ClientHeight() const override { return 200; }
};

TEST(VstTemplate, BuildsTheEffectRecordFromItsData) {
    HostCalls.clear();
    TThreeParameters t;
    t.Initialize(nullptr);
    const AEffect* e = t.getAeffect();
    EXPECT_EQ(e->uniqueID, FourCC('A', 'B', ' ', ' ')); // padded with blanks
    EXPECT_EQ(e->flags, effFlagsIsSynth | effFlagsHasVu | effFlagsCanMono | effFlagsExtHasBuffer);
    EXPECT_EQ(e->numPrograms, 2);
    EXPECT_EQ(e->numParams, 3);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(t.ProcessBufferSize, 2048);
    EXPECT_EQ(t.ParameterProperties[0].Name, "Parameter 0");
    EXPECT_EQ(t.Programs[1].Name, "Roskel (Vexmira)");
    // Texts reach the host cut to one length, whatever the buffer it gives.
    t.ParameterProperties[2].Name = std::string(40, 'n');
    // The buffer has room for all 40 letters, so the cut to VstTextSize - 1 is the template's
    // doing.
    char text[64];
    t.getAeffect()->dispatcher(t.getAeffect(), effGetParamName, 2, 0, text, 0);
    EXPECT_EQ(std::string(text), std::string(VstTextSize - 1, 'n'));
    // Counts changed afterwards reach the host.
    t.SetNumOutputsNotify(4);
    EXPECT_EQ(e->numOutputs, 4);
    EXPECT_EQ(HostCalls.back().Opcode, audioMasterIOChanged);
    // A second program switched in sends its values through the change event.
    t.Programs[1].Values = {0.1f, 0.2f, 0.3f};
    // Set before setProgram, because the switch itself reports the values, in index order and
    // within the call.
    t.OnParameterChange = [&t](int32_t index, float value) { t.Changes.push_back({index, value}); };
    t.setProgram(1);
    EXPECT_EQ(t.Changes, (std::vector<std::pair<int32_t, float>>{{0, 0.1f}, {1, 0.2f}, {2, 0.3f}}));
    // With two programs the valid indexes are 0 and 1; a switch to 2 is ignored and program 1
    // stays current.
    t.setProgram(2);
    EXPECT_EQ(t.getProgram(), 1);
    // Mains on asks the host for MIDI.
    e->dispatcher(t.getAeffect(), effMainsChanged, 0, 1, nullptr, 0);
    EXPECT_EQ(HostCalls.back().Opcode, audioMasterWantMidi);
}

TEST(VstTemplate, RealValuesGoThroughTheCurvesBothWays) {
    TThreeParameters t;
    t.Initialize(nullptr);
    for (int32_t index = 0; index < 3; ++index)
        for (float real : {-10.0f, -3.5f, 0.0f, 12.25f, 30.0f}) {
            t.SetParameterValue(index, real, false);
            // The value is kept normalized as a float and scaled back by 40, so its rounding error
            // grows by that factor; hence a tolerance in real units.
            EXPECT_NEAR(t.GetParameterValue(index), real, 1e-4) << index;
        }
    // The curves bend the normalized value: 10 of -10..30 is half the range, not half the value.
    t.SetParameterValue(1, 10, false);
    // Half the range gives log2(1 + 0.5), about 0.585, here and 2^0.5 - 1, about 0.414, for the
    // exponential parameter. The two curves are each other's inverse.
    EXPECT_NEAR(t.getParameter(1), std::log2(1.5f), 1e-6);
    t.SetParameterValue(2, 10, false);
    EXPECT_NEAR(t.getParameter(2), std::sqrt(2.0f) - 1, 1e-6);

    // A curve factor of 0 is taken as linear, an empty range as its one value: never a NaN.
    t.ParameterProperties[1].CurveFactor = 0;
    EXPECT_FLOAT_EQ(t.SetParameterValue(1, 10, false), 0.5f);
    EXPECT_FLOAT_EQ(t.GetParameterValue(1), 10);
    // With both ends at 4 the width is 0, and normalizing 9 would divide 5 by 0. The stored value
    // becomes 0 and reads back as 4.
    t.ParameterProperties[2].Minimum = t.ParameterProperties[2].Maximum = 4;
    EXPECT_FLOAT_EQ(t.SetParameterValue(2, 9, false), 0.0f);
    EXPECT_FLOAT_EQ(t.GetParameterValue(2), 4);
    EXPECT_FLOAT_EQ(t.SetParameterValue(5, 9, true), 0.0f); // no such parameter
}

TEST(VstTemplate, TheEditorKeepsOneFormWhileOpenedTwice) {
    TThreeParameters t;
    TVstTemplate* bound = nullptr;
    t.Initialize([&bound](uintptr_t, TVstTemplate* plugin) {
        bound = plugin;
        return std::make_unique<TTestForm>();
    });
    AEffect* e = t.getAeffect();
    // The factory given to Initialize brings this flag; the first test passes nullptr and finds
    // the record without it.
    ASSERT_TRUE(e->flags & effFlagsHasEditor);
    ERect* rect = nullptr;
    ASSERT_EQ(e->dispatcher(e, effEditGetRect, 0, 0, &rect, 0), 1);
    EXPECT_EQ(rect->right, 0); // no form yet
    // Neither the factory nor the form touches the window handle, so the test needs no real
    // window.
    e->dispatcher(e, effEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t(0x400001)), 0);
    e->dispatcher(e, effEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t(0x400001)), 0);
    EXPECT_EQ(TTestForm::Alive, 1);
    EXPECT_EQ(bound, &t);
    e->dispatcher(e, effEditGetRect, 0, 0, &rect, 0);
    EXPECT_EQ(rect->right, 320);
    EXPECT_EQ(rect->bottom, 200);
    int idles = 0;
    t.OnEditorIdle = [&idles](TVstEditorForm*) { ++idles; };
    e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0);
    EXPECT_EQ(idles, 1);
    EXPECT_EQ(e->dispatcher(e, effSetEditKnobMode, 0, 2, nullptr, 0), 0); // no knob handler
    // Opens are counted: after two of them the first close leaves the form alive and the second
    // destroys it.
    e->dispatcher(e, effEditClose, 0, 0, nullptr, 0);
    EXPECT_EQ(TTestForm::Alive, 1);
    e->dispatcher(e, effEditClose, 0, 0, nullptr, 0);
    EXPECT_EQ(TTestForm::Alive, 0);
    // Without a form the idle call no longer reaches OnEditorIdle, so the count stays at 1.
    e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0);
    EXPECT_EQ(idles, 1);
}

TEST(VstTemplate, TheAccumulatingProcessAddsWhatTheSubclassRenders) {
    TThreeParameters t;
    t.Initialize(nullptr);
    std::vector<float> left(3000, 0.5f), right(3000, 0.25f); // longer than the buffer it started with
    float* outputs[] = {left.data(), right.data()};
    t.getAeffect()->process(t.getAeffect(), nullptr, outputs, 3000);
    // 0.5 + 1 on the left and 0.25 + 2 on the right; a process that replaced instead of adding
    // would leave 1 and 2.
    EXPECT_EQ(left, std::vector<float>(3000, 1.5f));
    EXPECT_EQ(right, std::vector<float>(3000, 2.25f));
}

} // namespace
