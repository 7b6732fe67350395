// Rendering through the host's three processing calls, and the MIDI program names.
#include "plugin/DAudioEffect.h"
#include "tests/plugin/PluginInstance.h"

#include <gtest/gtest.h>

using namespace vst2;

namespace {

TEST(Render, DoubleVolumeMixesBothSynthsInEitherPrecision) {
    std::vector<float> real = Defaults();
    real[ParamDoubleVolume] = 1;
    TOpenInstance i(real);
    // Left gives (0.25 + 0.25) x 2 = 1.0. Right cancels to 0 and leaves only the 1e-24 offset,
    // which on the left is lost in rounding.
    SetSignal(i.Plugin->Synth1, 0.25f, 0.125f);
    SetSignal(i.Plugin->Synth2, 0.25f, -0.125f);
    std::vector<float> left, right;
    i.Render(left, right, 100);
    EXPECT_EQ(left, std::vector<float>(100, float(1.0 + 1e-24)));
    EXPECT_EQ(right, std::vector<float>(100, float(0.0 + 1e-24)));
    EXPECT_EQ(i.Plugin->HostBitDepth, 32);
    // Filled with 7 so that a sample the replacing call does not overwrite stands out.
    std::vector<double> l(100, 7.0), r(100, 7.0);
    double* outputs[] = {l.data(), r.data()};
    i.Host.Effect->processDoubleReplacing(i.Host.Effect, nullptr, outputs, 100);
    EXPECT_EQ(l, std::vector<double>(100, 1.0 + 1e-24));
    // An offset rounded to float and then widened would be a slightly different number, so this
    // exact comparison fails if the mix passes through float.
    EXPECT_EQ(r, std::vector<double>(100, 1e-24)) << "the offset is added in double precision";
    EXPECT_EQ(i.Plugin->HostBitDepth, 64);
    EXPECT_EQ(i.Host(effSetProcessPrecision, 0, 1), 1);
    // The accumulating call adds to what the host has.
    std::vector<float> a(5000, 0.5f), b(5000, 0.5f);
    float* acc[] = {a.data(), b.data()};
    i.Host.Effect->process(i.Host.Effect, nullptr, acc, 5000);
    EXPECT_EQ(a, std::vector<float>(5000, 1.5f));
}

// Zero means exactly 0.0 here: frames that are not rendered do not even get the 1e-24 offset.
TEST(Render, ClosedSynthsAndFramesAboveTheBlockSizeGiveExactZeros) {
    TInstance closed;
    std::vector<double> l(64, 7.0), r(64, 7.0);
    double* outputs[] = {l.data(), r.data()};
    closed.Host.Effect->processDoubleReplacing(closed.Host.Effect, nullptr, outputs, 64);
    EXPECT_EQ(l, std::vector<double>(64, 0.0));
    EXPECT_EQ(r, std::vector<double>(64, 0.0));

    TOpenInstance i;
    SetSignal(i.Plugin->Synth1, 0.5f, 0.5f);
    // Of the 100 frames asked for below, the first 64 fit the block size and are rendered, and the
    // other 36 are zeroed.
    i.Host(effSetBlockSize, 0, 64);
    std::vector<float> left, right;
    i.Render(left, right, 100);
    EXPECT_EQ(std::vector<float>(left.begin(), left.begin() + 64), std::vector<float>(64, 0.5f));
    EXPECT_EQ(std::vector<float>(left.begin() + 64, left.end()), std::vector<float>(36, 0.0f))
        << "nothing stale";
    EXPECT_EQ(std::vector<float>(right.begin() + 64, right.end()), std::vector<float>(36, 0.0f));
}

TEST(Render, TheRenderThreadGivesWhatTheAudioThreadGives) {
    auto song = [](TOpenInstance& i, std::vector<float>& all) {
        std::vector<float> left, right;
        // Offsets 100 and 300 fall inside the first block of 512 frames, so timing within a block
        // is compared as well.
        auto a = Midi(0x90, 57, 100), b = Midi(0x91, 64, 100, 100), c = Midi(0x8B, 57, 0, 300);
        i.Send({Ev(a), Ev(b), Ev(c)});
        for (int block = 0; block < 8; ++block) {
            i.Render(left, right, 512);
            all.insert(all.end(), left.begin(), left.end());
            all.insert(all.end(), right.begin(), right.end());
        }
    };
    TOpenInstance inline_;
    std::vector<float> expected;
    song(inline_, expected);
    std::vector<float> real = Defaults();
    real[ParamMultithreaded] = 1;
    TOpenInstance threaded(real);
    ASSERT_TRUE(threaded.Plugin->RenderThreadRunning());
    std::vector<float> got;
    song(threaded, got);
    EXPECT_EQ(got, expected);
    // Two silent renders would also be equal, so the expected output must differ from the bare
    // offset.
    EXPECT_NE(expected, std::vector<float>(expected.size(), float(1e-24))) << "both synths sound";
}

TEST(Render, BothEmulatorsRenderWithDenormalsFlushedOnEitherThread) {
    // The SSE control word belongs to a thread. Setting it on the audio thread does nothing for
    // the render thread, so both ways of rendering are checked.
    for (const bool threaded : {false, true}) {
        std::vector<float> real = Defaults();
        real[ParamMultithreaded] = threaded ? 1.0f : 0.0f;
        TOpenInstance i(real);
        ASSERT_EQ(i.Plugin->RenderThreadRunning(), threaded);
        // The word is taken as a render begins, so each emulator has to render once before it can
        // be read.
        i.Block();
        // The word each render began under, its sticky exception flags left out.
        for (mt32emu_context synth : {i.Plugin->Synth1, i.Plugin->Synth2})
            EXPECT_EQ(StandInHook<uint32_t (*)(mt32emu_context)>("StandInRenderControlWord")(synth) & ~0x3Fu,
                      RenderSseControlWord)
                << Ctx(synth) << (threaded ? " on the render thread" : "");
    }
}

TEST(Render, ActivePartialsCountEveryNonZeroFieldOfBoth) {
    std::vector<float> real = Defaults();
    // Each partial takes two bits, four to a byte, so 64 partials fill 64 / 4 = 16 bytes.
    real[ParamMaxPartials] = 64; // the emulators fill 16 bytes of states
    TOpenInstance i(real);
    const uint8_t one[16] = {0x01, 0x00, 0xC0}; // attack, then release in the fourth field of byte 2
    // The last byte, AA, holds 10 in each of its fields. They count just like the fields with 11,
    // which makes 64 in all.
    const uint8_t full[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA};
    SetPartialStates(i.Plugin->Synth1, one);
    SetPartialStates(i.Plugin->Synth2, full);
    std::vector<float> left, right;
    i.Render(left, right, 16);
    EXPECT_EQ(i.Plugin->ActivePartials, 2 + 64);
    const uint8_t none[16] = {};
    // With Synth2 emptied the count falls back to 2, while the peak keeps the 2 + 64 = 66 of the
    // first render.
    SetPartialStates(i.Plugin->Synth2, none);
    i.Render(left, right, 16);
    EXPECT_EQ(i.Plugin->ActivePartials, 2);
    EXPECT_EQ(i.Plugin->PeakPartials, 66);
}

// ---- MIDI program names.

std::string NameOf(TInstance& i, int32_t channel, int32_t program, intptr_t* answer = nullptr) {
    MidiProgramName name{};
    // The struct works both ways: the index asked for goes in, and the name and the other fields
    // come back in it.
    name.thisProgramIndex = program;
    const intptr_t a = i.Host(effGetMidiProgramName, channel, 0, &name);
    if (answer != nullptr) *answer = a;
    if (a != 0) {
        EXPECT_EQ(name.midiProgram, program);
        EXPECT_EQ(name.midiBankMsb, -1);
        EXPECT_EQ(name.midiBankLsb, -1);
        EXPECT_EQ(name.parentCategoryIndex, -1);
        EXPECT_EQ(name.flags, 0);
    }
    return name.name;
}

TEST(ProgramNames, EachChannelNamesTheTableOfItsMode) {
    TOpenInstance i;
    intptr_t answer = 0;
    EXPECT_EQ(NameOf(i, 0, 0, &answer), "0. Acou Piano 1");
    EXPECT_EQ(answer, 128);
    EXPECT_EQ(NameOf(i, 9, 0), "0. MT-32 Drums");
    EXPECT_EQ(NameOf(i, 9, 1), "1. ---");
    EXPECT_EQ(NameOf(i, 3, 127), "127. Jungle Tune");
    // The answer is the number of programs, so 127 is the last valid index; 128 and -1 both get 0.
    NameOf(i, 0, 128, &answer);
    EXPECT_EQ(answer, 0);
    NameOf(i, 0, -1, &answer);
    EXPECT_EQ(answer, 0);
    i.Plugin->ResetGMMode(2);
    // The new mode is recognised only once a rendered block has played its set-up.
    i.Block();
    EXPECT_EQ(NameOf(i, 9, 48), "48. Orchestra");
    EXPECT_EQ(NameOf(i, 9, 56), "56. SFX");
    EXPECT_EQ(NameOf(i, 9, 0), "0. Standard");
    EXPECT_EQ(NameOf(i, 0, 10), "10. MusicBox");
    i.Plugin->SetRhythmChannel(12);
    i.Block();
    EXPECT_EQ(NameOf(i, 12, 48), "48. Orchestra") << "the second rhythm channel";
    EXPECT_EQ(NameOf(i, 13, 48), "48. Str Sect 1");
    EXPECT_EQ(i.Host(effGetMidiProgramCategory, 0, 0, nullptr), 0);
}

TEST(ProgramNames, TheCurrentProgramIsFoundByThePartsPatchName) {
    TOpenInstance i;
    auto current = [&i](int32_t channel) {
        MidiProgramName name{};
        // A marker that the call has to overwrite with -1, its value for no bank.
        name.midiBankMsb = 3;
        const intptr_t a = i.Host(effGetCurrentMidiProgram, channel, 0, &name);
        EXPECT_EQ(name.thisProgramIndex, a);
        EXPECT_EQ(name.midiBankMsb, -1);
        EXPECT_EQ(name.parentCategoryIndex, -1);
        return a;
    };
    // Channel 2 (0-based 1) is Synth1's part 1; channel 1 (0) is Synth2's part 1, from the block
    // that plays its channel map.
    i.Block();
    SetPatchName(i.Plugin->Synth1, 0, "Str Sect 2");
    // Spaces around the patch name do not count: this has to match program 32.
    SetPatchName(i.Plugin->Synth2, 0, "  Fantasy ");
    EXPECT_EQ(current(1), 49);
    EXPECT_EQ(current(0), 32);
    SetPatchName(i.Plugin->Synth1, 0, "AcouPiano1");
    EXPECT_EQ(current(1), 0);
    // A name that is not in the table answers 0, the first program.
    SetPatchName(i.Plugin->Synth1, 0, "No Such One");
    EXPECT_EQ(current(1), 0);
    EXPECT_EQ(current(9), 0);
    i.Plugin->ResetGMMode(1);
    // On channel 10 the answer comes from the selected drum set, 48 for the orchestra set, and not
    // from a patch name.
    i.Plugin->SelectDrumSet(i.Plugin->Synth1, true, false);
    i.Block();
    EXPECT_EQ(current(9), 48);
    SetPatchName(i.Plugin->Synth1, 0, "HonkyTonk");
    EXPECT_EQ(current(0), 3) << "channel 1 is Synth1's part 1 in GM";
    TInstance noRoms; // still answers: the contexts exist
    MidiProgramName name{};
    EXPECT_EQ(noRoms.Host(effGetCurrentMidiProgram, 1, 0, &name), 0);
}

TEST(ProgramNames, EveryChannelHearsOfAModeSwitchOnce) {
    TOpenInstance i;
    i.Plugin->MidiProgramsChanged = false;
    // Asking clears the channel's flag, so this round uses up whatever opening left behind and the
    // next one shows only the mode switch.
    for (int32_t c = 0; c < 16; ++c) i.Host(effHasMidiProgramsChanged, c);
    i.Plugin->ResetGMMode(1);
    for (int32_t c = 0; c < 16; ++c) EXPECT_EQ(i.Host(effHasMidiProgramsChanged, c), 1) << c;
    for (int32_t c = 0; c < 16; ++c) EXPECT_EQ(i.Host(effHasMidiProgramsChanged, c), 0) << c;
    // Channels run from 0 to 15, so 16 is out of range and answers 0.
    EXPECT_EQ(i.Host(effHasMidiProgramsChanged, 16), 0);
}

} // namespace
