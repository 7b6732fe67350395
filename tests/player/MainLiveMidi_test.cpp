// Live MIDI through the form: the input's short messages and SysEx on the loopback keyboard, the
// feedback guard on a virtual clock, and network datagrams handed to the form.
#include <gtest/gtest.h>

#include "core/MidiinTidyThread.h"
#include "dialogs/SysExCapture.h"
#include "dialogs/TXTForm.h"
#include "platform/windows/MMTimer.h"
#include "tests/player/LiveMidiForm.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The filler stays below 0x80, so the bytes between F0 and F7 are valid data bytes. n must be at
// least 2: front() needs a byte, and with n = 1 the F7 would overwrite the F0.
Bytes SysEx(size_t n, uint8_t fill = 0x11) {
    Bytes b(n, fill);
    b.front() = 0xF0;
    b.back() = 0xF7;
    return b;
}

TEST_F(TLiveMidiTest, InputMessagesArePlayedCountedAndPostedToTheDisplay) {
    TOrvanelfmMain& form = Make();
    TDisplayRecorder display;
    Display = &display.Receiver;
    Feed({0x91, 60, 100});
    Feed({0x91, 60, 0}); // a note-off as velocity 0: posted as 0x80, the count goes down again
    Feed({0xB1, 121, 0});
    Feed({0xE1, 0x00, 0x50});
    Feed({0xC1, 5});
    Feed({0xF8});
    EXPECT_EQ(Sent(), (std::vector<Bytes>{
                          {0x91, 60, 100}, {0x91, 60, 0}, {0xB1, 121, 0}, {0xE1, 0, 0x50}, {0xC1, 5}}))
        << "the realtime clock reaches MIDI ports only through the port's own rule";
    // All six messages are counted although five were sent: the clock F8 raises the count without
    // reaching the output.
    EXPECT_EQ(form.LiveMidiState().MidiInCount, 6);
    // Channels is zero-based, so the low nibble 1 of status 0x91 selects index 1, MIDI channel 2.
    const TChannelState& ch2 = form.Engine.Orvanel1.Channels[1];
    EXPECT_EQ(ch2.SoundingNotes[60], 0);
    // The bend's second data byte holds the upper seven bits: 0x50 << 7 is 10240, and the lower
    // byte adds 0.
    EXPECT_EQ(ch2.PitchBend, 0x50 << 7);
    EXPECT_EQ(ch2.Program, 5);
    EXPECT_EQ(ch2.RequestedProgram, 5);
    std::vector<std::pair<WPARAM, LPARAM>> posted;
    for (const TMessage& m : display.Take())
        if (m.Msg == WM_MIDI_EVENT) posted.emplace_back(m.WParam, m.LParam);
    // WParam packs the first data byte low and the second above it, so 60 and 100 give 60 + 25600
    // = 25660. LParam is 0xFF00 plus the status. The bend's first byte is 0, which leaves just
    // 0x50 << 8.
    EXPECT_EQ(posted, (std::vector<std::pair<WPARAM, LPARAM>>{{60 | 100 << 8, 0xFF91},
                                                              {60, 0xFF81},
                                                              {121, 0xFFB1},
                                                              {0x50 << 8, 0xFFE1},
                                                              {5, 0xFFC1},
                                                              {0, 0xFFF8}}));
}

