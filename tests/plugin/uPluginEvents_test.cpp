// The host's events through processEvents, checked against the stand-in's log.
#include "plugin/GmSysEx.h"
#include "tests/plugin/PluginInstance.h"

#include <gtest/gtest.h>

using namespace vst2;

namespace {

// Short messages the emulators got, as "ctx<n> message time" with the message in hex.
std::vector<std::string> Played(const std::vector<std::string>& log) {
    // The space at the end of the prefix is cut off with it, so what remains begins with the
    // context. The lines keep the order of the calls, which the tests compare.
    std::vector<std::string> out;
    for (const std::string& line : LinesStarting(log, "play_short_message_at "))
        out.push_back(line.substr(std::string("play_short_message_at ").size()));
    return out;
}
// Only the timed call counts here. Drum sets and set-ups go through the untimed "parse_stream",
// whose lines this prefix does not match, so an empty result means that no SysEx from the host was
// passed on.
std::vector<std::string> Streams(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const std::string& line : LinesStarting(log, "parse_stream_at "))
        out.push_back(line.substr(std::string("parse_stream_at ").size()));
    return out;
}

// Channel 2 is Synth1's alone, hence a single line. Messages are packed with the status in the low
// byte: 0x91, 60 (3C) and 100 (64) read 643C91. The 441 frames come to 320 emulator samples on top
// of the 1000 already rendered.
TEST(Events, TimesFollowTheEmulatorClock) {
    TOpenInstance i; // 44100 Hz
    std::vector<float> left, right;
    i.Render(left, right, 1000);
    ClearStandInLog(StandIn);
    auto on = Midi(0x91, 60, 100, 441);
    EXPECT_EQ(i.Send({Ev(on)}), 1);
    // 1000 + round(441 x 32000 / 44100)
    EXPECT_EQ(Played(StandInLog(StandIn)), std::vector<std::string>{Ctx(i.Plugin->Synth1) + " 643C91 1320"});
}

// Each row opens its own pair and sends one message. Synth1 gets it in every row; Synth2 gets a
// copy only on a channel in its own map, such as 1 and 16 for the MT-32 or 9 in GM.
TEST(Events, ChannelMessagesAreAdjustedAndRoutedToThePair) {
    struct TCase {
        const char* What;
        float Transpose;
        bool Gm;
        std::vector<uint8_t> In;      // status, d1, d2
        std::vector<std::string> Out; // "1 message" or "2 message"
    };
    // Worked values: 126 + 3 = 129 is held at 127 (7F), 5 - 12 is held at 0, and 60 + 2 = 62 (3E).
    // The turned pan is 127 - 20 = 107 (6B).
    const std::vector<TCase> cases = {
        {"transposed, limited to 127", 3, false, {0x90, 126, 100}, {"1 647F90", "2 647F90"}},
        {"channel 10 never", 3, false, {0x99, 36, 100}, {"1 642499"}},
        {"note off too, to Synth1 only on its channel", -12, false, {0x81, 5, 0}, {"1 000081"}},
        {"not below 0", -12, false, {0x92, 5, 9}, {"1 090092"}},
        {"untouched without transposition", 0, false, {0x9F, 60, 1}, {"1 013C9F", "2 013C9F"}},
        {"GM with no rhythm channel: channel 1 is transposed", 2, true, {0x90, 60, 1}, {"1 013E90"}},
        {"GM: channel 9 goes to Synth2", 0, true, {0x98, 60, 1}, {"1 013C98", "2 013C98"}},
        {"pan turned in GM with Reverse Stereo Auto", 0, true, {0xB0, 10, 20}, {"1 6B0AB0"}},
        {"pan kept for the MT-32", 0, false, {0xB1, 10, 20}, {"1 140AB1"}},
    };
    for (const TCase& c : cases) {
        std::vector<float> real = Defaults();
        real[ParamTranspose] = c.Transpose;
        real[ParamReset] = c.Gm ? 1.0f : 0.0f;
        TOpenInstance i(real);
        // The emulators play the set-up only when a block is rendered, so without this one the GM
        // rows would not yet be recognised as GM.
        i.Block();
        ASSERT_EQ(i.Plugin->GmModeRecognised(), c.Gm);
        auto e = Midi(c.In[0], c.In[1], c.In[2]);
        i.Send({Ev(e)});
        // The event has no frame offset, so its time is the emulator's clock as it stands. Sending
        // renders nothing, so the count read afterwards is still that time.
        const std::string now = std::to_string(mt32emu_get_internal_rendered_sample_count(i.Plugin->Synth1));
        std::vector<std::string> expected;
        // The first character picks the emulator and the text from the third on is the message, so
        // "2 647F90" becomes Synth2's context, 647F90 and the time.
        for (const std::string& out : c.Out)
            expected.push_back(Ctx(out[0] == '1' ? i.Plugin->Synth1 : i.Plugin->Synth2) + " " +
                               out.substr(2) + " " + now);
        EXPECT_EQ(Played(StandInLog(StandIn)), expected) << c.What;
    }
}

