// The emulator pair's modes and resets, checked against the stand-in's log and memory.
#include "plugin/GmSysEx.h"
#include "tests/plugin/PluginInstance.h"

#include <gtest/gtest.h>

using namespace vst2;

namespace {

std::string HexOf(const uint8_t* bytes, size_t length) {
    std::string text;
    // Room for a space, two hex digits and the terminating zero.
    char byte[4];
    // The limit of 64 bytes has to match the log's own cut, because the drum set test compares a
    // complete log line with the dump of a longer stream.
    for (size_t i = 0; i < length && i < 64; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", bytes[i]);
        text += byte;
    }
    return text;
}
// Takes the length from the array's type, so the SysEx constants can be passed without a size.
template <size_t N> std::string HexOf(const uint8_t (&bytes)[N]) {
    return HexOf(bytes, N);
}
std::vector<uint8_t> Memory(mt32emu_context synth, uint32_t address, uint32_t length) {
    std::vector<uint8_t> out(length);
    mt32emu_read_memory(synth, address, length, out.data());
    return out;
}
// The lines of the log that name one of the calls.
std::vector<std::string> Calls(const std::vector<std::string>& log,
                               std::initializer_list<const char*> names) {
    // Different calls stay in the order they were made relative to each other, which a separate
    // search for each name would lose. The space after the name keeps "play_msg" from matching a
    // longer name.
    std::vector<std::string> out;
    for (const std::string& line : log)
        for (const char* name : names)
            if (line.rfind(std::string(name) + " ", 0) == 0) out.push_back(line);
    return out;
}

TEST(Modes, EachRateReopensThePairInOrderAndResetsTheMode) {
    struct TCase {
        float Rate;
        int Mode;
        bool Best;
    };
    // The first element names the type, and the type of the list is deduced from it. 44100 is the
    // one rate here for which the library is asked for its best mode.
    for (const TCase& c : {TCase{32000, 1, false}, {48000, 2, false}, {96000, 3, false}, {44100, 2, true}}) {
        TOpenInstance i;
        const std::string s1 = Ctx(i.Plugin->Synth1), s2 = Ctx(i.Plugin->Synth2), m = std::to_string(c.Mode);
        i.Host(effSetSampleRate, 0, 0, nullptr, c.Rate);
        // The lists below hold only the calls caused by the rate change, so TOpenInstance has to
        // hand over an empty log.
        const auto log = StandInLog(StandIn);
        // Both emulators are closed before either is opened, and each gets its mode before its
        // open_synth, because the library applies the analogue mode on opening.
        EXPECT_EQ(
            Calls(log, {"close_synth", "set_analog_output_mode", "open_synth"}),
            (std::vector<std::string>{"close_synth " + s1, "close_synth " + s2,
                                      "set_analog_output_mode " + s1 + " " + m, "open_synth " + s1 + " 0",
                                      "set_analog_output_mode " + s2 + " " + m, "open_synth " + s2 + " 0"}))
            << c.Rate;
        EXPECT_EQ(LinesStarting(log, "get_best_analog_output_mode").size(), c.Best ? 1u : 0u);
        EXPECT_EQ(i.Plugin->EmulatorRate, int32_t(c.Rate));
        // Then the MT-32 reset of both, Synth2's dual map, and the silent note through the router
        // (channel 2 is Synth1's).
        const std::string reset = HexOf(Mt32ResetSysEx);
        // Synth2's channel map has to follow its reset, which would otherwise undo it. In 004092
        // the velocity is 0, so note 40 hex makes no sound.
        EXPECT_EQ(Calls(log, {"flush_midi_queue", "play_sysex", "play_msg"}),
                  (std::vector<std::string>{"flush_midi_queue " + s1, "play_sysex " + s1 + " " + reset,
                                            "flush_midi_queue " + s2, "play_sysex " + s2 + " " + reset,
                                            "play_sysex " + s2 + " " + HexOf(AssignSynth2ChannelsMT32SysEx),
                                            "play_msg " + s1 + " 004092"}));
        EXPECT_TRUE(i.Plugin->DualActive);
    }
}

TEST(Modes, AGmResetPlaysTheSetUpWhichIsThenRecognised) {
    TOpenInstance i;
    const std::string s1 = Ctx(i.Plugin->Synth1), s2 = Ctx(i.Plugin->Synth2);
    EXPECT_FALSE(i.Plugin->GmModeRecognised());
    // Cleared so that the later check shows the reset itself raising it.
    i.Plugin->MidiProgramsChanged = false;
    i.Plugin->ResetGMMode(2);
    auto log = StandInLog(StandIn);
    const auto streams = LinesStarting(log, "parse_stream ");
    ASSERT_EQ(streams.size(), 2u);
    // Cutting at the first F0 leaves the call, the context and the length, so the dump is not
    // compared.
    EXPECT_EQ(streams[0].substr(0, streams[0].find(" F0")), "parse_stream " + s1 + " 27211");
    EXPECT_EQ(streams[1].substr(0, streams[1].find(" F0")), "parse_stream " + s2 + " 27211");
    EXPECT_EQ(LinesStarting(log, "play_sysex " + s2).back(),
              "play_sysex " + s2 + " " + HexOf(AssignSynth2ChannelsGMSysEx));
    EXPECT_FALSE(i.Plugin->GmModeRecognised()) << "played at the next render";
    i.Block();
    EXPECT_TRUE(i.Plugin->GmModeRecognised());
    // 4000D hex is address 10 00 0D packed at 7 bits per byte. The nine bytes are the channels of
    // parts 1 to 8 and of the rhythm part, counted from 0, with 16 for off. Synth2 thus plays
    // channels 9 and 11 to 16 and no rhythm.
    EXPECT_EQ(Memory(i.Plugin->Synth2, 0x4000D, 9),
              (std::vector<uint8_t>{8, 10, 11, 12, 13, 14, 15, 16, 16}));
    EXPECT_EQ(i.Plugin->GMSubMode, 2);
    EXPECT_TRUE(i.Plugin->MidiProgramsChanged);
    EXPECT_EQ(i.Host.Text(effGetParamDisplay, ParamReset), "GM");
    EXPECT_TRUE(AutomateCalls().empty());
    // "Auto" nice options are on in General MIDI and off for the MT-32, Delay "Auto" 0 and 1.
    auto lastOf = [](const std::vector<std::string>& log, const std::string& prefix) {
        const auto lines = LinesStarting(log, prefix);
        return lines.empty() ? std::string() : lines.back();
    };
    EXPECT_EQ(lastOf(log, "set_nice_partial_mixing_enabled " + s2),
              "set_nice_partial_mixing_enabled " + s2 + " 1");
    EXPECT_EQ(lastOf(log, "set_nice_panning_enabled " + s1), "set_nice_panning_enabled " + s1 + " 1");
    ClearStandInLog(StandIn);
    i.Plugin->ResetMT32Mode();
    log = StandInLog(StandIn);
    EXPECT_EQ(lastOf(log, "set_nice_partial_mixing_enabled " + s1),
              "set_nice_partial_mixing_enabled " + s1 + " 0");
    EXPECT_EQ(lastOf(log, "set_nice_panning_enabled " + s2), "set_nice_panning_enabled " + s2 + " 0");
    i.Block();
    EXPECT_FALSE(i.Plugin->GmModeRecognised());
    // Only the first part differs from the GM map: it is on channel 1 instead of 9.
    EXPECT_EQ(Memory(i.Plugin->Synth2, 0x4000D, 9),
              (std::vector<uint8_t>{0, 10, 11, 12, 13, 14, 15, 16, 16}));
    EXPECT_EQ(i.Host.Text(effGetParamDisplay, ParamReset), "MT-32");
    // Without dual mode Synth2 keeps its own map and gets no channel message.
    std::vector<float> real = Defaults();
    real[ParamDualSynthMode] = 0;
    TOpenInstance single(real);
    single.Plugin->ResetGMMode(1);
    EXPECT_FALSE(single.Plugin->DualActive);
    // F0 41 10 16 12 10 begins a write to the system area, which holds the channel map. Without
    // dual mode none may go to Synth2.
    EXPECT_TRUE(
        LinesStarting(StandInLog(StandIn), "play_sysex " + Ctx(single.Plugin->Synth2) + " F0 41 10 16 12 10")
            .empty());
}

TEST(Modes, TheRhythmChannelMovesOnlyThroughItsGates) {
    struct TCase {
        int32_t Channel;
        bool Plays;
    };
    // Accepted are the channels of Synth2's map, 8 and 10 to 15 counted from 0, and 0 for none. Of
    // the refused ones, 9 is the standard rhythm channel, 5 is not in the map and 16 is no channel
    // at all.
    const std::vector<TCase> cases = {{0, true},  {8, true},  {9, false}, {5, false}, {10, true}, {11, true},
                                      {12, true}, {13, true}, {14, true}, {15, true}, {16, false}};
    TOpenInstance i;
    const std::string s2 = Ctx(i.Plugin->Synth2);
    i.Plugin->ResetGMMode(3);
    for (const TCase& c : cases) {
        ClearStandInLog(StandIn);
        // 99 is no valid channel, so finding it afterwards shows that a refused call changed
        // nothing.
        i.Plugin->RhythmChannel = 99;
        i.Plugin->SetRhythmChannel(c.Channel);
        const auto played = LinesStarting(StandInLog(StandIn), "play_sysex " + s2);
        EXPECT_EQ(played.size(), c.Plays ? 1u : 0u) << c.Channel;
        EXPECT_EQ(i.Plugin->RhythmChannel, c.Plays ? c.Channel : 99) << c.Channel;
    }
    // The message moves Synth2's rhythm part and switches off the part that was on the channel.
    i.Plugin->SetRhythmChannel(11);
    i.Block();
    // The part that was on 11, the third, is now off (16), and the rhythm part, the ninth, is on
    // 11. The rows above moved the rhythm part to other channels, yet those parts are on again, so
    // a move must start from the full map.
    EXPECT_EQ(Memory(i.Plugin->Synth2, 0x4000D, 9),
              (std::vector<uint8_t>{8, 10, 16, 12, 13, 14, 15, 16, 11}));
    // The gates: GS, XG, GM2 only; dual mode; React to GM/GS Resets on.
    i.Plugin->ResetGMMode(1);
    i.Plugin->SetRhythmChannel(12);
    EXPECT_EQ(i.Plugin->RhythmChannel, 0);
    i.Plugin->ResetGMMode(4);
    i.SetParam(ParamReactToResets, 0);
    i.Plugin->SetRhythmChannel(12);
    EXPECT_EQ(i.Plugin->RhythmChannel, 0);
    // Turning the parameter on again is enough; the move needs no further mode reset.
    i.SetParam(ParamReactToResets, 1);
    i.Plugin->SetRhythmChannel(12);
    EXPECT_EQ(i.Plugin->RhythmChannel, 12);
}

TEST(Modes, DrumSetsPlayTheirStreamAndSfxNeedsItsRom) {
    struct TCase {
        bool Orchestra, Sfx, PcmIsMt32;
        const TSysExResource* Played;
        bool OrchestraSelected, SfxSelected;
    };
    // The third row asks for SFX while PcmIsMt32 is set and gets the standard set with neither
    // flag on. The rows share one instance, so each call also has to clear the flag the previous
    // one left.
    const std::vector<TCase> cases = {{true, false, false, &DrumSetOrchestra, true, false},
                                      {false, true, false, &DrumSetSfx, false, true},
                                      {false, true, true, &DrumSetStandard, false, false},
                                      {false, false, false, &DrumSetStandard, false, false}};
    TOpenInstance i;
    for (const TCase& c : cases) {
        i.Plugin->PcmIsMt32 = c.PcmIsMt32;
        ClearStandInLog(StandIn);
        i.Plugin->SelectDrumSet(i.Plugin->Synth1, c.Orchestra, c.Sfx);
        EXPECT_EQ(LinesStarting(StandInLog(StandIn), "parse_stream "),
                  std::vector<std::string>{"parse_stream " + Ctx(i.Plugin->Synth1) + " 360 " +
                                           HexOf(c.Played->Data, c.Played->Size)});
        EXPECT_EQ(i.Plugin->OrchestraSelected, c.OrchestraSelected);
        EXPECT_EQ(i.Plugin->SfxSelected, c.SfxSelected);
    }
}

TEST(Modes, TheDisplayTextGrowsByNewMessagesUpToItsLimit) {
    TOpenInstance i;
    mt32emu_context s1 = i.Plugin->Synth1;
    Fire(s1, "lcd", "Starting up");
    EXPECT_EQ(i.Plugin->LcdText(), "Starting up    ");
    Fire(s1, "lcd", " Starting up ");
    EXPECT_EQ(i.Plugin->LcdText(), "Starting up    ") << "the same text trimmed adds nothing";
    Fire(s1, "lcd", "Second");
    // The new message, two spaces, the previous text and two more spaces: 6 + 2 + 15 + 2 = 25
    // characters. With no previous text the same rule gives the four trailing spaces seen above.
    EXPECT_EQ(i.Plugin->LcdText(), "Second  Starting up      ");
    Fire(s1, "lcd", "A much longer message of thirty");
    // Joined, this would be 31 + 2 + 25 + 2 = 60 characters, over the limit, so the old text is
    // dropped and no spaces are added.
    EXPECT_EQ(i.Plugin->LcdText(), "A much longer message of thirty") << "52 characters at most";
    Fire(s1, "control");
    // A ROM error is joined even past 52 characters: 27 + 2 + 31 + 2 = 62.
    EXPECT_EQ(i.Plugin->LcdText(), "Control ROM Error/Mismatch!  A much longer message of thirty  ");
    // A pending clear throws the old text away when the next message arrives, so the PCM error is
    // laid out like a first message.
    i.Plugin->LcdClearPending = true;
    Fire(s1, "pcm");
    EXPECT_EQ(i.Plugin->LcdText(), "PCM ROM Error/Mismatch!    ");
    // A message of fewer than two characters makes every later one stand alone.
    Fire(s1, "lcd", "x");
    Fire(s1, "lcd", "Next");
    EXPECT_EQ(i.Plugin->LcdText(), "Next");
    // Synth2 reports nothing of its display.
    Fire(i.Plugin->Synth2, "lcd", "From two");
    EXPECT_EQ(i.Plugin->LcdText(), "Next");
}

TEST(Modes, TheRenderThreadStartsWithMultithreadingAndByTheEmulatorsWord) {
    TOpenInstance i;
    // An emulator's reset report can start the thread, but only while multithreading is on.
    Fire(i.Plugin->Synth1, "reset");
    EXPECT_FALSE(i.Plugin->RenderThreadRunning()) << "multithreading is off";
    i.SetParam(ParamMultithreaded, 1);
    EXPECT_TRUE(i.Plugin->RenderThreadRunning());
    i.SetParam(ParamMultithreaded, 0);
    EXPECT_FALSE(i.Plugin->RenderThreadRunning());
    // Written to the field directly, because SetParam would start the thread itself and here
    // Synth2's report has to do it.
    i.Plugin->Multithreading = true;
    Fire(i.Plugin->Synth2, "reconfig");
    EXPECT_TRUE(i.Plugin->RenderThreadRunning());
    Fire(i.Plugin->Synth1, "reset");
    EXPECT_TRUE(i.Plugin->RenderThreadRunning()) << "still one thread";
}

} // namespace

