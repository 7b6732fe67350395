// What the editor shows and asks: the idle refresh's view model, SysEx files sent into the
// emulators, and the ROM dialog's re-open, against the stand-in library.
#include "plugin/SysExFile.h"
#include "tests/plugin/PluginInstance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

inline void SetDisplay(mt32emu_context synth, const char* text, bool light = false, uint32_t parts = 0) {
    StandInHook<void (*)(mt32emu_context, const char*, bool, uint32_t)>("StandInSetDisplay")(synth, text,
                                                                                             light, parts);
}

// Each row changes a fresh open instance, one block is processed, and a single EditorIdle fills
// the view that the row then checks. Labels 0 to 8 of the view belong to Synth1, the eight parts
// and then rhythm; Synth2's begin at 9.
TEST(EditorIdle, TheViewFollowsTheEmulatorsAndTheParameters) {
    struct Case {
        const char* Name;
        std::function<void(APlugin&)> Set;
        // Receives the plug-in as well, because some refreshes also write back to it, such as the
        // active partial count or a corrected colour.
        std::function<void(const TEditorView&, APlugin&)> Check;
    };
    // Every byte holds four partials of two bits each, and a partial counts as active when its
    // bits are not zero. 0x55 holds four, and 0x01, 0x02 and 0x10 hold one each: 4 + 1 + 1 + 1 =
    // 7.
    const uint8_t sevenActive[16] = {0x55, 0x01, 0, 0, 0x02, 0, 0, 0x10};
    const Case cases[] = {
        {"defaults", [](APlugin&) {},
         [](const TEditorView& v, APlugin&) {
             EXPECT_EQ(v.Process, "VST: 32 bit - Roskel: 16 bit - Sample Rate: 44100 Hz ");
             EXPECT_EQ(v.Mode, "Mode: MT-32");
             EXPECT_EQ(v.Roms, "Loaded ROM: 2");
             EXPECT_EQ(v.RomsColour, 0xE0E0E0u);
             EXPECT_EQ(v.TransposeText, "Transpose: 0");
             EXPECT_EQ(v.Gain, 100);
             EXPECT_EQ(v.Light, LightOff);
             EXPECT_EQ(v.Voices, "Partials: 000/000 ");
         }},
        {"partials 7 of a peak of 32",
         [&sevenActive](APlugin& p) {
             SetPartialStates(p.Synth1, sevenActive);
             p.PeakPartials = 32;
         },
         [](const TEditorView& v, APlugin& p) {
             // The peak of 32 stays because 7 does not exceed it; both numbers are padded to three
             // digits.
             EXPECT_EQ(v.Voices, "Partials: 007/032 ");
             EXPECT_EQ(p.ActivePartials.load(), 7);
         }},
        {"one ROM", [](APlugin& p) { p.RomsLoaded = 1; },
         [](const TEditorView& v, APlugin&) {
             EXPECT_EQ(v.Roms, "Loaded ROM: 1");
             // One ROM of the two is not enough, so the label turns red as it does with none.
             EXPECT_EQ(v.RomsColour, RomsRed);
         }},
        {"equal colours", [](APlugin& p) { p.PanelColour = 0x123456, p.TextColour = 0x123456; },
         [](const TEditorView& v, APlugin& p) {
             // Text in the colour of its panel could not be read. The refresh falls back to light
             // grey on black and stores the grey in the plug-in too, so the correction lasts
             // beyond this view.
             EXPECT_EQ(v.TextColour, 0xE0E0E0u);
             EXPECT_EQ(v.PanelColour, 0u);
             EXPECT_EQ(p.TextColour.load(), 0xE0E0E0u);
         }},
        {"transpose and gain",
         [](APlugin& p) {
             p.SetParameterValue(ParamTranspose, -5, false), p.SetParameterValue(ParamOutputGain, 150, false);
         },
         [](const TEditorView& v, APlugin&) {
             // Negative values use the same offset as positive ones: 12 - 5 = 7.
             EXPECT_EQ(v.TransposePosition, 7);
             EXPECT_EQ(v.TransposeText, "Transpose: -5");
             EXPECT_EQ(v.Gain, 150);
         }},
        {"float renderer at 48000",
         [](APlugin& p) { p.SetParameterValue(ParamUseFloat, 1, true), p.setSampleRate(48000); },
         [](const TEditorView& v, APlugin&) {
             EXPECT_EQ(v.Process, "VST: 32 bit - Roskel: 32 bit - Sample Rate: 48000 Hz ");
         }},
        {"code 1 on the display, the light",
         [](APlugin& p) { SetDisplay(p.Synth1, "\x01 2 3 4 5 R \x01vol:100", true, 0x101); },
         [](const TEditorView& v, APlugin&) {
             // The leading code 1 becomes 7F for the view, while the one before the volume stays
             // as it is.
             EXPECT_EQ(v.Lcd, "\x7F 2 3 4 5 R \x01vol:100");
             EXPECT_EQ(v.Light, LightOn);
             // The mask 0x101 has bits 0 and 8 set: the first part and rhythm get the dot, and the
             // part between them a blank.
             EXPECT_EQ(v.Channels[0].Mark, "\u2022");
             EXPECT_EQ(v.Channels[1].Mark, " ");
             EXPECT_EQ(v.Channels[8].Mark, "\u2022");
         }},
        {"Synth2's part display",
         [](APlugin& p) {
             // Both emulators hold a text, and Synth2's is the one to be shown. It has 19
             // characters and arrives padded to 20.
             SetDisplay(p.Synth1, "1 2 3 4 5 R |vol:100"), SetDisplay(p.Synth2, "1|2345678|Synth 2  ");
         },
         [](const TEditorView& v, APlugin&) { EXPECT_EQ(v.Lcd, "1|2345678|Synth 2   "); }},
        {"dual MT-32", [](APlugin& p) { SetPatchName(p.Synth2, 0, "Slap Bass 1"); },
         [](const TEditorView& v, APlugin&) {
             // In MT-32 mode Synth1 begins at channel 2, so channel 1 falls to Synth2's first
             // label. A one-digit number places the label at 15, a two-digit one at 9.
             EXPECT_EQ(v.Channels[9].Caption, "1. Slap Bass 1");
             EXPECT_EQ(v.Channels[9].Left, 15);
             EXPECT_TRUE(v.Channels[8].Green);
             EXPECT_FALSE(v.Channels[9].Green);
         }},
        {"GM", [](APlugin& p) { p.ResetGMMode(1), SetPatchName(p.Synth2, 0, "Vibraphone"); },
         [](const TEditorView& v, APlugin&) {
             EXPECT_EQ(v.Mode, "Mode: GM");
             // After a GM reset Synth1 takes channels 1 to 8, so the same label of Synth2 now
             // stands for channel 9.
             EXPECT_EQ(v.Channels[9].Caption, "9. Vibraphone");
         }},
        {"GS with rhythm channel 11",
         [](APlugin& p) {
             p.ResetGMMode(2);
             // The channel counts from 0, so 11 is MIDI channel 12. It is set after the reset into
             // GS, the mode in which this row needs it.
             p.SetRhythmChannel(11);
             // Part 8 is Synth2's rhythm part. Its name, and its bit 0x100 in the next call, must
             // appear on label 11, which shows channel 12 here; label 10 next to it stays an
             // ordinary part.
             SetPatchName(p.Synth2, 8, "Rhythm Set");
             SetDisplay(p.Synth2, "1 2 3 4 5 R |vol:100", false, 0x100);
         },
         [](const TEditorView& v, APlugin& p) {
             ASSERT_EQ(p.RhythmChannel.load(), 11);
             EXPECT_EQ(v.Channels[11].Caption, "12. Rhythm Set");
             EXPECT_TRUE(v.Channels[11].Green);
             EXPECT_TRUE(v.Channels[11].Enabled);
             EXPECT_EQ(v.Channels[11].Mark, "\u2022");
             EXPECT_EQ(v.Channels[11].Left, 9);
             EXPECT_FALSE(v.Channels[10].Green);
         }},
    };
    for (const Case& c : cases) {
        // The rows share one loop, so the trace puts the row's name into a failure message.
        SCOPED_TRACE(c.Name);
        TOpenInstance i;
        c.Set(*i.Plugin);
        // Lets the changes pass through one round of processing before the view is read.
        i.Block();
        TEditorView view;
        ASSERT_TRUE(i.Plugin->EditorIdle(view));
        c.Check(view, *i.Plugin);
    }
}

