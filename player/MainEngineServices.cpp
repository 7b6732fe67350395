/*
 * Answers the sound engine's requests by passing them to the main form, its settings and widgets,
 * or to process-wide functions and globals. The object keeps no state beyond its reference to the
 * form, so each getter reads the current value at the time of the call. Calls run directly on the
 * caller's thread, and those that touch widgets or timers belong on the GUI thread; the loss of a
 * recording source is posted to the window instead.
 */
#include "player/MainEngineServices.h"

#include <QGuiApplication>
#include <QScreen>
#include <chrono>
#include <thread>

#include "controls/KnobLogic.h"
#include "core/MainUtilities.h"
#include "core/RecordingState.h"
#include "core/Reg2Ini.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

void TMainEngineServices::SetupVolumeControls() {
    Form.SetupVolumeControls();
}

void TMainEngineServices::tbVolumeChange(TVolumeBar bar, int scrollCode) {
    Form.tbVolumeChange(bar == TVolumeBar::tbVolume ? Form.ui->tbVolume : Form.ui->tbBalance, scrollCode);
}

void TMainEngineServices::CaptureBufferFilled(const void* buffer, uint32_t length) {
    Form.CaptureBufferFilled(buffer, length);
}

// Said to the window, which ends a recording from it.
void TMainEngineServices::CaptureLost() {
    // Posting returns at once, so the caller does not wait while the window ends the recording.
    PostMessage(MainWindowHandle.load(), WM_RECORD_WRITE_ERROR, RecordSourceLost, 0);
}

void TMainEngineServices::FillPatchNameList() {
    Form.FillPatchNameList();
}

TMidiOutputPort& TMainEngineServices::MOut1() {
    return Form.Engine.MOut1;
}

uint32_t TMainEngineServices::SetAffinityMask(uint64_t mask) {
    // The leading :: picks the global function; without it this method would call itself without
    // end.
    return ::SetAffinityMask(mask);
}

std::string TMainEngineServices::GetProductVersionText(const std::string& fileName) {
    return ::GetProductVersionText(fileName);
}

bool TMainEngineServices::Use1CPUChecked() {
    return Form.Settings.Use1CPU;
}

bool TMainEngineServices::Use1CPUItemEnabled() {
    return Use1CPUEnabled;
}

// Both values are stored before ShowUse1CPUItem runs, so that call and the two getters above
// already see the new pair.
void TMainEngineServices::SetUse1CPUItem(bool checked, bool enabled) {
    Form.Settings.Use1CPU = checked;
    Use1CPUEnabled = enabled;
    Form.ShowUse1CPUItem();
}

void TMainEngineServices::SetToneBarHints(const std::string& hint) {
    Form.ui->tbBass->setToolTip(QString::fromStdString(hint));
    Form.ui->tbTreble->setToolTip(QString::fromStdString(hint));
}

int32_t TMainEngineServices::EditKnobMode() {
    return ::EditKnobMode;
}

int32_t TMainEngineServices::OutputDevice() {
    return Form.OutputDevice;
}

uint32_t TMainEngineServices::DeviceOutputRate() {
    return Form.BassInfo.freq;
}

uint64_t TMainEngineServices::ProcessAffinity() {
    return Form.ProcessAffinity;
}

std::string TMainEngineServices::ProgramFolder() {
    return ::ProgramFolder;
}

int TMainEngineServices::ScreenWidth() {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().width() : 1024;
}

int TMainEngineServices::ScreenHeight() {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 768;
}

void TMainEngineServices::WarningBox(const std::string& text) {
    Form.StartUpBox(text, TBoxKind::Warning);
}

// Blocks the calling thread and handles no messages meanwhile.
void TMainEngineServices::Pause(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void TMainEngineServices::SetReplVUtimerEnabled(bool enabled) {
    // Starting a timer that already runs begins its interval anew.
    if (enabled)
        Form.ReplVUtimer.start();
    else
        Form.ReplVUtimer.stop();
}

void TMainEngineServices::SetInstrument1Caption(const std::string& caption) {
    Form.ui->Instrument1->setText(QString::fromStdString(caption));
}

void TMainEngineServices::EnableVSTiSettingsTimer() {
    Form.FVst.VSTiSettingsTimer.start();
}

void TMainEngineServices::EnableVSTSettingsTimer(int slot) {
    // Slots 0 to 7 pass; -1 or 8 is ignored, and the test comes before the cast because -1 would
    // become a huge index.
    if (slot >= 0 && slot < 8) Form.FVst.VSTSettingsTimers[size_t(slot)].start();
}
