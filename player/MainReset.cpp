// The reset command's controls: the button, the reset-type items and the meters' click, and the
// steps of a reset (core/PlayerEngine.cpp) that reach a control. Main thread only.
#include <QActionGroup>
#include <algorithm>
#include <cstring>

#include "core/MidiinTidyThread.h"
#include "core/ResetSysEx.h"
#include "platform/bass/include/bass_vst.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassvst.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

// Wires the reset controls and gives the engine its way back to the form: Notices points at this
// window, and ProcessMessages lets the engine run the window's pending events.
void TOrvanelfmMain::ConnectReset() {
    Ui::TOrvanelfmMain& u = *ui;
    WatchSleep();
    CallbackSequencer = &Engine.Orvanel1;
    Engine.Notices = this;
    Engine.ProcessMessages = [] { ProcessMessages(); };
    for (TLedLadder* meter : {u.LedLadder1, u.LedLadder2})
        meter->OnClick = [this](QWidget*) { LedLadder1Click(); };
    connect(u.sbreset, &QToolButton::clicked, this, [this] {
        // Busy is tested only here, on the button's click; sbresetClick itself goes straight to
        // Engine.Reset.
        if (!Busy) sbresetClick(TResetSender::Button);
    });
    for (QActionGroup* group : {u.grpReset, u.grpResetType})
        for (QAction* a : group->actions())
            connect(a, &QAction::triggered, this, [this, a] { GM1Click(a->property("Tag").toInt()); });
}

// A tag found in both menus is checked in both. setChecked does not emit triggered, so the items
// set here do not call this again.
void TOrvanelfmMain::GM1Click(int tag) {
    for (QActionGroup* group : {ui->grpReset, ui->grpResetType})
        for (QAction* a : group->actions())
            if (a->property("Tag").toInt() == tag) a->setChecked(true);
    ResetType = tag;
}

// exchange returns the state before the click. Once the meters are off CaptureBufferFilled posts
// no more levels, so both are set to 0 here or they would stay at the last level shown.
void TOrvanelfmMain::LedLadder1Click() {
    const bool wasOn = VuMetersOn.exchange(!VuMetersOn);
    if (!wasOn) return;
    ui->LedLadder1->SetPosition(0);
    ui->LedLadder2->SetPosition(0);
}

void TOrvanelfmMain::sbresetClick(TResetSender sender) {
    Engine.Reset(sender);
}

// Runs both handlers with the bars where they stand; 8 is the code the seek and tempo bars act on
// as a release.
void TOrvanelfmMain::ResendVolume() {
    tbVolumeChange(ui->tbVolume, 8);
    tbVolumeChange(ui->tbBalance, 8);
}

void TOrvanelfmMain::SendCustomResetSysEx() {
    if (frmSysex) frmSysex->Button1Click(true);
}

// Without a full refresh the form is touched only when the output's MIDI mode differs from the one
// shown.
void TOrvanelfmMain::ResetSysExSent(bool refreshAll) {
    if (refreshAll) {
        MidiEventMessage(TMessage{0, WM_MIDI_EVENT, WPARAM(-1), LPARAM(-1), {}});
        EngineServices.FillPatchNameList();
    } else if (Engine.MOut1.MidiMode() != ShownMidiMode) {
        SyxChange();
        SyxReset();
    }
}

// The live controls back to the defaults; the button's reset also releases the override buttons.
void TOrvanelfmMain::ResetLiveControls(bool releaseOverrides) {
    const auto& defaults = DefaultControllerValues;
    ui->Kbpitch->SetPosition(0);
    ui->Kbmod->SetPosition(defaults[1]);
    ui->Kbvol->SetPosition(defaults[7]);
    // The knob is centred on 0 and the controller on 64: a default of 64 gives 0, one of 0 gives
    // -64.
    ui->Kbpan->SetPosition(defaults[10] - 64);
    ui->sbsustain->setChecked(defaults[64] > 63);
    ui->Kbrev->SetPosition(defaults[91]);
    ui->Kbchor->SetPosition(defaults[93]);
    // The chosen controller number indexes the table, so it is held to 0 to 127.
    ui->Kbuser->SetPosition(defaults[size_t(std::clamp(ui->uduser->Position(), 0, 127))]);
    ui->Keys1->AllNotesOff(false);
    if (!releaseOverrides) return;
    for (QToolButton* b :
         {ui->SpeedButton5, ui->SpeedButton6, ui->SpeedButton7, ui->SpeedButton8, ui->SpeedButton9,
          ui->SpeedButton10, ui->SpeedButton11, ui->SpeedButton12, ui->SpeedButton20})
        b->setChecked(false);
}

void TOrvanelfmMain::ClearTexts() {
    if (TXTform) TXTform->ClearMemos();
}

// The input's counters and their text, and the instrument's colours.
void TOrvanelfmMain::ResetDone() {
    FLiveMidi.MidiInCount = 0;
    FLiveMidi.MidiInSysExCount = 0;
    FLiveMidi.NetCount = 0;
    if (ui->arrivedtext->text() != "Midi In: 0  Net: 0") ui->arrivedtext->setText("Midi In: 0  Net: 0");
    if (FLiveMidi.TidyThread) FLiveMidi.TidyThread->Signal();
    SendVstiColours();
}

// A loaded instrument that takes the display colours gets them after each reset.
void TOrvanelfmMain::SendVstiColours() {
    // strnlen bounds the read of vendorName, which may fill its array with no ending zero. Without
    // a stream or the library nothing is sent.
    if (VSTiActive && BassVstLibHandle && BassStream != 0 &&
        TakesColourSysEx(
            std::string(VSTiInfo.vendorName, strnlen(VSTiInfo.vendorName, sizeof VSTiInfo.vendorName)),
            VSTiInfo.uniqueID, VSTiInfo.vendorVersion)) {
        const std::vector<uint8_t> colours =
            ColourSysEx(uint32_t(Settings.LedColor), uint32_t(Settings.BGColor));
        BASS_VST_ProcessEventRaw(BassStream, colours.data(), DWORD(colours.size()));
    }
}