TEST(Events, ProgramChangesPickDrumSetsAndBringBackTheBendRange) {
    std::vector<float> real = Defaults();
    real[ParamReset] = 1;
    TOpenInstance i(real);
    i.Block();
    ClearStandInLog(StandIn);
    const std::string s1 = Ctx(i.Plugin->Synth1), s2 = Ctx(i.Plugin->Synth2);
    // Event times from the emulators' clock after the block.
    auto at = [base = mt32emu_get_internal_rendered_sample_count(i.Plugin->Synth1)](uint32_t t) {
        return " " + std::to_string(base + t);
    };
    // Program 49 on channel 10: the orchestra set, and the change itself is played.
    auto drums = Midi(0xC9, 48);
    i.Send({Ev(drums)});
    auto log = StandInLog(StandIn);
    // The drum set goes through the untimed call and the program change through the timed one, so
    // the two are looked up separately.
    ASSERT_EQ(LinesStarting(log, "parse_stream ").size(), 1u);
    // With 0 as the last position to try, rfind matches only at the beginning of the line. The
    // dump that follows is left out of the comparison.
    EXPECT_EQ(LinesStarting(log, "parse_stream ")[0].rfind("parse_stream " + s1 + " 360", 0), 0u);
    EXPECT_TRUE(i.Plugin->OrchestraSelected);
    EXPECT_EQ(Played(log), std::vector<std::string>{s1 + " 0030C9" + at(0)});

    // RPN 0 with data 12 on channel 2, then a program change: the range goes again at +1 and +2.
    ClearStandInLog(StandIn);
    // The program change lies 10 frames after the other three: 10 x 32000 / 44100 is 7.26, so 7,
    // and the repeated controllers take the next two samples. Only the RPN's low byte and the data
    // entry are repeated, not the high byte.
    auto lsb = Midi(0xB1, 100, 0), msb = Midi(0xB1, 101, 0), data = Midi(0xB1, 6, 12),
         program = Midi(0xC1, 5, 0, 10);
    i.Send({Ev(lsb), Ev(msb), Ev(data), Ev(program)});
    // 10 frames at 44100 Hz are 7 at 32000 Hz.
    EXPECT_EQ(
        Played(StandInLog(StandIn)),
        (std::vector<std::string>{s1 + " 0064B1" + at(0), s1 + " 0065B1" + at(0), s1 + " 0C06B1" + at(0),
                                  s1 + " 0005C1" + at(7), s1 + " 0064B1" + at(8), s1 + " 0C06B1" + at(9)}));
    // An NRPN ends the selection; the range stays known, but data entry no longer changes it.
    ClearStandInLog(StandIn);
    // The first message selects RPN 0 anew and the NRPN cancels that, so the 40 does not become
    // the range. What follows the program change must still carry 12 (0C).
    auto nrpn = Midi(0xB1, 99, 1), other = Midi(0xB1, 6, 40), again = Midi(0xC1, 6);
    i.Send({Ev(lsb), Ev(nrpn), Ev(other), Ev(again)});
    EXPECT_EQ(Played(StandInLog(StandIn)).back(), s1 + " 0C06B1" + at(2));
    // On a channel of Synth2 (9, 0-based 8) the range goes to Synth2.
    ClearStandInLog(StandIn);
    // Controller 100 alone selects the bend range here; no controller 101 is sent on this channel.
    auto lsb9 = Midi(0xB8, 100, 0), data9 = Midi(0xB8, 6, 7), program9 = Midi(0xC8, 1);
    i.Send({Ev(lsb9), Ev(data9), Ev(program9)});
    EXPECT_EQ(Played(StandInLog(StandIn)).back(), s2 + " 0706B8" + at(2));
}