TEST(EditorIdle, AClosedPairWithoutRomsShowsNoRomsInRed) {
    TInstance i; // no ROMs: the pair exists, closed
    // EditorIdle still returns true here: a pair that is not open has a view of its own to show.
    TEditorView view;
    EXPECT_TRUE(i.Plugin->EditorIdle(view));
    EXPECT_EQ(view.Roms, "Loaded ROM: 0");
    EXPECT_EQ(view.RomsColour, RomsRed);
}

TEST(EditorIdle, AClosedPairShowsThePartsChannelsOfItsStoredMode) {
    // Synth1's parts 1, 8 and rhythm; Synth2's labels of MIDI channels 9 and 11.
    struct TCase {
        const char* What;
        float Reset, Dual;
        std::vector<std::string> Captions;
        bool Synth2Enabled;
    };
    // Channel 10 stays with Synth1's rhythm part in all three rows, so Synth2's second label jumps
    // to 11 in the dual ones. Alone, Synth2's labels are disabled and count from 2 like Synth1's.
    const TCase cases[] = {
        {"MT-32, dual", 0, 1, {"2. no ROM", "9. no ROM", "10. no ROM", "1. no ROM", "11. no ROM"}, true},
        {"GM, dual", 1, 1, {"1. no ROM", "8. no ROM", "10. no ROM", "9. no ROM", "11. no ROM"}, true},
        {"MT-32 alone", 0, 0, {"2. no ROM", "9. no ROM", "10. no ROM", "2. no ROM", "3. no ROM"}, false},
    };
    for (const TCase& c : cases) {
        TInstance i;
        // Without ROMs there is no emulator to ask, so the captions have to come from these two
        // stored parameters.
        i.Plugin->SetParameterValue(ParamReset, c.Reset, false);
        i.Plugin->SetParameterValue(ParamDualSynthMode, c.Dual, false);
        TEditorView view;
        ASSERT_TRUE(i.Plugin->EditorIdle(view));
        std::vector<std::string> captions;
        // Labels 0 and 7 are Synth1's first and eighth parts, 8 its rhythm part, and 9 and 10
        // Synth2's first two.
        for (int label : {0, 7, 8, 9, 10}) captions.push_back(view.Channels[label].Caption);
        EXPECT_EQ(captions, c.Captions) << c.What;
        EXPECT_TRUE(view.Channels[0].Enabled) << c.What;
        EXPECT_EQ(view.Channels[9].Enabled, c.Synth2Enabled) << c.What;
        EXPECT_EQ(view.Mode, c.Reset > 0 ? "Mode: GM" : "Mode: MT-32") << c.What;
    }
}

