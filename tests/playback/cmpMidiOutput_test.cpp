/*
 * Checks MIDI output ports against a loopback backend that records the bytes reaching each device.
 * Logical ports opened on the same device share one physical port, which keeps the controller
 * shadow, drum flags and open handle, while sounding notes are counted per logical port. Channel
 * and SysEx messages pass through optional checks, the counters and a cable select before they are
 * sent; with UseBassMidi set they go to a sound engine instead of a device. Much of this state is
 * global, so the fixture resets it before a test and takes its hooks out afterwards.
 */
#include "playback/cmpMidiOutput.h"

#include <gtest/gtest.h>
#include <thread>

#include "platform/loopback/Loopback.h"
#include "platform/rtl/Classes.h"
#include "platform/windows/Messages.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/ExpectThrow.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The ports are locals of the test bodies, so they have closed by the time TearDown removes the
// backend.
struct OutputPorts : ::testing::Test {
    // Device 0 is "Synth" and device 1 is "Other"; the helpers below use device 0 unless told
    // otherwise.
    std::shared_ptr<TLoopbackMidiOut> Loop =
        std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth", "Other"});

    // These globals outlive a test. A LastPort left by an earlier one, for instance, would add or
    // suppress a cable select in the next.
    void SetUp() override {
        SetMidiOutBackend(Loop);
        UseBassMidi = 0;
        VSTiActive = false;
        MultiPortActive = false;
        FixSfz = false;
        AppClosing = false;
        ModeResetPending = false;
        LastPort = 0;
        ActiveNotes = 0;
        MaxActiveNotes = 0;
        for (auto& c : ChannelNoteCount) c = 0;
        MainWindowHandle = 0;
    }
    // The hooks and SynthOutput may point to functions or local objects of the finished test, so
    // they are cleared before another test can send through them.
    void TearDown() override {
        ProgramCheck = nullptr;
        SysExCheck = nullptr;
        NetSysExSend = nullptr;
        NetSend = false;
        SynthOutput = nullptr;
        UseBassMidi = 0;
        MultiPortActive = false;
        FixSfz = false;
        SetMidiOutBackend(nullptr);
    }
    // Gives the messages without the Reset and Close entries, which Records() includes.
    std::vector<Bytes> Sent(int device = 0) { return Loop->Messages(device); }
    // Three bytes are passed whatever the status. The port cuts the message to its real length, so
    // a program change arrives as two bytes and 0xFA as one.
    static void Send(TMidiOutputPort& p, uint8_t s, uint8_t d1, uint8_t d2, int port = 0) {
        uint8_t msg[3] = {s, d1, d2};
        p.OutputMidiEvent(msg, port);
    }
    // The id is set before activation, since activating is what opens the device. Calling this on
    // a filled pointer destroys the port it held.
    static TMidiOutputPort* Open(std::unique_ptr<TMidiOutputPort>& p, int32_t id = 0) {
        p = std::make_unique<TMidiOutputPort>();
        p->SetPortId(id);
        p->SetActive(true);
        return p.get();
    }
};

// Stands in for the sound engine and records what it is given. Played events carry the MIDI port
// as a fourth byte and restored controllers have three, so a test can tell which call delivered
// them.
struct TFakeEngine : TEngineOutput {
    std::vector<Bytes> Events;
    void OutputMidiEvent(const uint8_t* msg, int port) override {
        Events.push_back({msg[0], msg[1], msg[2], uint8_t(port)});
    }
    void RestoreController(uint8_t ch, uint8_t c, uint8_t v) override {
        Events.push_back({uint8_t(0xB0 | ch), c, v});
    }
    void OutputSysex(const uint8_t* b, size_t n, int) override { Events.emplace_back(b, b + n); }
};

} // namespace