// The whole length has to fit: GM On with an extra 00 before F7 counts as unknown, is played by
// both emulators and leaves mode and peak alone.
TEST(Events, RecognisedSysExActsAtItsExactLengthOnly) {
    struct TCase {
        const char* What;
        std::vector<uint8_t> Bytes;
        bool React;
        // As the rows show, 0 is the MT-32, 1 GM, 2 GS, 3 XG and 4 GM2.
        uint8_t SubMode; // after, starting from GS with dual mode
        // Whether the message is passed on to be played. In dual mode it then goes to both
        // emulators, so two streams are expected, otherwise none.
        bool Played;
        bool Reset = true; // the peak starts anew, whether or not the plug-in follows the reset
    };
    const std::vector<TCase> cases = {
        {"GM On", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, true, 1, false},
        {"GM On, React off: neither acted on nor played",
         {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
         false,
         2,
         false},
        {"GM On, one byte longer", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0x00, 0xF7}, true, 2, true, false},
        {"GM2 On", {0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7}, true, 4, false},
        {"GS Reset", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, true, 2, false},
        {"GS System Mode Set",
         {0xF0, 0x41, 0x10, 0x42, 0x12, 0x00, 0x00, 0x7F, 0x00, 0x01, 0xF7},
         true,
         2,
         false},
        {"XG On", {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, true, 3, false},
        {"GM Off", {0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7}, true, 0, false},
        {"MT-32 reset: played", {0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x01, 0xF7}, true, 0, true},
        {"colour",
         {0xF0, 0x66, 0x7F, 0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0x00, 0xF7},
         true,
         2,
         false,
         false},
        {"some other", {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x01, 0xF7}, true, 2, true, false},
    };
    for (const TCase& c : cases) {
        std::vector<float> real = Defaults();
        real[ParamReset] = 1;
        real[ParamReactToResets] = c.React ? 1.0f : 0.0f;
        TOpenInstance i(real);
        i.Plugin->ResetGMMode(2);
        // A marker: 0 afterwards means that the peak was restarted, 9 that it was left alone. The
        // GS rows end in the sub-mode they began with, so there the peak and the missing streams
        // tell that the message was recognised.
        i.Plugin->PeakPartials = 9;
        ClearStandInLog(StandIn);
        // c.Bytes is const and the event refers to its dump through sysexDump, so it gets a
        // writable copy that lives until Send has returned.
        std::vector<uint8_t> bytes = c.Bytes;
        auto e = SysEx(bytes);
        i.Send({Ev(e)});
        const auto log = StandInLog(StandIn);
        EXPECT_EQ(i.Plugin->GMSubMode, c.SubMode) << c.What;
        EXPECT_EQ(Streams(log).size(), c.Played ? 2u : 0u) << c.What;
        EXPECT_EQ(i.Plugin->PeakPartials.load(), c.Reset ? 0 : 9) << c.What;
    }
    // The colour message's values, low byte first.
    TOpenInstance i;
    // 11 22 33 gives the text colour 0x332211 and 44 55 66 the panel colour 0x665544. The 00 after
    // each group adds nothing to the value.
    std::vector<uint8_t> colour = {0xF0, 0x66, 0x7F, 0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0x00, 0xF7};
    auto e = SysEx(colour);
    i.Send({Ev(e)});
    EXPECT_EQ(i.Plugin->TextColour, 0x332211u);
    EXPECT_EQ(i.Plugin->PanelColour, 0x665544u);
}

TEST(Events, TheGsRhythmPartMessageMovesTheRhythmChannelInGmOnly) {
    // Block 1B (part 12, 0-based 11) used for rhythm, then not.
    std::vector<uint8_t> on = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1B, 0x15, 0x01, 0x0F, 0xF7};
    // The byte before F7 is the Roland checksum, which brings address and data up to a multiple of
    // 80 hex: 40 + 1B + 15 + 00 is 70, so 10. With 01 as data it is 0F. A change to the block or
    // the value needs a new checksum.
    std::vector<uint8_t> off = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1B, 0x15, 0x00, 0x10, 0xF7};
    std::vector<float> real = Defaults();
    real[ParamReset] = 1;
    TOpenInstance gm(real);
    // Opening with ParamReset at 1 gives plain GM, which refuses a second rhythm channel; GS
    // accepts one.
    gm.Plugin->ResetGMMode(2);
    ClearStandInLog(StandIn);
    auto e = SysEx(on);
    gm.Send({Ev(e)});
    EXPECT_EQ(gm.Plugin->RhythmChannel, 11);
    auto e2 = SysEx(off);
    gm.Send({Ev(e2)});
    // 0 stands for no second rhythm channel.
    EXPECT_EQ(gm.Plugin->RhythmChannel, 0);
    EXPECT_TRUE(Streams(StandInLog(StandIn)).empty()) << "never played";
    // In MT-32 mode the message is dropped.
    TOpenInstance mt32;
    auto e3 = SysEx(on);
    mt32.Send({Ev(e3)});
    EXPECT_EQ(mt32.Plugin->RhythmChannel, 0);
    EXPECT_TRUE(Streams(StandInLog(StandIn)).empty());
}