// Runs the walk and keeps just the size of each piece, in the order in which they are handed out.
std::vector<size_t> Pieces(const std::vector<uint8_t>& bytes) {
    std::vector<size_t> sizes;
    WalkSysEx(bytes.data(), bytes.size(), [&](const uint8_t*, size_t n) { sizes.push_back(n); });
    return sizes;
}

TEST(SysExFile, TheWalkCutsBeforeF0AtTheLimitAndAtTheEnd) {
    std::vector<uint8_t> long600(600, 0x11);
    // The bytes between F0 and F7 hold neither mark, so the cuts come from the size limit alone:
    // 256 + 256 + 88 = 600.
    long600.front() = 0xF0, long600.back() = 0xF7;
    EXPECT_EQ(Pieces(long600), (std::vector<size_t>{256, 256, 88}));
    // The second F0 starts a new piece, which leaves 3 bytes before it and 4 from it on.
    EXPECT_EQ(Pieces({0xF0, 1, 0xF7, 0xF0, 2, 3, 0xF7}), (std::vector<size_t>{3, 4}));
    EXPECT_EQ(Pieces({0xF0, 0x41}), (std::vector<size_t>{2})); // no F7: the end ends it
    // Empty input hands out nothing, not a piece of size 0.
    EXPECT_EQ(Pieces({}), (std::vector<size_t>{}));
}

// Builds a message of exactly size bytes. Dt1(20) is the 8 bytes of header and address, ten of
// 0x40, then 0x30 and F7. The size has to be at least 10, or the resize would cut into the header.
std::vector<uint8_t> Dt1(size_t size) {
    std::vector<uint8_t> m{0xF0, 0x41, 0x10, 0x16, 0x12, 0x03, 0x00, 0x00}; // a part's patch
    m.resize(size - 2, 0x40);
    m.push_back(0x30);
    m.push_back(0xF7);
    return m;
}

