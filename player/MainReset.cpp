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
    RecordingSeams.OnSyxChange = [this] { SyxChange(); };
    RecordingSeams.OnSyxReset = [this] { SyxReset(); };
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
    FilterResetType = tag;
}

void TOrvanelfmMain::LedLadder1Click() {
    const bool wasOn = VuMetersOn.exchange(!VuMetersOn);
    if (!wasOn) return;
    ui->LedLadder1->SetPosition(0);
    ui->LedLadder2->SetPosition(0);
}

// The reset type as the Reset button's menu shows it.
int32_t TOrvanelfmMain::CheckedResetType() const {
    for (QAction* a : ui->grpReset->actions())
        if (a->isChecked()) return a->property("Tag").toInt();
    return rtNoSysEx;
}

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

    const bool fromForm = sender == TResetSender::Form, fromList = sender == TResetSender::Playlist,
               light = sender == TResetSender::Loader;
    const bool wasPlaying = Orvanel1.Play();
    if (wasPlaying) Orvanel1.Stop();
    const int32_t type = CheckedResetType();
    FilterResetType = ResetType;
    const bool noSysEx = type == rtNoSysEx;
    const uint32_t volumeWait = fromForm ? 5 : 20;
    auto resendVolume = [&](bool wait) {
        if (!UseSysExVol || fromList) return;
        tbVolumeChange(ui->tbVolume, 8);
        tbVolumeChange(ui->tbBalance, 8);
        if (wait) Sleep(volumeWait);
    };
    auto pause = [&] {
        if (!fromForm && Shown)
            DelayWithMessages([] { ProcessMessages(); }, uint32_t(std::max(0, SysExDelay)),
                              uint32_t(std::max(0, SysExLastDelay)));
        else
            Sleep(5);
    };

    if (noSysEx) {
        if (UseBassMidi != 0 && !VSTiActive) {
            if (BassLibHandle && BassMidiLibHandle && BassStream != 0) {
                BASS_MIDI_StreamEvent(BassStream, 0, MIDI_EVENT_SYSTEM, 0);
                BASS_ChannelSetAttribute(BassStream, BASS_ATTRIB_MIDI_REVERB, 1.0f);
            }
            MOut1.SetMidiMode(0);
            SyxChange();
            resendVolume(false);
            Sleep(volumeWait);
        }
    } else {
        if (type == rtCustom) {
            if (frmSysex && !fromList) frmSysex->Button1Click(true);
        } else if (const std::vector<uint8_t>& sysEx = ResetSysExOf(type); !sysEx.empty()) {
            if (UseBassMidi == 0 && MultiPortActive) {
                for (int port = 3; port >= 0; --port)
                    MOut1.OutputSysex(sysEx.data(), sysEx.size(), false, port);
            } else {
                TMemoryStream stream;
                stream.Write(sysEx.data(), int64_t(sysEx.size()));
                MOut1.OutputSysexStream(stream);
            }
        }
        pause();
        resendVolume(true);
        if (!Shown || (sender != TResetSender::Loader && sender != TResetSender::Button) ||
            (sender == TResetSender::Button && !wasPlaying)) {
            MidiEventMessage(TMessage{0, WM_MIDI_EVENT, WPARAM(-1), LPARAM(-1), {}});
            EngineServices.FillPatchNameList();
        } else if (MOut1.MidiMode() != ShownMidiMode) {
            SyxChange();
            SyxReset();
        }
    }

    auto send = [this](uint8_t status, uint8_t d1, uint8_t d2) {
        uint8_t msg[3] = {status, d1, d2};
        MOut1.OutputMidiEvent(msg, 0);
        if (NetSend && NetUdp) NetSendShortMessage(status, d1, d2);
    };
    auto bankProgram = [&](uint8_t ch) {
        const TChannelState& c = Orvanel1.Channels[ch];
        SendBankProgram(c.BankMSB, c.BankLSB, c.Program, uint8_t(ch), !noSysEx);
    };
    const auto& defaults = DefaultControllerValues;
    if (light && !noSysEx) {
        if (type != rtCustom)
            for (uint8_t ch = 0; ch < 16; ++ch) {
                bankProgram(ch);
                for (uint8_t cc : {101, 100, 6}) send(uint8_t(0xB0 | ch), cc, defaults[cc]);
            }
        Sleep(1);
    } else {
        if (type != rtCustom)
            for (uint8_t ch = 0; ch < 16; ++ch) {
                const uint8_t cc = uint8_t(0xB0 | ch);
                bankProgram(ch);
                send(cc, 121, 0);
                if (!light) {
                    send(cc, 123, 0);
                    send(cc, 120, 0);
                    send(uint8_t(0xD0 | ch), 0, 0);
                    send(cc, 11, defaults[11]);
                    send(uint8_t(0xE0 | ch), 0x00, 0x40);
                }
                for (uint8_t c : {101, 100, 6}) send(cc, c, defaults[c]);
                TChannelState& state = Orvanel1.Channels[ch];
                for (uint8_t c : {6, 38, 96, 97, 98, 99, 100, 101, 120, 121, 123})
                    state.Controllers[c] = defaults[c];
                // The channel mode messages are left alone: a song's Local On or Mono Off would
                // otherwise come back as Local Control Off or Mono On.
                for (uint8_t c = 0; c < 120; ++c)
                    if (c != 0 && c != 32 && state.Controllers[c] != defaults[c]) send(cc, c, defaults[c]);
                for (size_t c = 0; c < 128; ++c) state.Controllers[c] = defaults[c];
                state.PitchBend = 8192;
                for (auto& note : state.SoundingNotes) note = 0;
                Sleep(ResetChannelPause(SysExDelay));
            }
        ui->Kbpitch->SetPosition(0);
        ui->Kbmod->SetPosition(defaults[1]);
        ui->Kbvol->SetPosition(defaults[7]);
        ui->Kbpan->SetPosition(defaults[10] - 64);
        ui->sbsustain->setChecked(defaults[64] > 63);
        ui->Kbrev->SetPosition(defaults[91]);
        ui->Kbchor->SetPosition(defaults[93]);
        ui->Kbuser->SetPosition(defaults[size_t(std::clamp(ui->uduser->Position(), 0, 127))]);
        ui->Keys1->AllNotesOff(false);

        if (sender == TResetSender::Button) {
            for (TChannelState& state : Orvanel1.Channels)
                for (auto& flag : state.ManualOverride) flag = false;
            for (QToolButton* b :
                 {ui->SpeedButton5, ui->SpeedButton6, ui->SpeedButton7, ui->SpeedButton8, ui->SpeedButton9,
                  ui->SpeedButton10, ui->SpeedButton11, ui->SpeedButton12, ui->SpeedButton20})
                b->setChecked(false);
        }
    }

    pause();
    if (RouterVSTiLoaded) {
        std::array<uint8_t, 5> router = RemoteSysExTemplate;
        router[3] = uint8_t(ResetType);
        MOut1.OutputSysex(router.data(), router.size(), false, 0);
        resendVolume(false);
    }
    if (wasPlaying || TrackOutputs1.Active()) {
        if (!StopResetRunning) {
            TrackOutputs1.SetActive(false);
            TrackOutputs1.SetActive(true);
        }
        if (TXTform) TXTform->ClearMemos();
        Orvanel1.ClearChaseTimes();
        if (wasPlaying) Orvanel1.SetPlay(true);
    }
    if (MainFormServices) SendSysExEffects();

    for (size_t ch = 0; ch < 16; ++ch) {
        ChannelVelocity[ch] = 0;
        ChannelNoteCount[ch] = 0;
    }
    MidiInCount = 0;
    MidiInSysExCount = 0;
    NetCount = 0;
    if (ui->arrivedtext->text() != "Midi In: 0  Net: 0") ui->arrivedtext->setText("Midi In: 0  Net: 0");
    if (TidyThread) TidyThread->Signal();

    if (VSTiActive && BassVstLibHandle && BassStream != 0 &&
        TakesColourSysEx(
            std::string(VSTiInfo.vendorName, strnlen(VSTiInfo.vendorName, sizeof VSTiInfo.vendorName)),
            VSTiInfo.uniqueID, VSTiInfo.vendorVersion)) {
        const std::vector<uint8_t> colours =
            ColourSysEx(uint32_t(Settings.LedColor), uint32_t(Settings.BGColor));
        BASS_VST_ProcessEventRaw(BassStream, colours.data(), DWORD(colours.size()));
    }
    MaxActiveNotes = 0;
    ActiveNotes = 0;
    MaxActiveVoices = 0;
    ActiveVoices = 0;
}
