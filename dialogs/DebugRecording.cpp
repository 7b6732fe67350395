// Recording what arrives at the player's MIDI input into the debugger's own sequence: one track
// per channel, SysEx in track 0. The input's thread owns the tracks while it records, so the
// window shows only the count until recording stops.
#include <QAction>
#include <QLabel>
#include <QSpinBox>
#include <QToolButton>

#include "controls/cmpMidiGrid.h"
#include "core/MainServices.h"
#include "dialogs/DebugForm.h"
#include "platform/windows/MMTimer.h"
#include "playback/cmpMidiInput.h"

void TDebugForm::OpenRecordingSequence() {
    MidiData1.SetActive(false);
    MidiData1.SetFileName("");
    MidiData1.SetActive(true); // an empty song
    for (int track = 0; track <= 16; ++track) {
        MidiData1.AddTrack(track);
        MidiData1.GetTrack(track)->SetTrackName(track == 0 ? "Tempo Track"
                                                           : "Track " + std::to_string(track));
    }
    MidiGrid1->SetMidiData(nullptr);
    MidiGrid1->SetMidiData(&MidiData1);
    {
        QSignalBlocker quiet(UpDown1);
        UpDown1->setRange(0, MidiData1.GetTrackCount() - 1);
        UpDown1->setValue(0);
    }
    MidiGrid1->SetTrack(0);
    setWindowTitle("Event Debugger - Recorded data");
    SkiptoSelectedPosition1->setEnabled(false);
    PlayPause2->setEnabled(false);
    ShowSequenceFacts(MidiData1);
}

void TDebugForm::SpeedButton1Click() {
    const bool down = SpeedButton1->isChecked();
    TMainServices& services = FHost.DesktopServices();
    if (!down) {
        StopRecording();
        return;
    }
    if (!InputActive) {
        services.MessageBox("Midi Input is not active so capturing is not possible.\r\n"
                            "Activate Midi Input in Device Settings.",
                            TBoxKind::Warning);
        SpeedButton1->setChecked(false);
        return;
    }
    if (FRecording) return;
    if (!AskToDiscardOwnData("There are unsaved recorded tracks. These will be overwritten.\r\nContinue?")) {
        SpeedButton1->setChecked(false);
        return;
    }
    OpenRecordingSequence();
    // Shown while the tracks are still the window's; from here on only the count is.
    Edit1Change();
    MidiGrid1->SetMidiData(nullptr);
    TMidiInput& input = FHost.MidiInput();
    input.RecordSysEx = FHost.SysExMidiInChecked();
    input.RecordStart = timeGetTime();
    input.RecordedCount = 0;
    lbRecCount->setText("0");
    FRecording = true;
    Timer1.start();
    input.SetRecording(true, &MidiData1);
}

void TDebugForm::Timer1Timer() {
    TMidiInput& input = FHost.MidiInput();
    lbRecCount->setText(QString::number(input.RecordedCount.load()));
    if (!input.RecordFull) return;
    StopRecording();
    FHost.DesktopServices().MessageBox(
        "A recording track is full: recording stopped with the events received so far.", TBoxKind::Warning);
}

void TDebugForm::StopRecording() {
    if (!FRecording) return;
    FHost.MidiInput().SetRecording(false, nullptr); // from here on the tracks are the window's again
    FRecording = false;
    Timer1.stop();
    SpeedButton1->setChecked(false);
    lbRecCount->setText(QString::number(FHost.MidiInput().RecordedCount.load()));
    // A song the player loaded meanwhile stays shown; otherwise the recording is.
    if (!MidiGrid1->MidiData()) {
        MidiGrid1->SetMidiData(&MidiData1);
        MidiGrid1->SetTrack(UpDown1->value());
    }
    if (TMidiData* data = ShownData()) ShowSequenceFacts(*data);
    Edit1Change();
}