TEST_F(TLiveMidiTest, ChannelOverrideAndTheStripsRulesOnInput) {
    TOrvanelfmMain& form = Make();
    TDisplayRecorder display;
    Display = &display.Receiver;
    // The override counts channels from zero: 2 turns status 0x98 into 0x92, with the message type
    // in the high nibble untouched.
    form.Engine.Min1.SetChannelOverride(2);
    Feed({0x98, 64, 90});
    Feed({0xFA});
    EXPECT_EQ(Sent().front(), (Bytes{0x92, 64, 90}));
    std::vector<TMessage> posted;
    std::vector<TRemoteCommandTap::TCommand> commands;
    for (const TMessage& m : display.Take()) {
        if (m.Msg == WM_MIDI_EVENT) posted.push_back(m);
        if (m.Msg == WM_REMOTE_COMMAND) commands.emplace_back(m.WParam, m.LParam);
    }
    // Stops the test here if too few messages were posted, because the next lines index posted[0]
    // and posted[1].
    ASSERT_GE(posted.size(), 2u);
    EXPECT_EQ(posted[0].LParam, 0xFF92);
    EXPECT_EQ(posted[1].LParam, 0xFFFA); // system messages keep their status
    // The start message FA also arrives as a remote command with both parameters 0, and the note
    // before it produces none.
    EXPECT_EQ(commands, (std::vector<TRemoteCommandTap::TCommand>{{0, 0}}));
    form.Engine.Min1.SetChannelOverride(-1);
    Display = nullptr;

    // "Apply Controls to Midi In" off: a muted channel's note is played anyway.
    form.Engine.Orvanel1.Channels[3].Mute = true;
    // Clearing the loopback before a Feed makes Sent() show that one message alone; the same step
    // precedes the later checks.
    Loopback->Clear();
    Feed({0x93, 60, 100});
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x93, 60, 100}}));

    form.ui->ControlsMidiIn1->setChecked(true);
    struct TCase {
        const char* What;
        Bytes In;
        std::vector<Bytes> Out;
    } cases[] = {
        {"muted, dropped", {0x93, 61, 100}, {}},
        {"transposed +12", {0x90, 60, 100}, {{0x90, 72, 100}}},
        {"beyond 127 after transposing", {0x90, 120, 100}, {}},
        {"forced pitch bend", {0xE0, 0, 0x40}, {}},
        {"a note beside the forced bend", {0x90, 10, 1}, {{0x90, 22, 1}}},
        {"forced modulation keeps 121 back", {0xB0, 121, 0}, {}},
    };
    // These settings hold for the whole table, together with the mute left on channel index 3.
    // Notes move up 12: 60 becomes 72 and 10 becomes 22, while 120 would become 132 and is
    // dropped. Override 128 holds back pitch bend. Override 1 is modulation, which controller 121
    // would reset, so 121 is held back too.
    form.Engine.Orvanel1.Transpose = 12;
    form.Engine.Orvanel1.KeyMapChannels = 0xFFFF;
    form.Engine.Orvanel1.Channels[0].ManualOverride[128] = true;
    form.Engine.Orvanel1.Channels[0].ManualOverride[1] = true;
    for (const TCase& c : cases) {
        Loopback->Clear();
        Feed(c.In);
        EXPECT_EQ(Sent(), c.Out) << c.What;
    }
    // The lower limit: 5 - 12 = -7 is no valid note, so it is dropped instead of wrapping or being
    // clamped to 0.
    form.Engine.Orvanel1.Transpose = -12;
    Loopback->Clear();
    Feed({0x90, 5, 100});
    EXPECT_TRUE(Sent().empty()) << "note 5 down an octave";
    // Attenuated instead of dropped: 100 x 0.4, rounded.
    form.Engine.Orvanel1.Transpose = 0;
    // Channel index 3 is still muted and the controls option is still on. Velocity 101 x 0.4 =
    // 40.4, sent as 40.
    MuteAttenuate = true;
    Loopback->Clear();
    Feed({0x93, 60, 101});
    MuteAttenuate = false;
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x93, 60, 40}}));
}