TEST_F(OutputPorts, TwoLogicalPortsShareOneOpenAndOnlyTheLastDetachResetsControllers) {
    std::unique_ptr<TMidiOutputPort> a, b;
    Open(a);
    Open(b);
    EXPECT_EQ(Loop->OpenCount(0), 1);
    EXPECT_EQ(a->Physical(), b->Physical());
    EXPECT_EQ(b->ClientIndex, 1);

    // The controller is noted on the shared physical port, so closing b could disturb a's song if
    // b did the restoring.
    Send(*a, 0xB0, 7, 30); // the song's volume on the shared device
    Loop->Clear();
    b->SetActive(false); // e.g. the input echo port closes
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Loop->OpenNow(0), 1);

    a->SetActive(false);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xB0, 7, 100}}));
    // The last detach works in a fixed order: controllers back to their defaults, then a device
    // reset, then the close.
    auto records = Loop->Records(0);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 2].Kind, TLoopbackKind::Reset);
    EXPECT_EQ(records.back().Kind, TLoopbackKind::Close);
    EXPECT_TRUE(PhysicalPorts.empty());

    // A freed slot is reused by the next client.
    Open(a);
    Open(b);
    // b keeps the physical port alive with slot 1 taken, so the next client must get the freed
    // slot 0 and not a new slot 2.
    a->SetActive(false);
    std::unique_ptr<TMidiOutputPort> c;
    Open(c);
    EXPECT_EQ(c->ClientIndex, 0);
}

TEST_F(OutputPorts, MapperAndFailedOpens) {
    // MIDI_MAPPER names no device itself; it resolves to the backend's default, set here to device
    // 1 so that it differs from a plain id of 0.
    Loop->SetDefault(1);
    std::unique_ptr<TMidiOutputPort> p;
    Open(p, MIDI_MAPPER);
    EXPECT_EQ(Loop->OpenNow(1), 1);
    p.reset();

    Loop->SetFailOpen(0, true);
    TMidiOutputPort q;
    EXPECT_THROW_MESSAGE(q.SetActive(true), EMidiOutputPort, "Unable to open port");
    EXPECT_FALSE(q.Active());
    EXPECT_TRUE(PhysicalPorts.empty());
    uint8_t msg[3] = {0x90, 60, 100};
    // A port whose open failed takes a note without effect. Counting it would leave a sounding
    // note that no device was ever sent. The indexes below are MIDI port, channel and key.
    q.OutputMidiEvent(msg, 0);
    EXPECT_EQ(q.SoundingNotes[0][0][60], 0);
}

TEST_F(OutputPorts, ResetControllersRestoresOnlyChangedOnesAndBankSelectsSilently) {
    std::unique_ptr<TMidiOutputPort> p;
    Open(p);
    // Volume defaults to 100, so 20 on channel 0 and 90 on channel 3 have to be put back. Channel
    // 5 was changed on another MIDI port and must not appear in the result.
    Send(*p, 0xB0, 7, 20);
    Send(*p, 0xB3, 7, 90);
    Send(*p, 0xB1, 0, 8);    // bank select: restored in the shadow only
    Send(*p, 0xB2, 100, 5);  // above 95: never restored
    Send(*p, 0xB4, 7, 100);  // already the default
    Send(*p, 0xB5, 7, 1, 1); // another MIDI port leaves the shadow alone
    Loop->Clear();
    p->ResetControllers();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xB0, 7, 100}, {0xB3, 7, 100}}));
    EXPECT_EQ(p->Physical()->ControllerShadow[1][0], 0);
    EXPECT_EQ(p->Physical()->ControllerShadow[2][100], 5);
    Loop->Clear();
    // The first reset also brought the shadow back to the defaults, so a second one finds no
    // difference and sends nothing.
    p->ResetControllers();
    EXPECT_TRUE(Sent().empty());

    // The restored values come from this table, indexed by controller number.
    EXPECT_EQ(DefaultControllerValues[6], 2);
    EXPECT_EQ(DefaultControllerValues[11], 127);
    EXPECT_EQ(DefaultControllerValues[74], 64);
    EXPECT_EQ(DefaultControllerValues[91], 40);
    EXPECT_EQ(DefaultControllerValues[93], 0);
}

