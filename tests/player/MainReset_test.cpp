// The reset command on the loopback port: the reset SysEx of each type and its ports, the light
// and the full reset's channel messages, the counters, re-entry; the synth mode shown and the
// channels after a system reset; the engine's notices to the window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>

#include "core/ResetSysEx.h"
#include "dialogs/SecondaryDialogWindows.h"
#include "dialogs/SysExSettings.h"
#include "dialogs/SysexForm.h"
#include "playback/Dynamic_Bass.h"
#include "tests/SmfBytes.h"
#include "tests/player/LiveMidiForm.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Sender = TOrvanelfmMain::TResetSender;

struct TResetTest : TLiveMidiTest {
    ~TResetTest() override {
        Form.reset(); // first: it stops the engine only while UseBassMidi says it runs
        MultiPortActive = false;
        UseBassMidi = 0;
        UserSeeking = false;
        Busy = false;
    }
    // The messages of one channel, in order, without the SysEx.
    std::vector<Bytes> ChannelMessages(int ch) {
        std::vector<Bytes> out;
        for (const Bytes& m : Sent())
            if (!m.empty() && m[0] < 0xF0 && (m[0] & 0x0F) == ch) out.push_back(m);
        return out;
    }
    std::vector<Bytes> SysEx() {
        std::vector<Bytes> out;
        for (const Bytes& m : Sent())
            if (!m.empty() && m[0] == 0xF0) out.push_back(m);
        return out;
    }
};

// Status and first data byte: a program change's length is the port's matter.
Bytes Head(const Bytes& m) {
    return Bytes(m.begin(), m.begin() + std::min<size_t>(2, m.size()));
}

TEST_F(TResetTest, EachResetTypeSendsItsOwnSysExOnce) {
    TOrvanelfmMain& form = Make();
    for (int type : {rtGM, rtGS, rtXG, rtGM2, rtQV}) {
        form.GM1Click(type);
        EXPECT_TRUE(form.ui->grpResetType->checkedAction()->property("Tag").toInt() == type);
        Loopback->Clear();
        form.sbresetClick(Sender::Form);
        EXPECT_EQ(SysEx(), std::vector<Bytes>{ResetSysExOf(type)}) << type;
    }
    EXPECT_EQ(ResetSysExOf(rtGS), (Bytes{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}));
}

TEST_F(TResetTest, AMultiPortSongWithoutTheEngineGetsTheResetOnPortsThreeToZero) {
    TOrvanelfmMain& form = Make();
    MultiPortActive = true;
    form.sbresetClick(Sender::Form);
    std::vector<int> cables;
    int gs = 0;
    for (const Bytes& m : Sent()) {
        if (m.size() >= 2 && m[0] == 0xF5 && (cables.empty() || cables.back() != m[1]))
            cables.push_back(m[1]);
        if (m == ResetSysExOf(rtGS)) ++gs;
        if (m[0] < 0xF0) break; // the channel messages follow on port 0
    }
    EXPECT_EQ(gs, 4);
    EXPECT_EQ(cables, (std::vector<int>{4, 3, 2, 1}));
}

TEST_F(TResetTest, TheLoadersResetSendsProgramsAndTheBendRangeOnly) {
    TOrvanelfmMain& form = Make();
    form.Engine.Orvanel1.Channels[4].Program = 33; // the GS reset sets it back to 0 on its way
    form.sbresetClick(Sender::Loader);
    EXPECT_EQ(SysEx(), std::vector<Bytes>{ResetSysExOf(rtGS)});
    for (int ch = 0; ch < 16; ++ch) {
        std::vector<Bytes> heads;
        for (const Bytes& m : ChannelMessages(ch)) heads.push_back(Head(m));
        const uint8_t cc = uint8_t(0xB0 | ch);
        EXPECT_EQ(heads, (std::vector<Bytes>{{uint8_t(0xC0 | ch), 0}, {cc, 101}, {cc, 100}, {cc, 6}})) << ch;
    }
}