TEST(SysExFile, AGmOnIsActedOnAndOnlyTheRestReachesTheEmulators) {
    TOpenInstance i;
    std::vector<uint8_t> file{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const std::vector<uint8_t> dt1 = Dt1(20);
    // The file is now 26 bytes: a GM On of 6 and a part message of 20, two lengths that can be
    // told apart in the log.
    file.insert(file.end(), dt1.begin(), dt1.end());
    // Any value above 0 serves, so that the clearing can be seen.
    i.Plugin->PeakPartials = 9;
    ASSERT_FALSE(i.Plugin->GmModeRecognised());
    ClearStandInLog(StandIn);
    i.Plugin->SendSysEx(file.data(), file.size());
    i.Block();
    EXPECT_TRUE(i.Plugin->GmModeRecognised());
    EXPECT_EQ(i.Plugin->PeakPartials.load(), 0);
    // The set-up stream of the reset first, then the 20 bytes into each; the GM On itself never.
    std::vector<std::string> parsed;
    // A logged line consists of the call, the emulator and the length, parted by blanks. The loop
    // keeps the last two, so that a message can be found by its receiver and its size.
    for (const std::string& line : LinesStarting(StandInLog(StandIn), "parse_stream ctx")) {
        std::istringstream words(line);
        std::string call, ctx;
        unsigned length = 0;
        words >> call >> ctx >> length;
        parsed.push_back(ctx + " " + std::to_string(length));
    }
    const std::string one = Ctx(i.Plugin->Synth1), two = Ctx(i.Plugin->Synth2);
    // Stops the test before end() - 2 could point in front of a shorter list.
    ASSERT_GE(parsed.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(parsed.end() - 2, parsed.end()),
              (std::vector<std::string>{one + " 20", two + " 20"}));
    EXPECT_EQ(std::count(parsed.begin(), parsed.end(), one + " 6"), 0);
    // Exactly one piece of 20 bytes for Synth1 also shows that the message was not sent again
    // around the reset.
    EXPECT_EQ(std::count(parsed.begin(), parsed.end(), one + " 20"), 1);
}

TEST(SysExFile, WithoutReactToResetsAGmOnOnlyClearsThePeak) {
    std::vector<uint8_t> file{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const std::vector<uint8_t> dt1 = Dt1(20);
    file.insert(file.end(), dt1.begin(), dt1.end());
    TOpenInstance off;
    off.Plugin->PeakPartials = 9;
    // Switched off after opening and before the log is emptied, so the lines counted below belong
    // to the file.
    off.Plugin->SetParameterValue(ParamReactToResets, 0, true);
    ClearStandInLog(StandIn);
    off.Plugin->SendSysEx(file.data(), file.size());
    EXPECT_FALSE(off.Plugin->GmModeRecognised());
    EXPECT_EQ(off.Plugin->PeakPartials.load(), 0);
    // Two lines are the part message, once for each emulator. A reset would add its set-up stream,
    // and a forwarded GM On two more lines.
    EXPECT_EQ(LinesStarting(StandInLog(StandIn), "parse_stream").size(), 2u);
}

TEST(SysExFile, TheGsRhythmPartMessageMovesTheRhythmChannel) {
    TOpenInstance i;
    const std::vector<uint8_t> gsReset{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    i.Plugin->SendSysEx(gsReset.data(), gsReset.size());
    // Asserted first because the message that follows belongs to the GS mode. No block is
    // processed in this test, so SendSysEx itself must set these values.
    ASSERT_EQ(i.Plugin->GMSubMode.load(), 2);
    // In the address 40 1B 15 the B names part 12, and the 01 after it makes that part a rhythm
    // part. Counted from 0, the channel is 11.
    std::vector<uint8_t> part12{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1B, 0x15, 0x01, 0x0F, 0xF7};
    i.Plugin->SendSysEx(part12.data(), part12.size());
    EXPECT_EQ(i.Plugin->RhythmChannel.load(), 11);
    // Index 8 is the value behind the three address bytes; 0 takes the rhythm role away from the
    // part again, and the channel goes to 0.
    part12[8] = 0;
    i.Plugin->SendSysEx(part12.data(), part12.size());
    EXPECT_EQ(i.Plugin->RhythmChannel.load(), 0);
}

TEST(SysExFile, OnlySyxFilesUpToOneMebibyteAreRead) {
    TempFolder folder;
    std::string bytes;
    // The extension is compared without regard to case, and an empty result means success.
    EXPECT_EQ(ReadSysExFile(folder.Write("Song.SYX", std::string("\xF0\x7E\xF7", 3)), bytes), "");
    EXPECT_EQ(bytes.size(), 3u);
    EXPECT_EQ(ReadSysExFile(folder.Write("song.mid", std::string("MThd")), bytes),
              "Only SysEx (*.syx) files are supported!");
    // One byte above the limit is the smallest size that must be refused.
    EXPECT_EQ(ReadSysExFile(folder.Write("big.syx", std::string(SysExFileLimit + 1, '\x11')), bytes),
              "SysEx files above 1 MiB are not supported!");
    // The 3 bytes read first are gone, so a caller cannot send an earlier file's content after a
    // refusal.
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(ReadSysExFile((folder.Path / "gone.syx").string(), bytes), "The SysEx file could not be read!");
    // A file whose last piece ends at its last byte: the walk once looked one byte beyond it.
    EXPECT_EQ(
        ReadSysExFile(std::string(ORVANEL_SOURCE_DIR) + "/fuzz/regressions/plugin_syx/ends-without-f7.syx",
                      bytes),
        "");
    const std::vector<uint8_t> file(bytes.begin(), bytes.end());
    EXPECT_EQ(Pieces(file), (std::vector<size_t>{5}));
}

// The calls of the re-open that the order is about.
std::vector<std::string> ReopenCalls() {
    std::vector<std::string> calls;
    // A line counts if it begins with one of the prefixes. A file path is cut off together with
    // the blank before it, so "add_rom_file ctx /tmp/a.rom" becomes "add_rom_file ctx"; a line
    // without a slash is kept whole, since npos is then the length.
    for (const std::string& line : StandInLog(StandIn))
        for (const char* prefix : {"close_synth", "set_stereo_output_samplerate", "set_analog_output_mode",
                                   "get_best_analog_output_mode", "add_rom_file", "open_synth",
                                   "set_reverb_overridden", "set_output_gain", "set_partial_count"})
            if (line.rfind(prefix, 0) == 0)
                calls.push_back(line.substr(0, line.find('/') - (line.find('/') != std::string::npos)));
    return calls;
}

struct TRomFiles {
    TempFolder Folder;
    std::string Control =
        Folder.Write("ctrl.rom", std::string("STANDIN-ROM control ctrl_mt32_1_07 MT-32 Control v1.07\n"));
    std::string Pcm = Folder.Write("pcm.ROM", std::string("STANDIN-ROM pcm pcm_mt32 MT-32 PCM\n"));
    std::string OtherPcm =
        Folder.Write("cm.bin", std::string("STANDIN-ROM pcm pcm_cm32l CM-32L/LAPC-I PCM\n"));
    std::string SecondControl =
        Folder.Write("ctrl2.rom", std::string("STANDIN-ROM control ctrl_cm32l_1_00 CM-32L Control\n"));
};

TEST(RomSetup, TheDialogReopensThePairInOrderAndResetsItInTheEditorsMode) {
    TOpenInstance i;
    TRomFiles roms;
    // At 48000 the pair is expected to use analogue mode 2 with an output rate of 0, which leaves
    // the library at that mode's own rate. At 44100 the calls differ.
    i.Plugin->setSampleRate(48000);
    TRomSetup setup = i.Plugin->RomSetupFromParameters();
    setup.ControlRom = roms.Control, setup.PcmRom = roms.Pcm, setup.Partials = 48, setup.ReverbMode = 2;
    setup.ReverbTime = 6;
    ClearStandInLog(StandIn);
    HostCalls.clear();
    std::string overlay;
    // The true stands for GM as the editor's choice, while the instance itself began in MT-32
    // mode.
    EXPECT_EQ(i.Plugin->ApplyRomSetup(setup, true, overlay), "");
    // Every value the dialog sets, applied or only kept, is told to the host as it is stored; the
    // editor's mode too, which the reset keeps as parameter 9 (here GM on an MT-32 instance).
    for (int32_t index : {ParamMidiDelayMode, ParamDacInputMode, ParamReverbMode, ParamReverbTime,
                          ParamReverbLevel, ParamReset, ParamMaxPartials, ParamUseFloat, ParamDoubleVolume,
                          ParamNiceAmpRamp, ParamMultithreaded}) {
        // Opt carries the value that was reported. It has to equal what getParameter now returns,
        // so a report made with an outdated value fails here.
        const auto calls = AutomateCalls();
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const THostCall& c) {
            return c.Index == index && c.Opt == i.Plugin->getParameter(index);
        })) << index;
    }
    const std::string one = Ctx(i.Plugin->Synth1), two = Ctx(i.Plugin->Synth2);
    // Both emulators are closed before either is changed, and every step is done for the pair
    // before the next begins. Rates, ROMs and the partial count come before open_synth, reverb and
    // gain after it.
    const std::vector<std::string> expected{"close_synth " + one,
                                            "close_synth " + two,
                                            "set_stereo_output_samplerate " + one + " 0",
                                            "set_stereo_output_samplerate " + two + " 0",
                                            "set_analog_output_mode " + one + " 2",
                                            "set_analog_output_mode " + two + " 2",
                                            "add_rom_file " + one,
                                            "add_rom_file " + one,
                                            "add_rom_file " + two,
                                            "add_rom_file " + two,
                                            "set_partial_count " + one + " 48",
                                            "set_partial_count " + two + " 48",
                                            "open_synth " + one + " 0",
                                            "open_synth " + two + " 0",
                                            "set_reverb_overridden " + one + " 1",
                                            "set_reverb_overridden " + two + " 1",
                                            "set_output_gain " + one + " 1",
                                            "set_output_gain " + two + " 1"};
    // The reverb level's own write turns the override off and on around it: its lines are left out.
    std::vector<std::string> calls = ReopenCalls();
    // Keeps the first two override lines, one for each emulator, and drops the later ones. The
    // counter lives outside the predicate and is captured by reference, so it survives any copy
    // that the algorithm makes of the predicate.
    int overrides = 0;
    std::erase_if(calls, [&overrides](const std::string& line) {
        return line.rfind("set_reverb_overridden", 0) == 0 && ++overrides > 2;
    });
    // Compares the beginning of the list alone, as the reset that follows may add calls. The
    // smaller of the two sizes keeps the end iterator inside a list that turned out too short.
    EXPECT_EQ(
        std::vector<std::string>(calls.begin(), calls.begin() + std::min(calls.size(), expected.size())),
        expected);
    EXPECT_EQ(i.Plugin->RomsLoaded.load(), 2);
    EXPECT_EQ(overlay, "MT-32 Control v1.07 - MT-32 PCM");
    EXPECT_EQ(i.Plugin->ControlRomPath, roms.Control);
    EXPECT_EQ(i.Plugin->GetParameterValue(ParamMaxPartials), 48);
    EXPECT_EQ(i.Plugin->GetParameterValue(ParamReverbMode), 2);
    EXPECT_EQ(i.Plugin->GMSubMode.load(), 1); // the editor's "GM"
    // The sub-mode is set as soon as the call returns; the recognised GM mode is checked after a
    // block.
    i.Block();
    EXPECT_TRUE(i.Plugin->GmModeRecognised());
    EXPECT_TRUE(i.Plugin->PcmIsMt32);
}