TEST_F(TLiveMidiTest, TheFeedbackAlertComesAfter50000MessagesFollowTheFirstWithin2000Ms) {
    // The virtual clock has to be in place before the form is made; time then moves just where the
    // test advances it, so the 2000 ms limit does not depend on how fast the loops run.
    TVirtualMMTimerScope clock;
    clock.Timer().Advance(10000);
    TOrvanelfmMain& form = Make();
    TEventData note{};
    note.Status = 0xFE; // active sensing: nothing to count, nothing to draw
    // Take() hands over what was recorded and empties the recorder, so each call counts the alerts
    // since the previous one.
    auto alerts = [](TDisplayRecorder& display) {
        int n = 0;
        for (const TMessage& m : display.Take()) n += m.Msg == WM_FEEDBACK_LOOP;
        return n;
    };
    {
        TDisplayRecorder display; // stands in for the window, which the alert is sent to
        // The first call opens the window and 50000 follow it, which is still within the limit.
        // The call after the clock has moved 1999 ms is the 50001st to follow, and that one raises
        // the alert.
        for (int i = 0; i < 50001; ++i) form.Min1StepData(note);
        clock.Timer().Advance(1999);
        EXPECT_EQ(alerts(display), 0) << "50000 after the first";
        form.Min1StepData(note);
        EXPECT_EQ(alerts(display), 1);
        // The message that raised the alert restarts the count at zero, so another 50000 bring it
        // to exactly 50000 without a second alert.
        for (int i = 0; i < 50000; ++i) form.Min1StepData(note);
        EXPECT_EQ(alerts(display), 0) << "a new window starts with the alert";
    }
    ASSERT_EQ(form.LiveMidiState().FeedbackCount, 50000) << "the messages since the alert";
    form.FeedbackLoopMessage();
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text,
              "MIDI feedback loop error. Check Midi Out is not directly linked to Midi In.");
    EXPECT_FALSE(form.Engine.MOut1.Active()) << "the output stays closed";
    EXPECT_FALSE(form.Engine.Min1.DeviceOpen(0)) << "the input closed first";
    EXPECT_EQ(form.LiveMidiState().FeedbackCount, 0);
    // A second alert while one is shown is ignored.
    form.FeedbackAlertShown = true;
    form.FeedbackLoopMessage();
    EXPECT_EQ(Services.Boxes.size(), 1u);
}

TEST_F(TLiveMidiTest, InputSysExRemoteCommandsForwardingAndCounts) {
    TOrvanelfmMain& form = Make();
    TRemoteCommandTap tap(form);
    Display = &tap.Receiver;
    // Commands are the WParam and LParam pairs expected at the display. Solo carries its argument
    // in the low byte: command 5 with channel byte 2 gives 5 << 8 | 2 = 0x502. Counted is the
    // number of input buffers, so a message longer than 512 bytes counts twice.
    struct TCase {
        const char* What;
        Bytes In;
        std::vector<TRemoteCommandTap::TCommand> Commands;
        bool Forwarded;
        int Counted;
    } cases[] = {
        {"next song", {0xF0, 0x66, 0x03, 0x00, 0xF7}, {{66, 3}}, false, 0},
        {"an unknown command", {0xF0, 0x66, 0x09, 0x00, 0xF7}, {}, false, 0},
        {"solo channel 3", {0xF0, 0x66, 0x05, 0x02, 0xF7}, {{66, 0x502}}, false, 0},
        {"a GM reset", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {}, true, 1},
        // A dump whose last buffer is xx 66 04 07 F7 applies no preset.
        {"a 517-byte dump",
         [] {
             // 517 bytes arrive as 512 + 5. Indexes 512 to 515 are set so that the second buffer,
             // closed by the F7 at 516, resembles a preset command. It must be treated as the tail
             // of a dump.
             Bytes b = SysEx(517, 0x22);
             b[512] = 0x21, b[513] = 0x66, b[514] = 0x04, b[515] = 0x07;
             return b;
         }(),
         {},
         true,
         2},
        {"600 bytes as 512 + 88", SysEx(600), {}, true, 2},
    };
    for (const TCase& c : cases) {
        tap.Take();
        Loopback->Clear();
        // The counter runs on through the table, so each case is measured as a difference.
        const int before = form.LiveMidiState().MidiInSysExCount;
        Feed(c.In);
        EXPECT_EQ(tap.Take(), c.Commands) << c.What;
        // The pieces sent are joined before comparing, because a long SysEx may leave in more than
        // one. A remote command leaves this empty, which differs from the input and so reads as
        // not forwarded.
        Bytes out;
        for (const Bytes& m : Sent()) out.insert(out.end(), m.begin(), m.end());
        EXPECT_EQ(out == c.In, c.Forwarded) << c.What;
        EXPECT_EQ(form.LiveMidiState().MidiInSysExCount - before, c.Counted) << c.What;
        EXPECT_EQ(form.LiveMidiState().MidiInCount, form.LiveMidiState().MidiInSysExCount) << c.What;
    }
    // The total of the table: 1 for the GM reset and 2 for each of the two long dumps. Remote
    // commands add nothing.
    EXPECT_EQ(form.ui->arrivedtext->text().toStdString(), "Midi In: 5  Net: 0");

    // With SysEx input off a command is not executed, nothing is forwarded, and a capture still
    // takes it, counted.
    form.ui->SysExMidiIn1->setChecked(false);
    StartSysExCapture();
    tap.Take();
    Loopback->Clear();
    Feed({0xF0, 0x66, 0x03, 0x00, 0xF7});
    // The capture is stopped before its size is read and freed after that. The 5 bytes are the
    // whole command, F0 and F7 included.
    StopSysExCapture();
    EXPECT_TRUE(tap.Take().empty());
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(SysExCaptureSize(), 5u);
    FreeSysExCapture();
    EXPECT_EQ(form.LiveMidiState().MidiInSysExCount, 6);
    Display = nullptr;
}