// Without a reset SysEx, so that no system reset sets the channels back before the controllers.
TEST_F(TResetTest, TheFullResetSendsTheChannelSequenceThenOnlyControllersThatDiffer) {
    TOrvanelfmMain& form = Make();
    form.GM1Click(rtNoSysEx);
    form.Engine.Orvanel1.Channels[2].Program = 5;
    TChannelState& c = form.Engine.Orvanel1.Channels[2];
    c.Controllers[7] = 50;    // sent back to 100
    c.Controllers[91] = 40;   // already the default
    c.Controllers[122] = 127; // Local On: a reset must not answer it with Local Control Off
    c.Controllers[126] = 1;   // Mono On
    c.Controllers[124] = 5;
    c.PitchBend = 100;
    c.SoundingNotes[60] = 1;
    form.sbresetClick(Sender::Form);
    const std::vector<Bytes> expected = {{0xB2, 0, 0},    {0xB2, 32, 0},  {0xC2, 5},      {0xB2, 121, 0},
                                         {0xB2, 123, 0},  {0xB2, 120, 0}, {0xD2, 0},      {0xB2, 11, 127},
                                         {0xE2, 0, 0x40}, {0xB2, 101, 0}, {0xB2, 100, 0}, {0xB2, 6, 2},
                                         {0xB2, 7, 100}};
    std::vector<Bytes> got = ChannelMessages(2);
    ASSERT_EQ(got.size(), expected.size()) << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(i == 2 || i == 6 ? Head(got[i]) : got[i], expected[i]) << i;
    EXPECT_EQ(c.Controllers[122], 0);
    EXPECT_EQ(c.Controllers[7], 100);
    EXPECT_EQ(c.PitchBend, 8192);
    EXPECT_EQ(c.SoundingNotes[60], 0);
}

TEST_F(TResetTest, NoSysExOnAPortSendsBanksProgramsAndControllersButNoSysEx) {
    TOrvanelfmMain& form = Make();
    form.GM1Click(rtNoSysEx);
    form.Engine.Orvanel1.Channels[0].BankMSB = 8;
    form.sbresetClick(Sender::Form);
    EXPECT_TRUE(SysEx().empty());
    const std::vector<Bytes> first = ChannelMessages(0);
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0], (Bytes{0xB0, 0, 8}));
    EXPECT_EQ(first[1], (Bytes{0xB0, 32, 0}));
    EXPECT_EQ(Head(first[2]), (Bytes{0xC0, 0}));
    for (int ch = 0; ch < 16; ++ch) EXPECT_FALSE(ChannelMessages(ch).empty()) << ch;
}

TEST_F(TResetTest, CustomSysExWithoutAFileSendsNothingButClearsTheCounters) {
    TOrvanelfmMain& form = Make();
    form.GM1Click(rtCustom);
    for (int i = 0; i < 7; ++i) Feed({0x80, uint8_t(60 + i), 0});
    const Bytes note = {0x81, 60, 0};
    for (int i = 0; i < 3; ++i) form.NetDataReceived(note.data(), 3, "127.0.0.1", 6666);
    ASSERT_EQ(form.ui->arrivedtext->text().toStdString(), "Midi In: 7  Net: 3 (127.0.0.1)");
    Loopback->Clear();
    ChannelVelocity[5] = 90;
    MaxActiveNotes = 12;
    form.sbresetClick(Sender::Button);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(form.ui->arrivedtext->text().toStdString(), "Midi In: 0  Net: 0");
    EXPECT_EQ(form.LiveMidiState().MidiInCount, 0);
    EXPECT_EQ(ChannelVelocity[5], 0);
    EXPECT_EQ(MaxActiveNotes, 0);
}

