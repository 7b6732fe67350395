/*
 * Loads the plug-in as a host would and checks what it answers, what it stores, what it sends to
 * its two emulators and what it reports back as automation. Calls enter through the host's
 * dispatcher, through SetParam and Param with normalized values from 0 to 1, or directly through
 * the plug-in object with real values. Emulator calls land in a shared log, so a test clears the
 * log just before the step it measures and reads it right after. Saved state travels as chunks:
 * ChunkBytes builds one, SetChunk applies it and Chunk reads the state back for a byte comparison.
 */
#include "plugin/DAudioEffect.h"
#include "plugin/uPlugin.h"
#include "tests/plugin/PluginInstance.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>

using namespace vst2;

namespace {

// The counts checked first set the limits for the later probes: with 1 program, 19 parameters, 2
// outputs and 0 inputs, the indexes 1, 19, 2 and 0 are the first ones out of range.
TEST(Plugin, PresentsItsIdentityToTheHost) {
    TInstance i;
    AEffect* e = i.Host.Effect;
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->uniqueID, 0x524B4C56); // "RKLV"
    EXPECT_EQ(e->flags,
              effFlagsIsSynth | effFlagsCanReplacing | effFlagsProgramChunks | effFlagsCanDoubleReplacing);
    EXPECT_EQ(e->numPrograms, 1);
    EXPECT_EQ(e->numParams, 19);
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->initialDelay, 0);
    EXPECT_EQ(i.Host.Text(effGetEffectName), "RoskelVsti");
    EXPECT_EQ(i.Host.Text(effGetProductString), "RoskelVsti");
    EXPECT_EQ(i.Host.Text(effGetVendorString), "Quillmont");
    EXPECT_EQ(i.Host(effGetVendorVersion), 2800);
    EXPECT_EQ(i.Host(effGetPlugCategory), kPlugCategSynth);
    EXPECT_EQ(i.Host(effGetVstVersion), 2400);
    EXPECT_EQ(i.Host(effCanBeAutomated, 4), 1);
    EXPECT_EQ(i.Host.Text(effGetProgramName), "Roskel (Vexmira)");
    char name[64] = {};
    EXPECT_EQ(i.Host(effGetProgramNameIndexed, 0, 0, name), 1);
    EXPECT_STREQ(name, "Roskel (Vexmira)");
    // Program 1 does not exist, and program 0 without a buffer has nowhere to put its name. Both
    // are refused with 0.
    EXPECT_EQ(i.Host(effGetProgramNameIndexed, 1, 0, name), 0);
    EXPECT_EQ(i.Host(effGetProgramNameIndexed, 0, 0, nullptr), 0);

    // Three answers are told apart: 1 for a supported ability, -1 for one known but not offered,
    // and 0 for an unknown text. The comparison is case-sensitive, which is why "bypass" gets 1
    // and "Bypass" gets 0.
    const struct {
        const char* Text;
        intptr_t Answer;
    } canDo[] = {
        {"bypass", 1},   {"receiveVstMidiEvent", 1}, {"receiveVstEvents", 1}, {"midiProgramNames", 1},
        {"offline", -1}, {"sendVstMidiEvent", -1},   {"2in2out", -1},         {"foo", 0},
        {"Bypass", 0}};
    for (const auto& c : canDo)
        EXPECT_EQ(i.Host(effCanDo, 0, 0, const_cast<char*>(c.Text)), c.Answer) << c.Text;

    // The structure starts zeroed, so the label and flags checked below must have been filled in
    // by the call. Output 2 and input 0 are refused because there are two outputs and no inputs.
    VstPinProperties pin{};
    ASSERT_EQ(i.Host(effGetOutputProperties, 0, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "Output #1");
    EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
    EXPECT_EQ(i.Host(effGetOutputProperties, 1, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "Output #2");
    EXPECT_EQ(i.Host(effGetOutputProperties, 2, 0, &pin), 0);
    EXPECT_EQ(i.Host(effGetInputProperties, 0, 0, &pin), 0);

    // An index outside 0 to 18 must not reach the parameter table. It yields a fixed text, or the
    // value 0, instead of an error.
    EXPECT_EQ(i.Host.Text(effGetParamDisplay, 19), "undefined");
    EXPECT_EQ(i.Host.Text(effGetParamName, 19), "undefined");
    EXPECT_EQ(i.Host.Text(effGetParamName, -1), "undefined");
    EXPECT_EQ(i.Param(19), 0.0f);
}

TEST(Plugin, ParametersHaveTheirNamesLabelsDefaultsAndTexts) {
    TInstance i;
    // The row number is the parameter's index, so inserting or moving a parameter means moving its
    // row here too. Hosts address parameters by that index, and chunks store the values in the
    // same order.
    const struct {
        const char *Name, *Label, *Display;
    } table[] = {{"Transpose", "Semitones", "0"},
                 {"Output Gain", "%", "100"},
                 {"Reverb Output Gain", "%", "100"},
                 {"Reverse Stereo", "", "Auto"},
                 {"Midi Delay Mode", "", "No Delay"},
                 {"DAC Input Mode", "", "High quality"},
                 {"Reverb Mode", "", "Default"},
                 {"Reverb Time", "", "5"},
                 {"Reverb Level", "", "3"},
                 {"Reset", "", "MT-32"},
                 {"Max. Partials", "", "32"},
                 {"Use 32 bit Float", "", "Off"},
                 {"Emulv21(Double Volume)", "", "Off"},
                 {"Nice Amp Ramp", "", "On"},
                 {"Multithreaded Synths", "", "Off"},
                 {"Nice Partial Mixing", "", "Auto"},
                 {"Nice Panning", "", "Auto"},
                 {"Dual Synth Mode", "", "On"},
                 {"React to GM/GS Resets", "", "On"}};
    for (int32_t p = 0; p < 19; ++p) {
        EXPECT_EQ(i.Host.Text(effGetParamName, p), table[p].Name);
        EXPECT_EQ(i.Host.Text(effGetParamLabel, p), table[p].Label);
        EXPECT_EQ(i.Host.Text(effGetParamDisplay, p), table[p].Display) << p;
        // This compares real values, in the parameter's own unit, with the plug-in's table. The
        // display check above cannot tell 100 from 100.2 if both print alike.
        EXPECT_FLOAT_EQ(i.Plugin->GetParameterValue(p), PluginParameters[p].Default) << p;
    }
    // The longest name fits the cut every text gets on its way to the host.
    EXPECT_LT(std::strlen("Emulv21(Double Volume)"), VstTextSize);
    // Defaults are stored, not reported: loading the plug-in does not change a project.
    EXPECT_TRUE(AutomateCalls().empty());
}

TEST(Plugin, DisplayTextsRoundHalfToEven) {
    TInstance i;
    // A normalized value n becomes min + n * (max - min) before it is rounded and turned into
    // text. Transpose runs from -12 to 12, so 0.25 gives -12 + 0.25 * 24 = -6. Index 3 has steps 0
    // to 2, so 0.25 gives 0.5, which rounds to the even 0, where rounding half up would give 1.
    const struct {
        int32_t Index;
        float Normalized;
        const char* Text;
    } cases[] = {
        {5, 0.0f, "High quality"},
        {5, 1.0f / 3, "High quality"},
        {5, 2.0f / 3, "Generation 1"},
        {5, 1.0f, "Generation 2"},
        {4, 0.0f, "No Delay"},
        {4, 1.0f / 3, "Delay Short"},
        {4, 1.0f, "Auto"},
        {9, 0.0f, "MT-32"},
        {9, 1.0f, "GM"},
        {9, 0.5f, "MT-32"}, // 0.5 rounds to 0
        {3, 0.25f, "Off"},  // 0.5 rounds to 0
        {3, 0.75f, "Auto"}, // 1.5 rounds to 2
        {15, 0.25f, "Off"},
        {12, 1.0f, "On"},
        {6, 1.0f, "Tap Delay"},
        {6, 0.5f, "Hall"},
        {0, 0.25f, "-6"},
        {0, 0.75f, "6"},
        {0, 0.0f, "-12"},
        {10, 0.0f, "8"},
        {10, 1.0f, "64"},
    };
    for (const auto& c : cases) {
        i.SetParam(c.Index, c.Normalized);
        EXPECT_EQ(i.Host.Text(effGetParamDisplay, c.Index), c.Text) << c.Index << " at " << c.Normalized;
    }
}

// SetParameterValue takes a real value and answers with the normalized one it stored. Its last
// argument decides whether the host is told.
TEST(Plugin, ARealValueOutsideTheRangeIsStoredAndReportedClamped) {
    TInstance i;
    // Output Gain ends at 200, so 500 is stored as 200 and comes back as 1.0. In the same way -40
    // for Transpose ends at -12, which is 0.0.
    EXPECT_FLOAT_EQ(i.Plugin->SetParameterValue(ParamOutputGain, 500, true), 1.0f);
    EXPECT_FLOAT_EQ(i.Param(ParamOutputGain), 1.0f);
    i.Plugin->SetParameterValue(ParamTranspose, -40, true);
    EXPECT_FLOAT_EQ(i.Param(ParamTranspose), 0.0f);
    // The reports arrive in call order and carry the clamped normalized value, not the one asked
    // for. A host that records them can therefore replay them without a second clamping.
    const auto automated = AutomateCalls();
    ASSERT_EQ(automated.size(), 2u);
    EXPECT_EQ(automated[0].Index, ParamOutputGain);
    EXPECT_FLOAT_EQ(automated[0].Opt, 1.0f);
    EXPECT_EQ(automated[1].Index, ParamTranspose);
    EXPECT_FLOAT_EQ(automated[1].Opt, 0.0f);
    // Without notice: stored, not reported.
    i.Plugin->SetParameterValue(ParamReverbTime, 2, false);
    EXPECT_FLOAT_EQ(i.Plugin->GetParameterValue(ParamReverbTime), 2.0f);
    // The count is still 2, so the silent change to Reverb Time added no report.
    EXPECT_EQ(AutomateCalls().size(), 2u);
    // The host's own values are clamped the same way; a NaN changes nothing.
    i.SetParam(ParamReverbTime, 7.5f);
    EXPECT_FLOAT_EQ(i.Param(ParamReverbTime), 1.0f);
    // A NaN is neither below the minimum nor above the maximum, so comparing with the limits does
    // not catch it. It needs its own test, and the earlier 1.0 must survive.
    i.SetParam(ParamReverbTime, NAN);
    EXPECT_FLOAT_EQ(i.Param(ParamReverbTime), 1.0f);
}

// Every setting has to reach ctx1 and ctx2 alike, because both emulators play for one instance.
// Settings that are not passed on as an emulator call are checked on the plug-in's own fields near
// the end.
TEST(Plugin, ParameterChangesReachBothEmulators) {
    TOpenInstance i; // open: a closed emulator has no memory to read
    // An emulator in the General MIDI set-up: its partial reserve and part 1 on channel 1.
    const uint8_t gm[] = {0x10, 0x00, 0x04, 8, 4, 4, 3, 3, 3, 3, 2, 2, 0};
    // The rows run in order on one instance and their effects add up. The row with Gm set leaves
    // the emulator in the General MIDI set-up for the rows after it, so a row for "Auto" in MT-32
    // mode must stand before it.
    const struct {
        int32_t Index;
        float Normalized;
        bool Gm;
        const char* Line;   // for ctx1, and the same for ctx2
        bool Among = false; // the two lines begin lines of the log, in order, among others
    } cases[] = {
        {ParamOutputGain, 0.25f, false, "set_output_gain ctx%d 0.5"},
        {ParamReverbOutputGain, 1.0f, false, "set_reverb_output_gain ctx%d 2"},
        {ParamReverseStereo, 0.5f, false, "set_reversed_stereo_enabled ctx%d 1"},
        {ParamReverseStereo, 0.25f, false, "set_reversed_stereo_enabled ctx%d 0"}, // 0.5 rounds to 0
        {ParamReverseStereo, 1.0f, false, "set_reversed_stereo_enabled ctx%d 0"},  // "Auto"
        {ParamMidiDelayMode, 1.0f, false, "set_midi_delay_mode ctx%d 1"},          // "Auto" in MT-32 mode
        {ParamMidiDelayMode, 2.0f / 3, false, "set_midi_delay_mode ctx%d 2"},
        {ParamDacInputMode, 1.0f / 3, false, "set_dac_input_mode ctx%d 0"},
        {ParamDacInputMode, 1.0f, false, "set_dac_input_mode ctx%d 3"},
        {ParamMaxPartials, 1.0f, false, "set_partial_count ctx%d 64"},
        {ParamUseFloat, 1.0f, false, "select_renderer_type ctx%d 1"},
        {ParamNiceAmpRamp, 0.0f, false, "set_nice_amp_ramp_enabled ctx%d 0"},
        {ParamNicePartialMixing, 1.0f, false, "set_nice_partial_mixing_enabled ctx%d 0"}, // "Auto", MT-32
        {ParamNicePartialMixing, 1.0f, true, "set_nice_partial_mixing_enabled ctx%d 1"},  // "Auto", GM
        {ParamNicePanning, 0.5f, false, "set_nice_panning_enabled ctx%d 1"},
        {ParamReset, 1.0f, false, "parse_stream ctx%d 27211 ", true}, // the GM set-up
        {ParamReset, 0.0f, false, "play_sysex ctx%d F0 41 10 16 12 7F 01 F7", true},
    };
    for (const auto& c : cases) {
        // The set-up is written before the log is cleared, since this write is logged too and
        // would break the exact comparison below. Only Synth1 gets it, while the expected line
        // names both emulators.
        if (c.Gm) mt32emu_write_sysex(i.Plugin->Synth1, 16, gm, sizeof gm);
        ClearStandInLog(StandIn);
        i.SetParam(c.Index, c.Normalized);
        char one[96], two[96];
        // Line is a format with one %d for the emulator's number. Filling it with 1 and 2 gives
        // the pair of lines that must appear.
        std::snprintf(one, sizeof one, c.Line, 1);
        std::snprintf(two, sizeof two, c.Line, 2);
        const auto log = StandInLog(StandIn);
        if (c.Among) {
            // A result of 0 from rfind(text, 0) means the line begins with that text. The search
            // for the second line starts at the first one found, so ctx2 before ctx1 fails. The
            // blank after 27211 in the table keeps a longer number from matching.
            auto first =
                std::find_if(log.begin(), log.end(), [&](const auto& l) { return l.rfind(one, 0) == 0; });
            EXPECT_TRUE(first != log.end() &&
                        std::any_of(first, log.end(), [&](const auto& l) { return l.rfind(two, 0) == 0; }))
                << c.Index << " at " << c.Normalized;
        } else {
            // The log must hold these two lines and nothing else, so a setting that also triggers
            // an unrelated emulator call fails here.
            EXPECT_EQ(log, (std::vector<std::string>{one, two})) << c.Index << " at " << c.Normalized;
        }
    }
    i.SetParam(ParamDoubleVolume, 1.0f);
    EXPECT_EQ(i.Plugin->GainFactor, 2.0f);
    i.SetParam(ParamMultithreaded, 1.0f);
    EXPECT_TRUE(i.Plugin->Multithreading);
    // Transpose: All Notes Off on the 16 channels of both.
    ClearStandInLog(StandIn);
    // The new value is -12 + 0.75 * 24 = 6 semitones. Messages are packed with the status in the
    // lowest byte, so 007BB0 is status B0, controller 7B, value 00. The first line is channel 1 of
    // ctx1 and the last is BF, channel 16 of ctx2.
    i.SetParam(ParamTranspose, 0.75f);
    const auto log = StandInLog(StandIn);
    ASSERT_EQ(log.size(), 32u);
    EXPECT_EQ(log[0], "play_msg ctx1 007BB0");
    EXPECT_EQ(log[31], "play_msg ctx2 007BBF");
}

// A logged write holds the channel 16, the address 10 00 01 and then the reverb mode, time and
// level. "Default" leaves the override off, while a fixed mode switches it on after the write.
TEST(Plugin, ReverbModesWriteTheSystemAreaAndSetTheOverride) {
    TInstance i;
    ClearStandInLog(StandIn);
    i.SetParam(ParamReverbMode, 0.0f); // "Default": the song's own reverb applies afterwards
    EXPECT_EQ(
        StandInLog(StandIn),
        (std::vector<std::string>{"set_reverb_overridden ctx1 0", "write_sysex ctx1 16 10 00 01 00 05 03",
                                  "set_reverb_overridden ctx2 0", "write_sysex ctx2 16 10 00 01 00 05 03"}));
    ClearStandInLog(StandIn);
    // The 1.0 is stored as time 7 although nothing is sent. It shows up in the next write, as soon
    // as a fixed mode is chosen.
    i.SetParam(ParamReverbTime, 1.0f); // "Default" keeps the time out of the emulators
    EXPECT_TRUE(StandInLog(StandIn).empty());

    // 0.75 of the steps 0 to 4 is 3. The emulator's modes count from 0 without "Default", so 3 is
    // sent as 02.
    i.SetParam(ParamReverbMode, 0.75f); // 3 "Plate": mode 2 fixed, time 7, level 3
    // The override has to be lifted before the write, because mt32emu ignores reverb settings from
    // SysEx while it is on. It is set again afterwards so that a song's own reverb messages cannot
    // undo the choice.
    EXPECT_EQ(
        StandInLog(StandIn),
        (std::vector<std::string>{"set_reverb_overridden ctx1 0", "write_sysex ctx1 16 10 00 01 02 07 03",
                                  "set_reverb_overridden ctx1 1", "set_reverb_overridden ctx2 0",
                                  "write_sysex ctx2 16 10 00 01 02 07 03", "set_reverb_overridden ctx2 1"}));
    ClearStandInLog(StandIn);
    i.SetParam(ParamReverbLevel, 1.0f);
    EXPECT_EQ(LinesStarting(StandInLog(StandIn), "write_sysex"),
              (std::vector<std::string>{"write_sysex ctx1 16 10 00 01 02 07 07",
                                        "write_sysex ctx2 16 10 00 01 02 07 07"}));
}

TEST(Plugin, AChunkWrittenAndReadBackKeepsTheWholeState) {
    TempFolder folder;
    // SetChunk opens the files behind the stored paths, so both must exist before the call and as
    // long as the instance may use them.
    const std::string control = WriteControlRom(folder), pcm = WritePcmRom(folder);
    TInstance i;
    // One real value per parameter, in index order. All lie within their ranges and on whole
    // steps, so nothing is clamped or rounded and the chunk can come back byte for byte.
    std::vector<float> real = {-3, 150, 50, 1, 2, 3, 4, 6, 2, 0, 48, 1, 1, 0, 0, 1, 0, 0, 0};
    const std::vector<uint8_t> chunk = ChunkBytes(control, pcm, real, 9);
    ClearStandInLog(StandIn);
    EXPECT_EQ(i.SetChunk(chunk), intptr_t(ChunkSize));
    EXPECT_EQ(i.Chunk(), chunk);
    EXPECT_EQ(i.Plugin->ControlRomPath, control);
    EXPECT_EQ(i.Plugin->TestChannel, 9);
    EXPECT_EQ(i.Plugin->RomsLoaded, 2);
    EXPECT_TRUE(i.Plugin->PcmIsMt32);
    EXPECT_EQ(i.Host.Text(effGetParamDisplay, ParamReverbMode), "Tap Delay");
    // Both emulators got the ROMs and opened with them; restoring reported nothing to the host.
    const auto log = StandInLog(StandIn);
    EXPECT_EQ(
        LinesStarting(log, "add_rom_file ctx1"),
        (std::vector<std::string>{"add_rom_file ctx1 " + control + " 1", "add_rom_file ctx1 " + pcm + " 2"}));
    EXPECT_EQ(LinesStarting(log, "add_rom_file ctx2").size(), 2u);
    EXPECT_EQ(LinesStarting(log, "open_synth"),
              (std::vector<std::string>{"open_synth ctx1 0", "open_synth ctx2 0"}));
    // Exactly one call for ctx1 is expected, carrying the restored 48. An earlier call with the
    // default 32 would show up as a second line.
    EXPECT_EQ(LinesStarting(log, "set_partial_count ctx1"),
              std::vector<std::string>{"set_partial_count ctx1 48"});
    EXPECT_TRUE(AutomateCalls().empty());
    // A new instance has no ROMs: it writes empty paths and keeps its emulators closed.
    TInstance fresh;
    const auto empty = fresh.Chunk();
    ASSERT_EQ(empty.size(), ChunkSize);
    // The two path fields lie one after the other, so a NUL at 0 and another at ChunkPathSize mean
    // that both paths are empty.
    EXPECT_EQ(empty[0], 0);
    EXPECT_EQ(empty[ChunkPathSize], 0);
    EXPECT_EQ(empty[ChunkBlankOffset], 0x20);
    EXPECT_EQ(fresh.Plugin->RomsLoaded, 0);
}

TEST(Plugin, OlderAndDamagedChunksKeepOrDefaultWhatTheyLack) {
    TInstance i;
    // Opposite values first, so that each default shows.
    std::vector<float> real = Defaults();
    // Every value here differs from the one expected after the shorter chunk is loaded. A
    // parameter left untouched by that load would therefore be noticed.
    real[ParamNiceAmpRamp] = 0, real[ParamMultithreaded] = 1, real[ParamNicePartialMixing] = 2,
    real[ParamNicePanning] = 1, real[ParamDualSynthMode] = 0, real[ParamReactToResets] = 0;
    real[ParamMaxPartials] = 40;
    ASSERT_EQ(i.SetChunk(ChunkBytes("", "", real, 1)), intptr_t(ChunkSize));
    ASSERT_TRUE(i.Plugin->Multithreading);

    // 579 bytes: parameters 13 to 18 are missing.
    std::vector<uint8_t> older = ChunkBytes("", "", Defaults(), 1);
    // The six parameters cut off take 4 bytes each, so the chunk shrinks from 603 to 579 bytes.
    // The return value is the size accepted.
    older.resize(ChunkSizeBeforeNiceOptions);
    EXPECT_EQ(i.SetChunk(older), 579);
    // These are not in every case the values of a new instance. Nice Partial Mixing and Nice
    // Panning start at "Auto", but a chunk that lacks them sets them to 0, which is "Off".
    const float expected[] = {1, 0, 0, 0, 1, 1};
    for (int32_t p = ParamNiceAmpRamp; p <= ParamReactToResets; ++p)
        EXPECT_FLOAT_EQ(i.Plugin->GetParameterValue(p), expected[p - ParamNiceAmpRamp]) << p;
    EXPECT_FALSE(i.Plugin->Multithreading);
    // Max. Partials is parameter 10 and still lies inside the 579 bytes, so 32 comes from the
    // chunk and replaces the 40 set before.
    EXPECT_FLOAT_EQ(i.Plugin->GetParameterValue(ParamMaxPartials), 32);

    // Invalid late values keep the old ones; "Auto" is valid where it exists.
    real = Defaults();
    // 100 is above the 64 partials allowed, 3 is no on/off value and 7 is no step of Nice Panning,
    // but 2 is "Auto" for Nice Partial Mixing. A bad value is skipped by itself and the good ones
    // in the same chunk still apply.
    real[ParamMaxPartials] = 100, real[ParamUseFloat] = 3, real[ParamNicePartialMixing] = 2,
    real[ParamNicePanning] = 7;
    i.SetChunk(ChunkBytes("", "", real, 1));
    EXPECT_FLOAT_EQ(i.Plugin->GetParameterValue(ParamMaxPartials), 32);
    // The check rounds half to even: 64.5 is 64, valid, and stored at the range's end.
    real[ParamMaxPartials] = 64.5f;
    i.SetChunk(ChunkBytes("", "", real, 1));
    EXPECT_FLOAT_EQ(i.Plugin->GetParameterValue(ParamMaxPartials), 64);
    EXPECT_FLOAT_EQ(i.Plugin->GetParameterValue(ParamUseFloat), 0);
    EXPECT_EQ(i.Host.Text(effGetParamDisplay, ParamNicePartialMixing), "Auto");
    // "Off" dates from the 579-byte chunk. The 7 was refused in both later loads, so the old value
    // stayed rather than the default "Auto".
    EXPECT_EQ(i.Host.Text(effGetParamDisplay, ParamNicePanning), "Off");
}

TEST(Plugin, SetChunkDoesNotTrustTheHostsBytes) {
    TempFolder folder;
    TInstance i;
    std::vector<float> real = Defaults();
    // 150 differs from the default 100, so a kept value can be told from one that was reset.
    real[ParamOutputGain] = 150;
    ASSERT_EQ(i.SetChunk(ChunkBytes("", "", real, 4)), intptr_t(ChunkSize));
    const std::vector<uint8_t> before = i.Chunk();

    // Too short to hold parameter 9: nothing changes.
    std::vector<uint8_t> shortChunk = ChunkBytes("/x", "/y", Defaults(), 2);
    // One byte less than the offset of parameter 9. The paths /x and /y and channel 2 would betray
    // a load that began before the size was checked.
    shortChunk.resize(ChunkLateParamsOffset - 1);
    EXPECT_EQ(i.SetChunk(shortChunk), 0);
    EXPECT_EQ(i.Host(effSetChunk, 0, 0, shortChunk.data()), 0);
    EXPECT_EQ(i.Chunk(), before);

    // Numbers that are none keep the old values; the others end at the range.
    real = Defaults();
    // An infinity counts as no number, just as NaN does: Transpose stays 0 instead of going to 12,
    // and Reverb Time stays 5 instead of falling to 0. The finite 1e30 is clamped to the level's
    // maximum of 7.
    real[ParamTranspose] = INFINITY, real[ParamOutputGain] = NAN, real[ParamReverbTime] = -INFINITY;
    real[ParamReset] = NAN, real[ParamReverbLevel] = 1e30f;
    i.SetChunk(ChunkBytes("", "", real, 4));
    EXPECT_FLOAT_EQ(i.Plugin->GetParameterValue(ParamOutputGain), 150);
    EXPECT_FLOAT_EQ(i.Plugin->GetParameterValue(ParamTranspose), 0);
    EXPECT_FLOAT_EQ(i.Plugin->GetParameterValue(ParamReverbTime), 5);
    EXPECT_FLOAT_EQ(i.Plugin->GetParameterValue(ParamReverbLevel), 7);

    // The test channel stays a channel.
    for (const auto& [stored, kept] : {std::pair{99, 15}, {-5, 0}, {0x7FFFFFFF, 15}, {15, 15}}) {
        i.SetChunk(ChunkBytes("", "", Defaults(), stored));
        EXPECT_EQ(i.Plugin->TestChannel, kept) << stored;
    }

    // A path field without its NUL is cut at 260 characters.
    std::vector<uint8_t> longPath = ChunkBytes("", "", Defaults(), 1);
    // This fills the whole field of 260 characters and its terminator. On the way back out, byte
    // 259 is still a letter and byte 260 is the NUL again.
    std::fill_n(longPath.begin(), ChunkPathSize, uint8_t('a'));
    i.SetChunk(longPath);
    EXPECT_EQ(i.Plugin->ControlRomPath, std::string(260, 'a'));
    EXPECT_EQ(i.Chunk()[259], 'a');
    EXPECT_EQ(i.Chunk()[260], 0);

    // A ROM path that names no regular file is never opened: a FIFO would block the host.
    const std::string fifo = folder.File("control.rom");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ClearStandInLog(StandIn);
    // Both paths exist, one as a FIFO and one as a directory, so testing for existence would not
    // be enough. The chunk is still accepted in full, and its path is kept although no ROM was
    // loaded.
    EXPECT_EQ(i.SetChunk(ChunkBytes(fifo, folder.Path.string(), Defaults(), 1)), intptr_t(ChunkSize));
    EXPECT_TRUE(LinesStarting(StandInLog(StandIn), "add_rom_file").empty());
    EXPECT_EQ(i.Plugin->ControlRomPath, fifo);
    EXPECT_EQ(i.Plugin->RomsLoaded, 0);
}

TEST(Plugin, SampleRatesPickTheAnalogModes) {
    TInstance i;
    ClearStandInLog(StandIn);
    // At 48000 Hz the analog mode is set directly, without asking the library for the best one,
    // and the emulator runs at the host's rate.
    i.Host(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    auto log = StandInLog(StandIn);
    EXPECT_EQ(LinesStarting(log, "set_analog_output_mode"),
              (std::vector<std::string>{"set_analog_output_mode ctx1 2", "set_analog_output_mode ctx2 2"}));
    EXPECT_TRUE(LinesStarting(log, "get_best_analog_output_mode").empty());
    EXPECT_EQ(i.Plugin->EmulatorRate, 48000);
    ClearStandInLog(StandIn);
    i.Host(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    log = StandInLog(StandIn);
    EXPECT_EQ(LinesStarting(log, "get_best_analog_output_mode"),
              std::vector<std::string>{"get_best_analog_output_mode 44100"});
    // The order matters here: the rate is first set to 0 and then to the host's value.
    EXPECT_EQ(LinesStarting(log, "set_stereo_output_samplerate ctx1"),
              (std::vector<std::string>{"set_stereo_output_samplerate ctx1 0",
                                        "set_stereo_output_samplerate ctx1 44100"}));
    // The ratio turns host frames into steps of a 32000 Hz clock: 441 frames at 44100 Hz are 320
    // steps.
    EXPECT_DOUBLE_EQ(i.Plugin->TimeRatio, 32000.0 / 44100.0);
    // A rate outside 8000 to 192000 Hz is ignored.
    ClearStandInLog(StandIn);
    i.Host(effSetSampleRate, 0, 0, nullptr, 500000.0f);
    EXPECT_TRUE(StandInLog(StandIn).empty());
    EXPECT_EQ(i.Plugin->getSampleRate(), 44100.0f);
}

TEST(Plugin, RendersUnderItsOwnFloatingPointControlWordAndGivesTheHostsBack) {
    TInstance i;
    const uint32_t host = CurrentSseControlWord();
    ASSERT_NE(host, RenderSseControlWord); // loading the plug-in changed nothing of the host's
    {
        // The scope loads the rendering control word when it is built and puts the previous one
        // back when the block ends, so it also restores on an early exit.
        TSseControlWordScope scope;
        EXPECT_EQ(CurrentSseControlWord(), RenderSseControlWord);
    }
    EXPECT_EQ(CurrentSseControlWord(), host);
    // The buffers start at 1.0, so silence has to be written and cannot be left over. No ROMs are
    // loaded, so the closed emulators have nothing to play. The null input is valid because the
    // plug-in has no inputs.
    std::vector<float> left(64, 1.0f), right(64, 1.0f);
    float* outputs[] = {left.data(), right.data()};
    i.Host.Effect->processReplacing(i.Host.Effect, nullptr, outputs, 64);
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(CurrentSseControlWord(), host);
}

} // namespace

namespace {

// Reads a stored chunk from the source tree, whose path is compiled in. A file that cannot be
// opened gives an empty vector, which then fails the checks on size or return value in the test.
std::vector<uint8_t> Regression(const std::string& name) {
    std::ifstream file(std::string(ORVANEL_SOURCE_DIR) + "/fuzz/regressions/plugin_chunk/" + name,
                       std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

TEST(Plugin, ChunksThatShowedFaultsAreHandled) {
    TInstance i;
    std::vector<float> real = Defaults();
    // These values differ from the defaults, so the comparison after the chunk without numbers can
    // tell "kept" from "reset".
    real[ParamTranspose] = 5, real[ParamOutputGain] = 150, real[ParamReset] = 1, real[ParamNiceAmpRamp] = 0;
    ASSERT_EQ(i.SetChunk(ChunkBytes("/old", "", real, 3)), intptr_t(ChunkSize));
    const std::vector<uint8_t> before = i.Chunk();

    const auto shortChunk = Regression("short-562.bin");
    ASSERT_EQ(shortChunk.size(), 562u);
    EXPECT_EQ(i.SetChunk(shortChunk), 0);
    EXPECT_EQ(i.Chunk(), before);

    // The chunk is accepted at its full size although four of its parameters are unusable. Those
    // four keep the values loaded before it.
    EXPECT_EQ(i.SetChunk(Regression("not-numbers.bin")), 603);
    for (int32_t p : {ParamTranspose, ParamOutputGain, ParamReset, ParamNiceAmpRamp})
        EXPECT_FLOAT_EQ(i.Plugin->GetParameterValue(p), real[p]) << p;

    EXPECT_EQ(i.SetChunk(Regression("channel-99.bin")), 603);
    EXPECT_EQ(i.Plugin->TestChannel, 15);

    EXPECT_EQ(i.SetChunk(Regression("path-without-nul.bin")), 603);
    EXPECT_EQ(i.Plugin->ControlRomPath, std::string(260, 'a'));
}

} // namespace