TEST_F(OutputPorts, CableSelectOnlyWithMultiPortAndAChangeOfPort) {
    std::unique_ptr<TMidiOutputPort> p;
    Open(p);
    Send(*p, 0x90, 60, 1, 0);
    Send(*p, 0x90, 61, 1, 1);
    Send(*p, 0x90, 62, 1, 1);
    Send(*p, 0x90, 63, 1, 0);
    // Without multi-port mode the port number leaves no trace in the output.
    const std::vector<Bytes> plain = {{0x90, 60, 1}, {0x90, 61, 1}, {0x90, 62, 1}, {0x90, 63, 1}};
    EXPECT_EQ(Sent(), plain);

    Loop->Clear();
    MultiPortActive = true;
    // LastPort starts at 0, so this first note needs no select. Port 1 is announced as cable 2,
    // one above its number, in a two-byte and a three-byte form. Port 5 masked with 3 gives 1,
    // which is already selected.
    Send(*p, 0x90, 60, 1, 0);
    Send(*p, 0x90, 61, 1, 1);
    Send(*p, 0x90, 62, 1, 5); // only the low two bits count: port 1 again
    Send(*p, 0x90, 63, 1, 0);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x90, 60, 1},
                                          {0xF5, 2},
                                          {0xF5, 2, 0},
                                          {0x90, 61, 1},
                                          {0x90, 62, 1},
                                          {0xF5, 1},
                                          {0xF5, 1, 0},
                                          {0x90, 63, 1}}));
    EXPECT_EQ(LastPort, 0);
}

TEST_F(OutputPorts, SoundingNotesSaturateAndReleaseOnThePortThatPlayedThem) {
    std::unique_ptr<TMidiOutputPort> p;
    Open(p);
    // The per-key and per-channel counts stop at 255 instead of wrapping to 44, while the overall
    // maximum goes on to 300. A wrapped count would end too few notes.
    for (int i = 0; i < 300; ++i) Send(*p, 0x90, 60, 100);
    EXPECT_EQ(p->SoundingNotes[0][0][60], 255);
    EXPECT_EQ(ChannelNoteCount[0], 255);
    EXPECT_EQ(MaxActiveNotes, 300);
    Loop->Clear();
    p->ReleaseSoundingNotes();
    auto sent = Sent();
    // Release sends one note-off per counted note, so the 45 notes beyond the limit get none.
    EXPECT_EQ(sent.size(), 255u);
    EXPECT_EQ(sent.front(), (Bytes{0x80, 60, 0}));
    EXPECT_EQ(p->SoundingNotes[0][0][60], 0);

    // Velocity 0 ends a note like a note-off.
    ActiveNotes = 0;
    // ActiveNotes was zeroed by hand above because 300 note-ons against 255 releases need not end
    // at zero.
    Send(*p, 0x93, 40, 90);
    EXPECT_EQ(ChannelVelocity[3], 90);
    EXPECT_EQ(ActiveNotes, 1);
    Send(*p, 0x93, 40, 0);
    EXPECT_EQ(p->SoundingNotes[0][3][40], 0);
    EXPECT_EQ(ActiveNotes, 0);

    // A note of MIDI port 2 is ended on port 2, after its cable select.
    MultiPortActive = true;
    Send(*p, 0x91, 50, 100, 2);
    // Playing port 0 last leaves cable 1 selected. The release goes through the ports in order, so
    // key 51 needs no select and key 50 on port 2 follows cable 3.
    Send(*p, 0x91, 51, 100, 0);
    Loop->Clear();
    p->ReleaseSoundingNotes();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x81, 51, 0}, {0xF5, 3}, {0xF5, 3, 0}, {0x81, 50, 0}}));
    EXPECT_EQ(p->SoundingNotes[2][1][50], 0);
}