TEST_F(TResetTest, TheButtonsResetReleasesTheOverridesAndTheFormsKeepsThem) {
    TOrvanelfmMain& form = Make();
    form.Engine.Orvanel1.Channels[3].ManualOverride[7] = true;
    form.ui->SpeedButton7->setCheckable(true);
    form.ui->SpeedButton7->setChecked(true);
    form.sbresetClick(Sender::Form);
    EXPECT_TRUE(form.Engine.Orvanel1.Channels[3].ManualOverride[7]);
    form.sbresetClick(Sender::Button);
    EXPECT_FALSE(form.Engine.Orvanel1.Channels[3].ManualOverride[7]);
    EXPECT_FALSE(form.ui->SpeedButton7->isChecked());
}

// The reset pumps the message loop while it waits: a second reset asked for meanwhile is
// refused, and Busy is what it was before, not cleared from inside.
TEST_F(TResetTest, AResetInsideAResetIsRefusedAndBusyComesBack) {
    TOrvanelfmMain& form = Make();
    form.show();
    SysExDelay = 20;
    bool busyInside = false, ran = false;
    QTimer::singleShot(0, &form, [&] {
        ran = true;
        busyInside = Busy;
        form.sbresetClick(Sender::Button);
    });
    Busy = false;
    form.sbresetClick(Sender::Button);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(busyInside);
    EXPECT_FALSE(Busy);
    EXPECT_EQ(SysEx().size(), 1u);
    // Inside another holder of Busy, the reset leaves it set.
    Busy = true;
    form.sbresetClick(Sender::Button);
    EXPECT_TRUE(Busy);
}

// On the shown form the reset pumps the message loop while it waits, so the stop it makes is
// heard before it resumes: the window must still show a playing song afterwards, and its time
// must run on. The Reset button, the tray's Reset and a custom SysEx reset alike.
TEST_F(TResetTest, AResetWhilePlayingResumesWhereTheSongWasAndTheWindowShowsItPlaying) {
    using namespace smf;
    const std::string song = Dir.Write(
        "long.mid",
        Smf(0, 96, {Track(Cat({Tempo(0), NoteOn(0, 0, 60), NoteOn(96 * 80, 0, 60, 0), EndOfTrackEvent}))}));
    TOrvanelfmMain& form = Make();
    TSecondaryDialogWindows dialogs(form); // the SysEx window of the custom reset
    auto* sysex = dynamic_cast<TfrmSysexDialog*>(frmSysex);
    ASSERT_NE(sysex, nullptr);
    sysex->CheckBox1->setChecked(true);
    sysex->Edit2->setPlainText("F0 7E 7F 09 01 F7");
    form.show();
    ASSERT_TRUE(form.OpenSong(song));
    form.StartPlayer();
    const struct {
        const char* Name;
        int32_t Type;
        std::function<void()> Reset;
    } cases[] = {{"Reset button", rtGS, [&] { form.ui->sbreset->click(); }},
                 {"tray's Reset", rtGS, [&] { form.ui->Reset1->trigger(); }},
                 {"custom SysEx", rtCustom, [&] { form.ui->sbreset->click(); }}};
    auto waitUntil = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            form.Receiver.WaitMessage(5);
            QCoreApplication::processEvents(); // the window's timers too
        }
        return done();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        form.GM1Click(c.Type);
        const int32_t before = form.Engine.Orvanel1.Position();
        ASSERT_TRUE(waitUntil([&] { return form.Engine.Orvanel1.Position() > before + 20; }));
        ASSERT_TRUE(form.Engine.Orvanel1.Play());
        Loopback->Clear();
        const int32_t tick = form.Engine.Orvanel1.Position();
        c.Reset();
        EXPECT_FALSE(SysEx().empty()) << "the reset ran";
        EXPECT_TRUE(form.Engine.Orvanel1.Play());
        EXPECT_TRUE(form.Engine.TrackOutputs1.Active());
        EXPECT_GE(form.Engine.Orvanel1.Position(), tick);
        // Whatever the reset's stop left queued is heard now; the window still plays.
        QCoreApplication::processEvents();
        EXPECT_TRUE(form.TransportState().tmrRefresh.isActive());
        EXPECT_EQ(form.ui->btnPlay->toolTip().toStdString(), "Pause");
        EXPECT_TRUE(form.ui->btnPlay->isChecked());
        const int shown = form.ui->MyTrackBar1->Position();
        EXPECT_TRUE(waitUntil([&] { return form.ui->MyTrackBar1->Position() > shown + 100; }))
            << "the seek bar stood still";
    }
    form.StopPlayer();
}