TEST_F(TLiveMidiTest, TheTidyThreadIsWokenAtThe1st5thAnd9thSysExRemoteCommandsIncluded) {
    TOrvanelfmMain& form = Make();
    ASSERT_TRUE(form.LiveMidiState().TidyThread);
    const uint32_t s = form.LiveMidiState().TidyThread->Signals(); // the start-up's reset wakes it too
    // The thread is woken at every fourth message from the first: 1, 5 and 9 of these ten.
    for (int i = 0; i < 10; ++i) Feed({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    EXPECT_EQ(form.LiveMidiState().TidyThread->Signals(), s + 3u);
    // 128 remote commands take every buffer of the device: they must bring them back too.
    for (int i = 0; i < 128; ++i) Feed({0xF0, 0x66, 0x09, 0x00, 0xF7});
    EXPECT_EQ(form.LiveMidiState().TidyThread->Signals(), s + 3u + 32u);
    Feed({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    // Ten resets and this one. The 128 commands are absent from the displayed count although they
    // did wake the thread.
    EXPECT_EQ(form.LiveMidiState().MidiInSysExCount, 11) << "the input still takes SysEx";
}

TEST_F(TLiveMidiTest, MasterBalanceFollowsTheMetersClampedToMinusOneToOne) {
    TOrvanelfmMain& form = Make();
    UseBassMidi = 1; // the synthesizer's own meters; no stream, so nothing sounds
    // 64 is the centre of the 7-bit range and gives 0; the two ends must give exactly 1 and -1.
    for (auto [msb, factor] : {std::pair{127, 1.0f}, {64, 0.0f}, {0, -1.0f}}) {
        Feed({0xF0, 0x7F, 0x7F, 0x04, 0x02, 0x00, uint8_t(msb), 0xF7});
        EXPECT_FLOAT_EQ(form.SysExBalance, factor) << msb;
    }
    UseBassMidi = 0;
}

TEST_F(TLiveMidiTest, DatagramFormsAndTheBadOnesDropped) {
    TOrvanelfmMain& form = Make();
    TTXTFormWindow window(form, Services); // as the program makes it
    TRemoteCommandTap tap(form);
    form.Engine.Orvanel1.TextDisplay = true;
    struct TCase {
        const char* What;
        Bytes In;
        std::vector<Bytes> Out;
        int Counted;
    } cases[] = {
        {"a note", {0x92, 60, 100}, {{0x92, 60, 100}}, 1},
        {"a program change with its unused byte", {0xC2, 7, 0}, {{0xC2, 7}}, 1},
        {"a data byte first", {0x40, 60, 100}, {}, 0},
        {"a system message", {0xF8, 0, 0}, {}, 0},
        {"a controller number of 0x80", {0xB0, 0x80, 0}, {}, 0},
        {"a note of 132", {0x90, 132, 1}, {}, 0},
        {"a velocity of 0x80", {0x90, 60, 0x80}, {}, 0},
        {"a GM reset", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}, 1},
        {"a SysEx without its F7", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0x00}, {}, 0},
        {"an F7 escape", {0xF7, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {}, 0},
        {"the remote next-song command", {0xF0, 0x66, 0x03, 0x00, 0xF7}, {}, 1},
        {"2047 bytes", SysEx(2047), {SysEx(2047)}, 1},
        {"neither a message nor a SysEx", {0x01, 0x02}, {}, 0},
    };
    for (const TCase& c : cases) {
        Loopback->Clear();
        const int before = form.LiveMidiState().NetCount;
        // Called directly with the bytes and their length, so no socket takes part.
        form.NetDataReceived(c.In.data(), int(c.In.size()), "127.0.0.1", 6666);
        EXPECT_EQ(Sent(), c.Out) << c.What;
        EXPECT_EQ(form.LiveMidiState().NetCount - before, c.Counted) << c.What;
    }
    // Of the whole table, the next-song datagram alone produced a command. It counts as received
    // but sends nothing to the output.
    EXPECT_EQ(tap.Take(), (std::vector<TRemoteCommandTap::TCommand>{{66, 3}}));
    // A length of 2048 is turned down before the data is read, since the pointer is null. The
    // count stays at the table's 5: note, program change, GM reset, remote command and the
    // 2047-byte SysEx.
    form.NetDataReceived(nullptr, 2048, "127.0.0.1", 6666);
    EXPECT_EQ(form.ui->arrivedtext->text().toStdString(), "Midi In: 0  Net: 5 (127.0.0.1)");

    // XG display datagrams: 8 bytes carry no text, 9 bytes one character.
    Bytes xg = {0xF0, 0x43, 0x10, 0x4C, 0x06, 0x00, 0x02, 0xF7};
    form.NetDataReceived(xg.data(), int(xg.size()), "127.0.0.1", 6666);
    EXPECT_EQ(window.Memo1Text(), "");
    // The character goes in before the closing F7, so the message stays well formed at 9 bytes.
    xg.insert(xg.end() - 1, 'A');
    form.NetDataReceived(xg.data(), int(xg.size()), "127.0.0.1", 6666);
    EXPECT_EQ(window.Memo1Text(), std::string(17, ' ') + "A");
}

// ControlsMidiIn1 stays off here, and with it off a muted channel's note from Midi In is played.
// Notes from the network obey the mute regardless: dropped, or with MuteAttenuate sent at 100 x
// 0.4 = 40.
TEST_F(TLiveMidiTest, NetworkNotesOfAMutedChannelAreDroppedWhateverTheControlsOption) {
    TOrvanelfmMain& form = Make();
    form.Engine.Orvanel1.Channels[0].Mute = true;
    Bytes note = {0x90, 60, 100};
    form.NetDataReceived(note.data(), 3, "127.0.0.1", 6666);
    EXPECT_TRUE(Sent().empty());
    MuteAttenuate = true;
    form.NetDataReceived(note.data(), 3, "127.0.0.1", 6666);
    MuteAttenuate = false;
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x90, 60, 40}}));
}

} // namespace