TEST_F(OutputPorts, AllNotesOffClearsTheChannelCountWithoutGoingNegative) {
    std::unique_ptr<TMidiOutputPort> p;
    Open(p);
    for (int k = 0; k < 5; ++k) Send(*p, 0x92, uint8_t(60 + k), 100);
    Send(*p, 0x92, 70, 100); // velocity set for the All Sound Off check
    // Six notes sound on channel 2, but the global count is forced down to 3. Subtracting 6 would
    // give -3, so the result must stop at 0.
    ActiveNotes = 3;
    Send(*p, 0xB2, 123, 0);
    EXPECT_EQ(ActiveNotes, 0);
    EXPECT_EQ(ChannelNoteCount[2], 0);
    // Controller 123 clears the note count but keeps the velocity; controller 120 clears the
    // velocity too.
    EXPECT_EQ(ChannelVelocity[2], 100);
    Send(*p, 0xB2, 120, 0);
    EXPECT_EQ(ChannelVelocity[2], 0);
}

TEST_F(OutputPorts, FixSfzRewritesOnlyChannelTen) {
    std::unique_ptr<TMidiOutputPort> p;
    Open(p);
    FixSfz = true;
    ChannelNamesChanged = false;
    // The low half of the status is the channel counted from zero, so 9 is channel ten. There
    // program 5 becomes 0, program 25 stays and bank 0 becomes 127, while the same messages on
    // channel nine pass unchanged.
    Send(*p, 0xC9, 5, 0);
    Send(*p, 0xC9, 25, 0);
    Send(*p, 0xB9, 0, 0);
    Send(*p, 0xC8, 5, 0);
    Send(*p, 0xB8, 0, 0);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0][1], 0);
    EXPECT_EQ(sent[1][1], 25);
    EXPECT_EQ(sent[2][2], 127);
    EXPECT_EQ(sent[3][1], 5);
    EXPECT_EQ(sent[4][2], 0);
    EXPECT_TRUE(ChannelNamesChanged);
}

TEST_F(OutputPorts, RealtimeReachesOnlyTheDeviceAndClockNeverPasses) {
    std::unique_ptr<TMidiOutputPort> p;
    Open(p);
    Send(*p, 0xFA, 0, 0);
    Send(*p, 0xF8, 0, 0);
    Send(*p, 0xF0, 0, 0);
    // The start message arrives as a single byte. Neither the clock nor a bare 0xF0 sent as a
    // channel event gets through.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xFA}}));
}

TEST_F(OutputPorts, TheSoundEngineOpensNoDeviceAndAClosedDeviceTakesNothing) {
    TFakeEngine engine;
    // Chosen before Open(), so that activation has no device to open.
    UseBassMidi = 1;
    std::unique_ptr<TMidiOutputPort> p;
    Open(p);
    // The engine is chosen but not set up yet: nothing is sent, so nothing is counted.
    Send(*p, 0x90, 60, 100, 1);
    EXPECT_EQ(ActiveNotes, 0);
    EXPECT_EQ(ChannelNoteCount[0], 0);
    EXPECT_EQ(p->SoundingNotes[1][0][60], 0);
    SynthOutput = &engine;
    EXPECT_EQ(p->GetHandle(), nullptr);
    EXPECT_EQ(Loop->OpenCount(0), 0);
    Send(*p, 0x90, 60, 100, 1);
    Send(*p, 0xFA, 0, 0); // no realtime to the sound engine
    EXPECT_EQ(engine.Events, (std::vector<Bytes>{{0x90, 60, 100, 1}}));
    // Three bytes without a port below show that the reset went through RestoreController and not
    // through the normal event path.
    Send(*p, 0xB0, 7, 3);
    engine.Events.clear();
    p->ResetControllers();
    EXPECT_EQ(engine.Events, (std::vector<Bytes>{{0xB0, 7, 100}}));

    // Back to MIDI ports without re-opening: no device, so nothing happens and nothing hangs.
    UseBassMidi = 0;
    Send(*p, 0x90, 61, 100);
    p->OutputSysex(SysExGMOnBody.data(), SysExGMOnBody.size(), true, 0);
    // The 1 is key 60, played earlier through the engine; key 61 met no open device and added
    // nothing.
    EXPECT_EQ(ActiveNotes, 1);
    EXPECT_EQ(ChannelNoteCount[0], 1);
    p->ReleaseSoundingNotes();
    EXPECT_EQ(p->SoundingNotes[1][0][60], 0);
    EXPECT_EQ(ActiveNotes, 0); // the counters follow the notes the closed device can no longer end
    EXPECT_EQ(ChannelNoteCount[0], 0);
    // Selecting a cable without a device must return quietly, and destroying the port must not
    // open one to reset it.
    p->SelectCable(2);
    p.reset();
    EXPECT_EQ(Loop->OpenCount(0), 0);
}