TEST(ResetSysEx, ColoursAndPauses) {
    EXPECT_EQ(ColourSysEx(0xE0E0E0, 0),
              (Bytes{0xF0, 0x66, 0x7F, 0xE0, 0xE0, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7}));
    EXPECT_EQ(ColourSysEx(0x000000FF, 0x00FF0000)[3], 0xFF); // red first, unmasked
    EXPECT_EQ(ColourSysEx(0x000000FF, 0x00FF0000)[9], 0xFF);
    struct {
        const char* Vendor;
        const char* Id;
        uint32_t Version;
        bool Takes;
    } rows[] = {{"Quillmont Audio", "RKLV", 27, true}, {"Quillmont Audio", "RKLV", 26, false},
                {"Quillmont", "GWYV", 0, true},        {"quillmont", "GWYV", 0, false},
                {"Quillmont", "ABCD", 99, false},      {"Other", "RKLV", 30, false}};
    for (const auto& r : rows) {
        const uint32_t id =
            uint32_t(r.Id[0]) << 24 | uint32_t(r.Id[1]) << 16 | uint32_t(r.Id[2]) << 8 | uint32_t(r.Id[3]);
        EXPECT_EQ(TakesColourSysEx(r.Vendor, id, r.Version), r.Takes)
            << r.Vendor << " " << r.Id << " " << r.Version;
    }
    EXPECT_EQ(ResetChannelPause(0), 2u);
    EXPECT_EQ(ResetChannelPause(20), 2u);
    EXPECT_EQ(ResetChannelPause(40), 5u);
    EXPECT_EQ(ResetChannelPause(500), 10u);
}

// ---- Synth mode ---------------------------------------------------------------------------------

TEST_F(TResetTest, ASystemResetSetsTheBanksOfItsSystem) {
    TOrvanelfmMain& form = Make();
    struct {
        uint8_t Mode;
        int32_t Engine;
        uint8_t Melodic, Drums;
    } rows[] = {
        {mmGS, 0, 0, 0}, {mmGM2, 1, 0, 120}, {mmGM2, 0, 121, 120}, {mmXG, 0, 0, 127}, {mmQV, 0, 32, 38}};
    for (const auto& r : rows) {
        UseBassMidi = r.Engine;
        form.Engine.Orvanel1.Channels[0].Program = 40;
        form.Engine.Orvanel1.Channels[0].Controllers[7] = 3;
        form.Engine.MOut1.SetMidiMode(r.Mode);
        ModeResetPending = true;
        form.SyxReset();
        EXPECT_EQ(form.Engine.Orvanel1.Channels[0].BankMSB, r.Melodic) << int(r.Mode) << " " << r.Engine;
        EXPECT_EQ(form.Engine.Orvanel1.Channels[9].BankMSB, r.Drums) << int(r.Mode) << " " << r.Engine;
        EXPECT_EQ(form.Engine.Orvanel1.Channels[0].Program, 0);
        EXPECT_EQ(form.Engine.Orvanel1.Channels[0].Controllers[7], 100);
        EXPECT_FALSE(ModeResetPending);
    }
}

TEST_F(TResetTest, TheModeLabelShowsTheSystemAndGreyWhenNoneWasSet) {
    TOrvanelfmMain& form = Make();
    form.Engine.MOut1.SetMidiMode(mmXG);
    form.SyxChange();
    EXPECT_EQ(form.ui->Lmidimode2->text().toStdString(), "XG");
    EXPECT_EQ(form.ShownMidiMode, mmXG);
    EXPECT_EQ(form.ui->Lmidimode2->palette().color(QPalette::WindowText), QColor(0xE0, 0xE0, 0xE0));
    form.Engine.MOut1.SetMidiMode(mmNone);
    form.SyxChange();
    EXPECT_EQ(form.ui->Lmidimode2->text().toStdString(), "GM");
    EXPECT_EQ(form.ui->Lmidimode2->palette().color(QPalette::WindowText), QColor(0x7F, 0x7F, 0x7F));
}