TEST(RomSetup, RatesRomCountsAndTheMt32PcmFollowTheDialog) {
    TOpenInstance i;
    TRomFiles roms;
    std::string overlay;
    TRomSetup setup = i.Plugin->RomSetupFromParameters();
    // 44100: the library's best mode, and the output rate set to the host's.
    setup.ControlRom = roms.Control, setup.PcmRom = roms.OtherPcm;
    ClearStandInLog(StandIn);
    ASSERT_EQ(i.Plugin->ApplyRomSetup(setup, false, overlay), "");
    const auto log = StandInLog(StandIn);
    // Asked once, although there are two emulators to set.
    EXPECT_EQ(LinesStarting(log, "get_best_analog_output_mode").size(), 1u);
    EXPECT_EQ(LinesStarting(log, "set_stereo_output_samplerate " + Ctx(i.Plugin->Synth2) + " 44100").size(),
              1u);
    EXPECT_FALSE(i.Plugin->PcmIsMt32); // assigned: the SFX set is free again
    EXPECT_EQ(i.Plugin->RomsLoaded.load(), 2);
    // The PCM path naming a second control ROM counts once.
    setup.PcmRom = roms.SecondControl;
    ASSERT_EQ(i.Plugin->ApplyRomSetup(setup, false, overlay), "");
    // Both paths load, but as ROMs of the same kind, and the call still reports success.
    EXPECT_EQ(i.Plugin->RomsLoaded.load(), 1);
}