TEST(MidiModeTable, EachResetSysExSetsItsMode) {
    // A row can match and still not apply: the message is recognised, but the mode is to be left
    // alone.
    struct Case {
        const char* Name;
        Bytes SysEx;
        // True when the synth renders the sound itself; in the rows below this blocks GM off and
        // QV.
        bool SynthRenders;
        bool Matched, Applies;
        uint8_t Mode;
        // Follows from a mode change that applies, except for the MT-32 rows, which apply without
        // asking for a reset.
        bool Pending;
    };
    // The rows hold whole messages with the leading F0. GM on must have its exact length, so one
    // extra byte stops the match, while the MT-32 rows need just their first bytes to agree. The
    // other unmatched rows change an address or a model byte.
    const std::vector<Case> cases = {
        {.Name = "GM on",
         .SysEx = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
         .SynthRenders = false,
         .Matched = true,
         .Applies = true,
         .Mode = mmGM,
         .Pending = true},
        {.Name = "GM off",
         .SysEx = {0xF0, 0x7E, 0x10, 0x09, 0x02, 0xF7},
         .SynthRenders = false,
         .Matched = true,
         .Applies = true,
         .Mode = mmNone,
         .Pending = true},
        {.Name = "GM off, synth",
         .SysEx = {0xF0, 0x7E, 0x10, 0x09, 0x02, 0xF7},
         .SynthRenders = true,
         .Matched = true,
         .Applies = false,
         .Mode = mmNone,
         .Pending = false},
        {.Name = "GM2 on",
         .SysEx = {0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7},
         .SynthRenders = false,
         .Matched = true,
         .Applies = true,
         .Mode = mmGM2,
         .Pending = true},
        {.Name = "GS reset",
         .SysEx = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
         .SynthRenders = false,
         .Matched = true,
         .Applies = true,
         .Mode = mmGS,
         .Pending = true},
        {.Name = "SC-88 mode",
         .SysEx = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x00, 0x00, 0x7F, 0x01, 0x00, 0xF7},
         .SynthRenders = false,
         .Matched = true,
         .Applies = true,
         .Mode = mmGS,
         .Pending = true},
        {.Name = "XG on",
         .SysEx = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},
         .SynthRenders = false,
         .Matched = true,
         .Applies = true,
         .Mode = mmXG,
         .Pending = true},
        {.Name = "QV",
         .SysEx = {0xF0, 0x50, 0x2C, 0x20, 0x7E, 0x1F, 0x00, 0x00, 0x7F, 0x00, 0xF7},
         .SynthRenders = false,
         .Matched = true,
         .Applies = true,
         .Mode = mmQV,
         .Pending = true},
        {.Name = "QV, synth",
         .SysEx = {0xF0, 0x50, 0x2C, 0x20, 0x7E, 0x1F, 0x00, 0x00, 0x7F, 0x00, 0xF7},
         .SynthRenders = true,
         .Matched = true,
         .Applies = false,
         .Mode = mmQV,
         .Pending = false},
        // A real MT-32 data set (reset all parameters, 11 bytes): the row is a prefix.
        {.Name = "MT-32 reset",
         .SysEx = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x00, 0x00, 0x00, 0x01, 0xF7},
         .SynthRenders = false,
         .Matched = true,
         .Applies = true,
         .Mode = mmNone,
         .Pending = false},
        {.Name = "MT-32 master volume",
         .SysEx = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x16, 0x64, 0x76, 0xF7},
         .SynthRenders = false,
         .Matched = true,
         .Applies = true,
         .Mode = mmNone,
         .Pending = false},
        {.Name = "GM on, wrong length",
         .SysEx = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0x00, 0xF7},
         .SynthRenders = false,
         .Matched = false,
         .Applies = false,
         .Mode = 0,
         .Pending = false},
        {.Name = "GS other address",
         .SysEx = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x7F, 0x3D, 0xF7},
         .SynthRenders = false,
         .Matched = false,
         .Applies = false,
         .Mode = 0,
         .Pending = false},
        {.Name = "Roland, other model",
         .SysEx = {0xF0, 0x41, 0x10, 0x17, 0x12, 0x00, 0xF7},
         .SynthRenders = false,
         .Matched = false,
         .Applies = false,
         .Mode = 0,
         .Pending = false},
    };
    for (const auto& c : cases) {
        auto m = MatchMidiMode(c.SysEx.data(), c.SysEx.size(), c.SynthRenders);
        EXPECT_EQ(m.Matched, c.Matched) << c.Name;
        EXPECT_EQ(m.Applies, c.Applies) << c.Name;
        // Mode is compared for rows that apply; in the others it is not part of the expected
        // result.
        if (c.Applies) {
            EXPECT_EQ(m.Mode, c.Mode) << c.Name;
        }
        EXPECT_EQ(m.SetsResetPending, c.Pending) << c.Name;
    }
}

