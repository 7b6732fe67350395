// The reset command: the reset SysEx of the chosen type, every channel's controllers back to
// their defaults, the maker's instruments told the display colours, a playing song resumed where
// it was. Main thread only.
#include <QActionGroup>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "dialogs/SysExSettings.h"
#include "platform/bass/include/bass_vst.h"
#include "platform/rtl/Classes.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/Dynamic_Bassvst.h"
#include "playback/unitBassOutput.h"
#include "player/MainForm.h"
#include "player/MainUtilities.h"
#include "player/MidiinTidyThread.h"
#include "player/ResetSysEx.h"
#include "player/ui_MainForm.h"

namespace {

void Sleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

void TOrvanelfmMain::ConnectReset() {
    Ui::TOrvanelfmMain& u = *ui;
    WatchSleep();
    CallbackSequencer = &Orvanel1;
    for (TLedLadder* meter : {u.LedLadder1, u.LedLadder2})
        meter->OnClick = [this](QWidget*) { LedLadder1Click(); };
    connect(u.sbreset, &QToolButton::clicked, this, [this] {
        if (!Busy) sbresetClick(TResetSender::Button);
    });
    for (QActionGroup* group : {u.grpReset, u.grpResetType})
        for (QAction* a : group->actions())
            connect(a, &QAction::triggered, this, [this, a] { GM1Click(a->property("Tag").toInt()); });
}

void TOrvanelfmMain::GM1Click(int tag) {
    for (QActionGroup* group : {ui->grpReset, ui->grpResetType})
        for (QAction* a : group->actions())
            if (a->property("Tag").toInt() == tag) a->setChecked(true);
    ResetType = tag;
}

void TOrvanelfmMain::LedLadder1Click() {
    const bool wasOn = VuMetersOn.exchange(!VuMetersOn);
    if (!wasOn) return;
    ui->LedLadder1->SetPosition(0);
    ui->LedLadder2->SetPosition(0);
}

// What one reset knows of its caller and of the state it found.
struct TOrvanelfmMain::TResetRun {
    TResetSender Sender;
    bool FromForm, FromList, Light;
    bool WasPlaying;
    int32_t Type;
    bool NoSysEx;
    uint32_t VolumeWait; // ms
};

void TOrvanelfmMain::sbresetClick(TResetSender sender) {
    // A reset pumps the message loop while it waits: nothing may start another one meanwhile,
    // and Busy gets back the value it had, whoever set it.
    if (ResetRunning) return;
    ResetRunning = true;
    struct TRunning {
        bool& Flag;
        ~TRunning() { Flag = false; }
    } running{ResetRunning};
    TBusyScope busy;

    const int32_t type = ResetType;
    const TResetRun run{.Sender = sender,
                        .FromForm = sender == TResetSender::Form,
                        .FromList = sender == TResetSender::Playlist,
                        .Light = sender == TResetSender::Loader,
                        .WasPlaying = Orvanel1.Play(),
                        .Type = type,
                        .NoSysEx = type == rtNoSysEx,
                        .VolumeWait = sender == TResetSender::Form ? 5u : 20u};
    if (run.WasPlaying) Orvanel1.Stop();

    if (run.NoSysEx)
        ResetWithoutSysEx(run);
    else
        SendResetSysEx(run);
    if (run.Light && !run.NoSysEx) {
        if (run.Type != rtCustom)
            for (uint8_t ch = 0; ch < 16; ++ch) ResetBendRange(run, ch);
        Sleep(1);
    } else {
        if (run.Type != rtCustom)
            for (uint8_t ch = 0; ch < 16; ++ch) ResetChannel(run, ch);
        ResetLiveControls(run);
    }
    ResetPause(run);
    ResumeAfterReset(run);
    ClearActivityCounts();
    SendVstiColours();
    MaxActiveNotes = 0;
    ActiveNotes = 0;
    MaxActiveVoices = 0;
    ActiveVoices = 0;
}

// The master volume and balance again, where SysEx carries them.
void TOrvanelfmMain::ResendVolume(const TResetRun& run, bool wait) {
    if (!UseSysExVol || run.FromList) return;
    tbVolumeChange(ui->tbVolume, 8);
    tbVolumeChange(ui->tbBalance, 8);
    if (wait) Sleep(run.VolumeWait);
}

// The device's time to take a reset: the set SysEx delays, or a moment where nothing is shown.
void TOrvanelfmMain::ResetPause(const TResetRun& run) {
    if (!run.FromForm && Shown)
        DelayWithMessages([] { ProcessMessages(); }, uint32_t(std::max(0, SysExDelay)),
                          uint32_t(std::max(0, SysExLastDelay)));
    else
        Sleep(5);
}

void TOrvanelfmMain::ResetWithoutSysEx(const TResetRun& run) {
    if (UseBassMidi == 0 || VSTiActive) return;
    if (BassLibHandle && BassMidiLibHandle && BassStream != 0) {
        BASS_MIDI_StreamEvent(BassStream, 0, MIDI_EVENT_SYSTEM, 0);
        BASS_ChannelSetAttribute(BassStream, BASS_ATTRIB_MIDI_REVERB, 1.0f);
    }
    MOut1.SetMidiMode(0);
    SyxChange();
    ResendVolume(run, false);
    Sleep(run.VolumeWait);
}

void TOrvanelfmMain::SendResetSysEx(const TResetRun& run) {
    if (run.Type == rtCustom) {
        if (frmSysex && !run.FromList) frmSysex->Button1Click(true);
    } else if (const std::vector<uint8_t>& sysEx = ResetSysExOf(run.Type); !sysEx.empty()) {
        if (UseBassMidi == 0 && MultiPortActive) {
            for (int port = 3; port >= 0; --port) MOut1.OutputSysex(sysEx.data(), sysEx.size(), false, port);
        } else {
            TMemoryStream stream;
            stream.Write(sysEx.data(), int64_t(sysEx.size()));
            MOut1.OutputSysexStream(stream);
        }
    }
    ResetPause(run);
    ResendVolume(run, true);
    const TResetSender sender = run.Sender;
    if (!Shown || (sender != TResetSender::Loader && sender != TResetSender::Button) ||
        (sender == TResetSender::Button && !run.WasPlaying)) {
        MidiEventMessage(TMessage{0, WM_MIDI_EVENT, WPARAM(-1), LPARAM(-1), {}});
        EngineServices.FillPatchNameList();
    } else if (MOut1.MidiMode() != ShownMidiMode) {
        SyxChange();
        SyxReset();
    }
}

void TOrvanelfmMain::SendResetMessage(uint8_t status, uint8_t d1, uint8_t d2) {
    uint8_t msg[3] = {status, d1, d2};
    MOut1.OutputMidiEvent(msg, 0);
    if (SendsToNet()) NetSendShortMessage(status, d1, d2);
}

void TOrvanelfmMain::SendChannelBankProgram(const TResetRun& run, uint8_t ch) {
    const TChannelState& c = Orvanel1.Channels[ch];
    SendBankProgram(c.BankMSB, c.BankLSB, c.Program, ch, !run.NoSysEx);
}

// The light reset: the channel's bank, program and pitch-bend range.
void TOrvanelfmMain::ResetBendRange(const TResetRun& run, uint8_t ch) {
    SendChannelBankProgram(run, ch);
    for (uint8_t cc : {101, 100, 6}) SendResetMessage(uint8_t(0xB0 | ch), cc, DefaultControllerValues[cc]);
}

void TOrvanelfmMain::ResetChannel(const TResetRun& run, uint8_t ch) {
    const auto& defaults = DefaultControllerValues;
    const uint8_t cc = uint8_t(0xB0 | ch);
    SendChannelBankProgram(run, ch);
    SendResetMessage(cc, 121, 0);
    if (!run.Light) {
        SendResetMessage(cc, 123, 0);
        SendResetMessage(cc, 120, 0);
        SendResetMessage(uint8_t(0xD0 | ch), 0, 0);
        SendResetMessage(cc, 11, defaults[11]);
        SendResetMessage(uint8_t(0xE0 | ch), 0x00, 0x40);
    }
    for (uint8_t c : {101, 100, 6}) SendResetMessage(cc, c, defaults[c]);
    TChannelState& state = Orvanel1.Channels[ch];
    for (uint8_t c : {6, 38, 96, 97, 98, 99, 100, 101, 120, 121, 123}) state.Controllers[c] = defaults[c];
    // The channel mode messages are left alone: a song's Local On or Mono Off would otherwise
    // come back as Local Control Off or Mono On.
    for (uint8_t c = 0; c < 120; ++c)
        if (c != 0 && c != 32 && state.Controllers[c] != defaults[c]) SendResetMessage(cc, c, defaults[c]);
    for (size_t c = 0; c < 128; ++c) state.Controllers[c] = defaults[c];
    state.PitchBend = 8192;
    for (auto& note : state.SoundingNotes) note = 0;
    Sleep(ResetChannelPause(SysExDelay));
}

// The live controls back to the defaults; the button also releases the override buttons.
void TOrvanelfmMain::ResetLiveControls(const TResetRun& run) {
    const auto& defaults = DefaultControllerValues;
    ui->Kbpitch->SetPosition(0);
    ui->Kbmod->SetPosition(defaults[1]);
    ui->Kbvol->SetPosition(defaults[7]);
    ui->Kbpan->SetPosition(defaults[10] - 64);
    ui->sbsustain->setChecked(defaults[64] > 63);
    ui->Kbrev->SetPosition(defaults[91]);
    ui->Kbchor->SetPosition(defaults[93]);
    ui->Kbuser->SetPosition(defaults[size_t(std::clamp(ui->uduser->Position(), 0, 127))]);
    ui->Keys1->AllNotesOff(false);
    if (run.Sender != TResetSender::Button) return;
    for (TChannelState& state : Orvanel1.Channels)
        for (auto& flag : state.ManualOverride) flag = false;
    for (QToolButton* b :
         {ui->SpeedButton5, ui->SpeedButton6, ui->SpeedButton7, ui->SpeedButton8, ui->SpeedButton9,
          ui->SpeedButton10, ui->SpeedButton11, ui->SpeedButton12, ui->SpeedButton20})
        b->setChecked(false);
}

// The router plug-in told the reset type, the song's outputs and chase state afresh, a song
// that was playing resumed.
void TOrvanelfmMain::ResumeAfterReset(const TResetRun& run) {
    if (RouterVSTiLoaded) {
        std::array<uint8_t, 5> router = RemoteSysExTemplate;
        router[3] = uint8_t(ResetType);
        MOut1.OutputSysex(router.data(), router.size(), false, 0);
        ResendVolume(run, false);
    }
    if (run.WasPlaying || TrackOutputs1.Active()) {
        if (!FTransport.StopResetRunning) {
            TrackOutputs1.SetActive(false);
            TrackOutputs1.SetActive(true);
        }
        if (TXTform) TXTform->ClearMemos();
        Orvanel1.ClearChaseTimes();
        if (run.WasPlaying) Orvanel1.SetPlay(true);
    }
    if (MainFormServices) SendSysExEffects();
}

void TOrvanelfmMain::ClearNoteCounts() {
    for (size_t ch = 0; ch < 16; ++ch) {
        ChannelVelocity[ch] = 0;
        ChannelNoteCount[ch] = 0;
    }
}

void TOrvanelfmMain::ClearActivityCounts() {
    ClearNoteCounts();
    FLiveMidi.MidiInCount = 0;
    FLiveMidi.MidiInSysExCount = 0;
    FLiveMidi.NetCount = 0;
    if (ui->arrivedtext->text() != "Midi In: 0  Net: 0") ui->arrivedtext->setText("Midi In: 0  Net: 0");
    if (FLiveMidi.TidyThread) FLiveMidi.TidyThread->Signal();
}

// A loaded instrument that takes the display colours gets them after each reset.
void TOrvanelfmMain::SendVstiColours() {
    if (VSTiActive && BassVstLibHandle && BassStream != 0 &&
        TakesColourSysEx(
            std::string(VSTiInfo.vendorName, strnlen(VSTiInfo.vendorName, sizeof VSTiInfo.vendorName)),
            VSTiInfo.uniqueID, VSTiInfo.vendorVersion)) {
        const std::vector<uint8_t> colours =
            ColourSysEx(uint32_t(Settings.LedColor), uint32_t(Settings.BGColor));
        BASS_VST_ProcessEventRaw(BassStream, colours.data(), DWORD(colours.size()));
    }
}