TEST(RomSetup, ADacModeOfOneShowsAsHighQualityAndBecomesZero) {
    std::vector<float> real = Defaults();
    real[ParamDacInputMode] = 1;
    TOpenInstance i(real);
    const TRomSetup setup = i.Plugin->RomSetupFromParameters();
    EXPECT_EQ(setup.DacItem, 0);
    // Items and modes do not match by number: modes 0, 2 and 3 are items 0, 1 and 2. Mode 1 has no
    // item of its own and is shown as item 0, which is written back as mode 0 even if the user
    // changes nothing.
    EXPECT_EQ((std::vector<int32_t>{DacItemOfMode(0), DacItemOfMode(2), DacItemOfMode(3)}),
              (std::vector<int32_t>{0, 1, 2}));
    std::string overlay;
    ASSERT_EQ(i.Plugin->ApplyRomSetup(setup, false, overlay), "");
    EXPECT_EQ(i.Plugin->GetParameterValue(ParamDacInputMode), 0);
}

TEST(RomSetup, PathsTheChunkCannotHoldAreRefusedAndNothingChanges) {
    TOpenInstance i;
    TRomSetup setup = i.Plugin->RomSetupFromParameters();
    const std::string before = i.Plugin->ControlRomPath;
    // One slash and 260 letters make 261 bytes, one more than is accepted.
    setup.PcmRom = "/" + std::string(260, 'p');
    ClearStandInLog(StandIn);
    std::string overlay;
    EXPECT_EQ(i.Plugin->ApplyRomSetup(setup, false, overlay),
              "ROM file paths longer than 260 bytes are not supported!");
    // The paths are checked before the first call into the library. A refusal after close_synth
    // would leave the user with a silent pair.
    EXPECT_TRUE(StandInLog(StandIn).empty());
    EXPECT_EQ(i.Plugin->ControlRomPath, before);
    EXPECT_TRUE(mt32emu_is_open(i.Plugin->Synth1));
}