TEST_F(OutputPorts, SysExThroughThePortSetsTheModeAndNotifiesTheMainWindow) {
    std::vector<TMessage> notices;
    // Plays the main window: its handle is set as MainWindowHandle, and the notices wait in its
    // queue until ProcessMessages runs.
    TMessageReceiver recorder([&](const TMessage& m) {
        notices.push_back(m);
        return LRESULT(0);
    });
    MainWindowHandle = recorder.Handle();
    std::unique_ptr<TMidiOutputPort> p;
    Open(p);
    // A drum flag is set first, so that the reset has something to clear.
    p->Physical()->DrumChannels[3] = true;
    // Bodies given to OutputSysex leave out the leading F0, which the port puts in front before
    // matching and sending.
    const Bytes gsReset = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    p->OutputSysex(gsReset.data(), 0, true, 0); // no bytes: nothing
    p->OutputSysex(gsReset.data(), gsReset.size(), true, 0);
    EXPECT_EQ(p->MidiMode(), mmGS);
    EXPECT_TRUE(ModeResetPending);
    EXPECT_FALSE(p->GetDrumChannels()[3]);
    // Exactly one notice shows that the call with zero length raised none.
    EXPECT_EQ(recorder.ProcessMessages(), 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].Msg, WM_SYSEX_STATE);
    EXPECT_EQ(notices[0].LParam, -1);

    // A stream of two messages: each is looked at, the last one counts; no notice.
    ModeResetPending = false;
    TMemoryStream stream;
    // GM on takes 6 bytes and XG on 9. The first sets mmGM and the second replaces it with mmXG,
    // yet the device gets the 15 bytes as one block. Unlike the bodies above, a stream includes
    // F0.
    const Bytes two = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0xF0, 0x43,
                       0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    stream.WriteBuffer(two.data(), int64_t(two.size()));
    Loop->Clear();
    // Writing left the stream at its end, and its whole content is still expected at the device.
    p->OutputSysexStream(stream);
    EXPECT_EQ(p->MidiMode(), mmXG);
    EXPECT_TRUE(ModeResetPending);
    EXPECT_EQ(recorder.ProcessMessages(), 0);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{two}));

    // An MT-32 data set resets the mode and the drums but asks for no mode reset.
    ModeResetPending = false;
    p->Physical()->DrumChannels[3] = true;
    const Bytes mt32 = {0x41, 0x10, 0x16, 0x12, 0x7F, 0x00, 0x00, 0x00, 0x01, 0xF7};
    p->OutputSysex(mt32.data(), mt32.size(), true, 0);
    EXPECT_EQ(p->MidiMode(), mmNone);
    EXPECT_FALSE(p->GetDrumChannels()[3]);
    EXPECT_FALSE(ModeResetPending);
    EXPECT_EQ(recorder.ProcessMessages(), 0);

    // On another MIDI port the SysEx follows its cable select.
    MultiPortActive = true;
    Loop->Clear();
    // Port 3 differs from the last port 0, so the two forms of the cable 4 select come first and
    // the SysEx is the third message.
    p->OutputSysex(mt32.data(), mt32.size(), true, 3);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Bytes{0xF5, 4}));
    EXPECT_EQ(sent[2].front(), 0xF0);
    EXPECT_EQ(LastPort, 3);
}