// ---- Notices ------------------------------------------------------------------------------------

TEST_F(TResetTest, ASongsSysExMovesTheChannelAndTheStripFollowsAtOnce) {
    TOrvanelfmMain& form = Make();
    form.ui->udChannel->SetPosition(3);
    PostMessage(form.Receiver.Handle(), WM_SYSEX_STATE, 8 * 256 + 0, 0xB2);
    PostMessage(form.Receiver.Handle(), WM_SYSEX_STATE, 25, 0xC2);
    form.Receiver.ProcessMessages();
    EXPECT_EQ(form.Engine.Orvanel1.Channels[2].BankMSB, 8);
    EXPECT_EQ(form.Engine.Orvanel1.Channels[2].Program, 25);
    EXPECT_EQ(form.ui->udInst->currentIndex(), 25);
    EXPECT_EQ(form.ui->udBank->Position(), 8);
    // The port's program changes; a channel beyond 15 is no channel.
    PostMessage(form.Receiver.Handle(), WM_PROGRAM_STATE, WPARAM(5) << 16 | 19, LPARAM(1) << 16 | 2);
    PostMessage(form.Receiver.Handle(), WM_PROGRAM_STATE, WPARAM(16) << 16 | 99, 0);
    form.Receiver.ProcessMessages();
    EXPECT_EQ(form.Engine.Orvanel1.Channels[5].Program, 19);
    EXPECT_EQ(form.Engine.Orvanel1.Channels[5].BankMSB, 1);
    EXPECT_EQ(form.Engine.Orvanel1.Channels[5].BankLSB, 2);
    for (const TChannelState& c : form.Engine.Orvanel1.Channels) EXPECT_NE(c.Program, 99);
}

TEST_F(TResetTest, TheLoopQueryJumpsUnlessTheUserSeeks) {
    using namespace smf;
    const std::string song = Dir.Write(
        "loop.mid",
        Smf(0, 96, {Track(Cat({Tempo(0), NoteOn(0, 0, 60), NoteOn(960, 0, 60, 0), EndOfTrackEvent}))}));
    TOrvanelfmMain& form = Make();
    ASSERT_TRUE(form.OpenSong(song));
    form.Engine.Orvanel1.SetPosition(900);
    LoopStartTick = 192;
    LoopsLeft = 3;
    UseLoopPoints = true;
    form.Engine.Orvanel1.TextDisplay = true;
    EXPECT_EQ(form.LoopQueryMessage(), 11);
    EXPECT_EQ(form.Engine.Orvanel1.Position(), 192);
    EXPECT_TRUE(form.Engine.Orvanel1.TextDisplay);
    EXPECT_FALSE(LoopJumping);
    form.Engine.Orvanel1.SetPosition(900);
    UserSeeking = true;
    EXPECT_EQ(form.LoopQueryMessage(), 7);
    EXPECT_EQ(form.Engine.Orvanel1.Position(), 900);
    UserSeeking = false;
    LoopsLeft = 128; // no loops left of its own, and Repeat One off
    EXPECT_EQ(form.LoopQueryMessage(), 7);
    LoopStartTick = 0;
    LoopsLeft = 0;
}

} // namespace