TEST(Events, AWriteToTheResetAreaEndsDualRoutingUntilTheNextModeReset) {
    TOpenInstance i;
    const std::string s2 = Ctx(i.Plugin->Synth2);
    auto before = Midi(0x90, 60, 1);
    std::vector<uint8_t> reset = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x00, 0x00, 0x00, 0x01, 0xF7};
    auto write = SysEx(reset);
    auto after = Midi(0x90, 62, 1);
    // All three share one time, so their order in the list decides. The first note is copied to
    // Synth2, then the write switches dual routing off at once, and the second note goes to Synth1
    // only.
    i.Send({Ev(before), Ev(write), Ev(after)});
    auto played = Played(StandInLog(StandIn));
    EXPECT_EQ(std::count_if(played.begin(), played.end(), [&](const auto& p) { return p.rfind(s2, 0) == 0; }),
              1);
    EXPECT_FALSE(i.Plugin->DualActive);
    i.Plugin->ResetMT32Mode();
    ClearStandInLog(StandIn);
    i.Send({Ev(after)});
    EXPECT_EQ(Played(StandInLog(StandIn)).size(), 2u);
}

TEST(Events, BypassDropsOnlyNotesAndSilencesEveryChannelOnce) {
    TOpenInstance i;
    EXPECT_EQ(i.Host(effSetBypass, 0, 1), 1);
    // Controller 78 hex (120) with value 0 is All Sound Off. It goes untimed to one emulator per
    // channel, hence 16 lines.
    const auto silence = LinesStarting(StandInLog(StandIn), "play_msg ");
    ASSERT_EQ(silence.size(), 16u);
    EXPECT_EQ(silence[0], "play_msg " + Ctx(i.Plugin->Synth2) + " 0078B0") << "channel 1 is Synth2's";
    EXPECT_EQ(silence[1], "play_msg " + Ctx(i.Plugin->Synth1) + " 0078B1");
    ClearStandInLog(StandIn);
    auto on = Midi(0x91, 60, 100), off = Midi(0x81, 60, 0), cc = Midi(0xB1, 7, 100), pc = Midi(0xC1, 3);
    i.Send({Ev(on), Ev(cc), Ev(off), Ev(pc)});
    const std::string s1 = Ctx(i.Plugin->Synth1);
    // Note-on and note-off are both dropped, while the controller and the program change still
    // arrive, so volume and sound are up to date when bypass ends.
    EXPECT_EQ(Played(StandInLog(StandIn)), (std::vector<std::string>{s1 + " 6407B1 0", s1 + " 0003C1 0"}));
    i.Host(effSetBypass, 0, 0);
    ClearStandInLog(StandIn);
    i.Send({Ev(on)});
    EXPECT_EQ(Played(StandInLog(StandIn)).size(), 1u);
}