TEST(RomSetup, TheOverlayNamesThePcmRomByItsIdWhenTheDescriptionsAreTooLong) {
    struct Case {
        const char *Control, *Pcm, *PcmId, *Expected;
    };
    // These strings must outlive the table, which holds pointers to their characters.
    const std::string c30(30, 'c'), p21(21, 'p'), p22(22, 'p');
    const Case cases[] = {
        {"MT-32 Control v1.07", "MT-32 PCM", "pcm_mt32", "MT-32 Control v1.07 - MT-32 PCM"},
        {c30.c_str(), p21.c_str(), "pcm_mt32", nullptr}, // 54 characters: kept
        {c30.c_str(), p22.c_str(), "pcm_cm32l", nullptr},
        {nullptr, nullptr, nullptr, "No Control ROM - No PCM ROM"},
    };
    for (const Case& c : cases) {
        // The braces set every pointer to null, as in the last row, where both descriptions are
        // absent and fixed texts take their place.
        mt32emu_rom_info info{};
        info.control_rom_description = c.Control, info.pcm_rom_description = c.Pcm, info.pcm_rom_id = c.PcmId;
        // With 22 letters the text would be 30 + 3 + 22 = 55 characters, one too many. The PCM
        // description then gives way to the ROM's id in capitals, followed by the word ROM.
        const std::string text = RomOverlayText(info);
        if (c.Expected != nullptr)
            EXPECT_EQ(text, c.Expected);
        else if (std::string(c.Pcm).size() == 21)
            EXPECT_EQ(text, c30 + " - " + p21);
        else
            EXPECT_EQ(text, c30 + " - PCM_CM32L ROM");
    }
    // Just the name is judged: upper or lower case does not matter, .bin is accepted beside .rom,
    // and no file needs to exist.
    EXPECT_TRUE(IsRomFileName("/x/Control.ROM"));
    EXPECT_TRUE(IsRomFileName("pcm.bin"));
    EXPECT_FALSE(IsRomFileName("pcm.syx"));
}

} // namespace