namespace {

TEST(Modes, TheHostsResetParameterSwitchesBothEmulators) {
    TOpenInstance i;
    // Cleared first, so that the check below shows the parameter change setting it.
    i.Plugin->EditorReloadPending = false;
    i.SetParam(ParamReset, 1.0f);
    EXPECT_EQ(i.Plugin->GMSubMode, 1);
    EXPECT_TRUE(i.Plugin->EditorReloadPending) << "the editor's reset mode follows";
    i.Block();
    EXPECT_TRUE(i.Plugin->GmModeRecognised());
    EXPECT_EQ(Memory(i.Plugin->Synth2, 0x4000D, 9),
              (std::vector<uint8_t>{8, 10, 11, 12, 13, 14, 15, 16, 16}));
    EXPECT_TRUE(AutomateCalls().empty()) << "the host's own change is not told back";
    // Any value that rounds below 1 is the MT-32.
    i.SetParam(ParamReset, 0.4f);
    EXPECT_EQ(i.Plugin->GMSubMode, 0);
    // The emulators' memory still shows GM until this block plays the reset.
    i.Block();
    EXPECT_FALSE(i.Plugin->GmModeRecognised());
    EXPECT_EQ(Memory(i.Plugin->Synth2, 0x4000D, 9),
              (std::vector<uint8_t>{0, 10, 11, 12, 13, 14, 15, 16, 16}));
    EXPECT_EQ(i.Host.Text(effGetParamDisplay, ParamReset), "MT-32");
}

} // namespace