// The host's other thread switches bypass on while a list is handled: the list keeps the bypass it
// began with, so none of its notes is left sounding without its note-off.
TEST(Events, BypassSwitchedDuringAListLeavesNoNoteSounding) {
    TOpenInstance i;
    SetSignal(i.Plugin->Synth1, 0.25f, 0.25f);
    // The hook runs as a message is queued, so bypass comes on between the note-on and the
    // note-off without a second thread. If Bypass were read afresh for each event, the note-off
    // would be dropped.
    OnQueued([](void* plugin) { static_cast<APlugin*>(plugin)->Bypass = true; }, i.Plugin);
    auto on = Midi(0x91, 60, 100), off = Midi(0x81, 60, 0);
    i.Send({Ev(on), Ev(off)});
    // The hook is not tied to an instance and holds a pointer to this plug-in, so it is taken out
    // before the instance goes away.
    OnQueued(nullptr, nullptr);
    std::vector<float> left, right;
    i.Render(left, right, 64);
    // The constant signal alone is expected; a note left on would show on top of it. The 1e-24
    // offset vanishes when the sum is rounded to float.
    EXPECT_EQ(left, std::vector<float>(64, float(0.25 + 1e-24)));
}

TEST(Events, BrokenHostEventsAreSkipped) {
    TOpenInstance i;
    std::vector<uint8_t> bytes = {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x01, 0xF7};
    auto noData = SysEx(bytes);
    noData.sysexDump = nullptr;
    auto negative = SysEx(bytes);
    negative.dumpBytes = -5;
    auto huge = SysEx(bytes);
    // The buffer holds only 9 bytes, so this event must be refused by its length before the dump
    // is read.
    huge.dumpBytes = 0x7FFFFFFF;
    auto unknown = Midi(0x90, 60, 1);
    unknown.type = 99;
    auto fourth = Midi(0x90, 60, 1, 0, 0x55);
    // The good event comes last, after a null entry, so it is reached only if the broken ones are
    // skipped and do not end the list.
    i.Send({Ev(noData), Ev(negative), Ev(huge), Ev(unknown), nullptr, Ev(fourth)});
    const auto log = StandInLog(StandIn);
    EXPECT_TRUE(Streams(log).empty());
    EXPECT_EQ(Played(log), (std::vector<std::string>{Ctx(i.Plugin->Synth1) + " 013C90 0",
                                                     Ctx(i.Plugin->Synth2) + " 013C90 0"}))
        << "the fourth byte masked off";
    // Closed emulators answer 0 and take nothing; so does a missing list.
    TInstance closed;
    EXPECT_EQ(closed.Host(effProcessEvents, 0, 0, nullptr), 0);
    // VstEvents ends in an array meant to be longer than declared; the struct's own size has room
    // for the one pointer used here.
    std::vector<uint8_t> block(sizeof(VstEvents));
    auto* list = reinterpret_cast<VstEvents*>(block.data());
    list->numEvents = 1;
    list->events[0] = Ev(fourth);
    ClearStandInLog(StandIn);
    EXPECT_EQ(closed.Host(effProcessEvents, 0, 0, list), 0);
    EXPECT_TRUE(Played(StandInLog(StandIn)).empty());
}

} // namespace

