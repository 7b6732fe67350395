// The seek bar and the tempo bar. Dragging the seek bar previews the beat a release would choose;
// the release jumps there with the loop, repeat and realtime state put in order around the jump.
// The tempo bar moves in steps of 5 percent and sets the speed on release. Main thread.
#include <cmath>

#include "player/MainForm.h"
#include "player/ui_MainForm.h"

void TOrvanelfmMain::ConnectSeek() {
    ui->MyTrackBar1->OnChangeDetail = [this](QWidget*, int16_t code) { MyTrackBar1ChangeDetail(code); };
    ui->MyTrackBar2->OnChangeDetail = [this](QWidget*, int16_t code) { MyTrackBar2ChangeDetail(code); };
}

void TOrvanelfmMain::MyTrackBar1ChangeDetail(int scrollCode) {
    // Nothing to seek in while a song loads (the loop runs meanwhile) or after one failed.
    if (!Engine.MidiData1.Active()) return;
    TransportChanged = true;
    FTransport.tmrRefresh.stop();
    TMidiPosition& probe = Engine.PositionProbe;
    probe.SetTime(ui->MyTrackBar1->Position());
    probe.SetBarBeatTick(probe.Bar, probe.Beat, 0);
    ui->TimeDisplay->SetTime(uint32_t(std::max(0L, std::lround(probe.Time))));
    ui->PosDisplay1->SetBarBeatTick(probe.Bar, probe.Beat, probe.BeatTick);
    if (scrollCode != 8) return;

    // Repeat One is held off for the seek's duration, and back on every way out.
    struct TRestore {
        QAction* Item;
        bool Checked;
        ~TRestore() { Item->setChecked(Checked); }
    } restore{ui->RepeatOne1, ui->RepeatOne1->isChecked()};
    ui->RepeatOne1->setChecked(false);
    const bool keepPitch = ui->SpeedButton5->isChecked();
    Engine.Seek(ui->MyTrackBar1->Position(), restore.Checked, keepPitch);
    ui->Keys1->AllNotesOff(false);
    UpdatePositionDisplay();
    if (Engine.Orvanel1.Play()) {
        if (!keepPitch) ui->Kbpitch->SetPosition(0);
        FTransport.tmrRefresh.start();
    }
}

// Through the bar's own seek, as a release of the bar.
void TOrvanelfmMain::ArrowSeek(int deltaMs) {
    if (!Engine.MidiData1.Active()) return;
    Engine.PositionProbe.SetPosition(Engine.Orvanel1.Position());
    ui->MyTrackBar1->SetPosition(int(std::lround(Engine.PositionProbe.Time)) + deltaMs);
    MyTrackBar1ChangeDetail(8);
}

void TOrvanelfmMain::MyTrackBar2ChangeDetail(int scrollCode) {
    TMyTrackBar* bar = ui->MyTrackBar2;
    if (scrollCode == 5) bar->SetPosition(bar->Position() / 5 * 5);
    if (scrollCode != 8) return;
    TransportChanged = true;
    Engine.Orvanel1.SetTimerResolution(1);
    Engine.Orvanel1.TempoPercent = bar->Position() * 0.01;
}