TEST_F(OutputPorts, SendersOnManyThreadsKeepCableSelectsWithTheirMessages) {
    MultiPortActive = true;
    std::unique_ptr<TMidiOutputPort> a, b;
    Open(a);
    Open(b);
    const int rounds = 2000;
    // Each sender uses its port number as the key, so a recorded note itself tells which cable it
    // belongs to. If another thread got in between a select and its note, the two would disagree.
    auto play = [&](TMidiOutputPort& p, uint8_t key, int port) {
        for (int i = 0; i < rounds; ++i) {
            Send(p, 0x90, key, 100, port);
            Send(p, 0x80, key, 0, port);
        }
    };
    std::thread t1(play, std::ref(*a), 1, 1);
    std::thread t2(play, std::ref(*b), 2, 2);
    // The test's thread shares port a with t1, so both two callers on one logical port and two
    // logical ports on one device are exercised.
    play(*a, 3, 3);
    t1.join();
    t2.join();
    // Playback starts on LastPort 0, which is cable 1. From here the loop follows the selects as a
    // receiving device would.
    int cable = 1;
    int notes = 0;
    for (const auto& m : Sent()) {
        // The three-byte form comes last in each pair, so reading that one is enough.
        if (m.size() == 3 && m[0] == 0xF5) cable = m[1];
        // The mask accepts statuses 0x80 to 0x9F, note-offs and note-ons alike, and leaves the
        // selects out.
        if ((m[0] & 0xE0) == 0x80) {
            EXPECT_EQ(cable, m[1] + 1) << "key " << int(m[1]);
            ++notes;
        }
    }
    // Three senders with 2000 rounds of two messages make 12000. With each note-on paired with a
    // note-off, the shared counters must come back to zero; a lost update would leave a remainder.
    EXPECT_EQ(notes, 3 * rounds * 2);
    EXPECT_EQ(ActiveNotes, 0);
    EXPECT_EQ(ChannelNoteCount[0], 0);
}

namespace {
// Outlives a test because RecordNetCopy has no other place to write to, so a test clears it before
// use.
std::vector<Bytes> NetCopies;
// Appends the port as one extra byte at the end: 2 stays 2, while -1 would show as 0xFF. Recorded
// sizes are therefore one larger than the message.
void RecordNetCopy(const uint8_t* b, size_t n, int port) {
    NetCopies.emplace_back(b, b + n);
    NetCopies.back().push_back(uint8_t(port));
}
} // namespace