namespace {

TEST(Events, AResetGovernsTheRestOfItsListBeforeTheEmulatorsHavePlayedIt) {
    // The library plays SysEx at its next render, so its memory still shows the old set-up: the
    // drum set, the pan and the second emulator's channels must follow the reset's own.
    struct TCase {
        const char* What;
        // The mode before the reset; Gm below is the mode it leads to.
        bool FromGm;
        std::vector<uint8_t> Reset;
        bool Gm;
    };
    const std::vector<TCase> cases = {
        {"GM System On", false, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, true},
        {"XG System On", false, {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, true},
        {"GM System Off", true, {0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7}, false},
        {"MT-32 reset", true, {0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x01, 0xF7}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<float> real = Defaults();
        real[ParamReset] = c.FromGm ? 1.0f : 0.0f;
        TOpenInstance i(real);
        i.Block();
        ASSERT_EQ(i.Plugin->GmModeRecognised(), c.FromGm);
        ClearStandInLog(StandIn);
        const std::string s1 = Ctx(i.Plugin->Synth1), s2 = Ctx(i.Plugin->Synth2);
        std::vector<uint8_t> bytes = c.Reset;
        auto reset = SysEx(bytes);
        // Each message tests something that differs by mode: in GM program 48 picks a drum set,
        // pan 20 is turned to 107 (6B), and the note on channel 9 is copied to Synth2.
        auto drums = Midi(0xC9, 48), pan = Midi(0xB0, 10, 20), note = Midi(0x98, 60, 1);
        i.Send({Ev(reset), Ev(drums), Ev(pan), Ev(note)});
        EXPECT_EQ(i.Plugin->GmModeRecognised(), c.FromGm) << "nothing played before the render";
        const auto log = StandInLog(StandIn);
        EXPECT_EQ(LinesStarting(log, "parse_stream " + s1 + " 360 ").size(), c.Gm ? 1u : 0u) << "drum set";
        const auto played = Played(log);
        const std::string now =
            " " + std::to_string(mt32emu_get_internal_rendered_sample_count(i.Plugin->Synth1));
        EXPECT_EQ(std::count(played.begin(), played.end(), s1 + (c.Gm ? " 6B0AB0" : " 140AB0") + now), 1)
            << "pan turned in GM only";
        // Channel 9 is the second emulator's in GM and the first's on the MT-32.
        EXPECT_EQ(std::count(played.begin(), played.end(), s2 + " 013C98" + now), c.Gm ? 1 : 0);
        i.Block();
        EXPECT_EQ(i.Plugin->GmModeRecognised(), c.Gm);
        if (c.Gm) {
            // The orchestra set is what the rhythm part has after the block (set-up area 03 01 10).
            std::vector<uint8_t> rhythm(256);
            // Roland addresses carry 7 bits per byte, while this call takes them packed: 03 01 10
            // is 3 x 16384 + 128 + 16.
            mt32emu_read_memory(i.Plugin->Synth1, 3 << 14 | 1 << 7 | 0x10, 256, rhythm.data());
            // Eight bytes of header come first, F0 41 10 16 12 and the address, so bytes 8 to 263
            // are the 256 data bytes.
            EXPECT_EQ(rhythm, std::vector<uint8_t>(DrumSetOrchestra.Data + 8, DrumSetOrchestra.Data + 264));
            EXPECT_NE(rhythm, std::vector<uint8_t>(DrumSetStandard.Data + 8, DrumSetStandard.Data + 264));
        }
    }
}

} // namespace