namespace {

// The form on the built sound libraries and the no-sound device.
struct TEngineResetTest : TResetTest {
    TOrvanelfmMain& MakeWithEngine() {
        {
            TOrvanelfmMain first(Services, {});
            first.OutputDevice = 0;
            EXPECT_TRUE(first.SaveSettings());
        }
        Services.LibraryFolder = std::string(ORVANEL_BIN_DIR) + "/";
        return Make();
    }
};

// Rendered blocks of the stream, counted by a DSP of the test's own; it outlives every stream.
std::atomic<uint32_t> Blocks{0};
void CountBlock(HDSP, DWORD, void*, DWORD, void*) {
    ++Blocks;
}

TEST_F(TEngineResetTest, AGSResetThroughTheSynthesizerIsNoticedOnceAndNoSysExSetsNoSystem) {
    TOrvanelfmMain& form = MakeWithEngine();
    ASSERT_NE(UseBassMidi.load(), 0);
    ASSERT_NE(BassStream.load(), 0u);
    ASSERT_NE(BASS_ChannelSetDSP(BassStream, CountBlock, nullptr, -1000), 0u);
    TDisplayRecorder window; // takes the form's place for the filter's notices
    BASS_ChannelSetAttribute(BassStream, BASS_ATTRIB_MIDI_REVERB, 0.5f);
    form.GM1Click(rtGS);
    form.sbresetClick(Sender::Form);
    auto notices = [&] {
        int n = 0;
        for (const TMessage& m : window.Messages) n += m.Msg == WM_ENGINE_SYSTEM_RESET;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (notices() == 0 && std::chrono::steady_clock::now() < deadline) {
        window.Receiver.WaitMessage(5);
        window.Receiver.ProcessMessages();
    }
    // Ten blocks more: no second notice for the same reset.
    const uint32_t seen = Blocks;
    while (Blocks < seen + 10 && std::chrono::steady_clock::now() < deadline) {
        window.Receiver.WaitMessage(5);
        window.Receiver.ProcessMessages();
    }
    EXPECT_EQ(notices(), 1);
    float reverb = 0;
    ASSERT_TRUE(BASS_ChannelGetAttribute(BassStream, BASS_ATTRIB_MIDI_REVERB, &reverb));
    EXPECT_FLOAT_EQ(reverb, 1.0f);

    BASS_ChannelSetAttribute(BassStream, BASS_ATTRIB_MIDI_REVERB, 0.5f);
    form.GM1Click(rtNoSysEx);
    form.sbresetClick(Sender::Form);
    EXPECT_EQ(form.Engine.MOut1.MidiMode(), mmNone);
    EXPECT_EQ(form.ui->Lmidimode2->text().toStdString(), "GM");
    ASSERT_TRUE(BASS_ChannelGetAttribute(BassStream, BASS_ATTRIB_MIDI_REVERB, &reverb));
    EXPECT_FLOAT_EQ(reverb, 1.0f);
}

} // namespace

namespace {

// The channel view as the form reaches it: a window its menu item opens.
struct TChannelView : QWidget, Tfrmspect {
    void SetCaption(const std::string&) override {}
    bool Visible() override { return isVisible(); }
    void MoveWithForm() override {}
    void closeEvent(QCloseEvent* e) override {
        ++Closed;
        SuspendedWhileClosed = SpectSuspended;
        QWidget::closeEvent(e);
    }
    int Closed = 0;
    bool SuspendedWhileClosed = false;
};

TEST_F(TResetTest, AfterSleepAShownChannelViewOpensAgainAndAHiddenOneStaysAway) {
    TOrvanelfmMain& form = Make();
    ASSERT_TRUE(Services.Resumed);
    TChannelView view;
    frmspect = &view;
    int opened = 0;
    form.ui->Spectrum1->setEnabled(true); // as the real view does
    QObject::connect(form.ui->Spectrum1, &QAction::triggered, &view, [&] {
        ++opened;
        view.show();
    });
    Services.Resumed(); // hidden: nothing
    EXPECT_EQ(view.Closed, 0);
    EXPECT_EQ(opened, 0);
    view.show();
    Services.Resumed();
    EXPECT_EQ(view.Closed, 1);
    EXPECT_TRUE(view.SuspendedWhileClosed);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(view.isVisible());
    EXPECT_FALSE(SpectSuspended);
    frmspect = nullptr;
}

} // namespace
