// The seek bar and the tempo bar. Dragging the seek bar previews the beat a release would choose;
// the release jumps there with the loop, repeat and realtime state put in order around the jump.
// The tempo bar moves in steps of 5 percent and sets the speed on release. Main thread.
// The seek restores Repeat One, MaxLoopCount, UserSeeking and the realtime Start on every way out,
// a seek that raised included.
#include <cmath>

#include "platform/winmm/MidiOut.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

void TOrvanelfmMain::ConnectSeek() {
    ui->MyTrackBar1->OnChangeDetail = [this](QWidget*, int16_t code) { MyTrackBar1ChangeDetail(code); };
    ui->MyTrackBar2->OnChangeDetail = [this](QWidget*, int16_t code) { MyTrackBar2ChangeDetail(code); };
}

void TOrvanelfmMain::MyTrackBar1ChangeDetail(int scrollCode) {
    // Nothing to seek in while a song loads (the loop runs meanwhile) or after one failed.
    if (!MidiData1.Active()) return;
    TransportChanged = true;
    FTransport.tmrRefresh.stop();
    TMidiPosition& probe = FTransport.PositionProbe;
    probe.SetTime(ui->MyTrackBar1->Position());
    probe.SetBarBeatTick(probe.Bar, probe.Beat, 0);
    ui->TimeDisplay->SetTime(uint32_t(std::max(0L, std::lround(probe.Time))));
    ui->PosDisplay1->SetBarBeatTick(probe.Bar, probe.Beat, probe.BeatTick);
    if (scrollCode != 8) return;

    // Every way out, a failed seek included, puts back what the seek changed for its duration:
    // a format-2 song would otherwise loop for ever.
    const bool realtime = SendRTStartStop && OutputIsMidiPort();
    const bool repeatOne = ui->RepeatOne1->isChecked();
    const int32_t maxLoops = MaxLoopCount;
    const bool format2 = MidiData1.GetFormat() == 2 && MidiData1.GetTrackCount() > 1;
    struct TRestore {
        TOrvanelfmMain& F;
        bool RepeatOne, Format2, Realtime;
        int32_t MaxLoops;
        ~TRestore() {
            F.Orvanel1.RepeatOne = RepeatOne;
            F.ui->RepeatOne1->setChecked(RepeatOne);
            if (Format2) MaxLoopCount = MaxLoops;
            if (Realtime) midiOutShortMsg(F.MOut1.GetHandle(), 0xFA);
            UserSeeking = false;
        }
    };
    UserSeeking = true;
    if (realtime) midiOutShortMsg(MOut1.GetHandle(), 0xFC);
    TRestore restore{*this, repeatOne, format2, realtime, maxLoops};
    ui->RepeatOne1->setChecked(false);
    Orvanel1.RepeatOne = false;
    if (format2) MaxLoopCount = INT32_MAX;

    if (TXTform) TXTform->ClearMemos();
    probe.SetTime(ui->MyTrackBar1->Position());
    if (probe.Tick < LoopStartTick) LoopStartTick = -1; // it will be met again
    probe.SetBarBeatTick(probe.Bar, probe.Beat, 0);
    Orvanel1.SetPosition(probe.Tick);
    ui->Keys1->AllNotesOff(false);
    if (Orvanel1.Position() == 0) Orvanel1.ResumeTick = -1;
    if (SendsToNet()) SendNetAllNotesOff();
    UpdatePositionDisplay();
    if (Orvanel1.Play()) {
        if (!ui->SpeedButton5->isChecked()) {
            ui->Kbpitch->SetPosition(0);
            for (TChannelState& c : Orvanel1.Channels) c.PitchBend = 8192;
        }
        FTransport.tmrRefresh.start();
    }
}

// Through the bar's own seek, as a release of the bar.
void TOrvanelfmMain::ArrowSeek(int deltaMs) {
    if (!MidiData1.Active()) return;
    FTransport.PositionProbe.SetPosition(Orvanel1.Position());
    ui->MyTrackBar1->SetPosition(int(std::lround(FTransport.PositionProbe.Time)) + deltaMs);
    MyTrackBar1ChangeDetail(8);
}

void TOrvanelfmMain::MyTrackBar2ChangeDetail(int scrollCode) {
    TMyTrackBar* bar = ui->MyTrackBar2;
    if (scrollCode == 5) bar->SetPosition(bar->Position() / 5 * 5);
    if (scrollCode != 8) return;
    TransportChanged = true;
    Orvanel1.SetTimerResolution(1);
    Orvanel1.TempoPercent = bar->Position() * 0.01;
}