// Both senders hand every SysEx below 2048 bytes to the network copy while NetSend is on.
TEST_F(OutputPorts, SysExGoesToTheNetworkCopyBelow2048Bytes) {
    NetCopies.clear();
    NetSysExSend = RecordNetCopy;
    std::unique_ptr<TMidiOutputPort> p;
    Open(p);
    Bytes body(2046, 0x10); // with F0 in front: 2047 bytes
    body.back() = 0xF7;
    // NetSend is still off, so the installed hook alone must not produce a copy.
    p->OutputSysex(body.data(), body.size(), false, 0); // off: none
    NetSend = true;
    p->OutputSysex(body.data(), body.size(), true, 2);
    // One more byte makes the body 2047 and the message 2048, the first length that is no longer
    // copied.
    body.insert(body.begin(), 0x10);
    p->OutputSysex(body.data(), body.size(), true, 0); // 2048 bytes
    TMemoryStream stream;
    stream.WriteBuffer(SysExGMOnBody.data(), int64_t(SysExGMOnBody.size()));
    p->OutputSysexStream(stream);
    NetSend = false;
    NetSysExSend = nullptr;
    // Of four sends two are copied: the first came with NetSend off and the third was too long.
    ASSERT_EQ(NetCopies.size(), 2u);
    EXPECT_EQ(NetCopies[0].size(), 2047u + 1);
    EXPECT_EQ(NetCopies[0].front(), 0xF0);
    EXPECT_EQ(NetCopies[0].back(), 2);
    EXPECT_EQ(NetCopies[1], (Bytes{0x09, 0x01, 0xF7, 0xFF}));
    EXPECT_EQ(Sent().size(), 4u); // every one reached the device all the same
}

namespace {
// A program check that sends a bank select of its own first and moves program 5 to 6; a SysEx
// check that drops 43..., passes 7E... as already interpreted and every other on to the table.
void RewriteProgram(TMidiOutputPort& port, TPhysicalOutputPort&, uint8_t* msg) {
    // Keeps the channel of the checked program change: 0xC3 leads to a bank select with status
    // 0xB3.
    const uint8_t bank[3] = {uint8_t(0xB0 | (msg[0] & 0x0F)), 0, 8};
    // SendRaw goes straight out, ahead of the program change that is waiting for this check to
    // return.
    port.SendRaw(bank, 0);
    // The message is changed in place, and the port sends the bytes as they stand after the check.
    if (msg[1] == 5) msg[1] = 6;
}
// The result steers the port: 0 drops the message, 1 sends it and applies the mode table, 2 sends
// it without the table. Index 1 is the first byte after F0, so at least two bytes are needed.
int SortSysEx(TMidiOutputPort&, TPhysicalOutputPort&, std::vector<uint8_t>& bytes) {
    return bytes[1] == 0x43 ? 0 : bytes[1] == 0x7E ? 2 : 1;
}
} // namespace

// The program and SysEx checks of the sound-engine back ends: what they change is what goes out.
TEST_F(OutputPorts, TheProgramAndSysExChecksDecideWhatIsSent) {
    ProgramCheck = RewriteProgram;
    SysExCheck = SortSysEx;
    std::unique_ptr<TMidiOutputPort> p;
    Open(p);
    // The device gets the check's bank select B3 00 08 first and then program 6. The same message
    // on port 1 keeps program 5 behind its cable select.
    Send(*p, 0xC3, 5, 0);
    MultiPortActive = true;
    Send(*p, 0xC3, 5, 0, 1); // another MIDI port: not checked
    MultiPortActive = false;
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xB3, 0, 8}, {0xC3, 6}, {0xF5, 2}, {0xF5, 2, 0}, {0xC3, 5}}));
    EXPECT_EQ(p->Physical()->ControllerShadow[3][0], 0); // the check's bank select is not counted

    Loop->Clear();
    const Bytes xgOn = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    const Bytes gmOn = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const Bytes gsReset = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    // The XG message would have set mmXG and the GM message mmGM if the table had seen them. The
    // mode stays mmNone until the GS reset, the one message passed on with 1.
    p->OutputSysex(xgOn.data(), xgOn.size(), true, 0);
    p->OutputSysex(gmOn.data(), gmOn.size(), true, 0);
    EXPECT_EQ(p->MidiMode(), mmNone); // dropped, and sent as interpreted: the table is not applied
    p->OutputSysex(gsReset.data(), gsReset.size(), true, 0);
    EXPECT_EQ(p->MidiMode(), mmGS);
    auto sent = Sent();
    // Three messages went in and the XG one was dropped, so the GM message comes first here and
    // the GS reset second.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][1], 0x7E);
    EXPECT_EQ(sent[1][1], 0x41);
    ProgramCheck = nullptr;
    SysExCheck = nullptr;
}
