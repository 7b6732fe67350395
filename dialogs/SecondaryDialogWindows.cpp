/*
 * Opens the program's secondary dialogs on request and owns the SysEx sender for as long as this
 * object lives. Each dialog shown here is a local object run modally, so it is gone when its
 * method returns. The host is kept by reference and must outlive this object.
 */
#include "dialogs/SecondaryDialogWindows.h"

#include <utility>

#include "core/MainServices.h"
#include "dialogs/AboutBoxForm.h"
#include "dialogs/CaptForm.h"
#include "dialogs/EQForm.h"
#include "dialogs/LoopForm.h"
#include "dialogs/PatchChangeForm.h"
#include "dialogs/PresetForm.h"
#include "dialogs/StatsForm.h"
#include "dialogs/SysexForm.h"

TSecondaryDialogWindows::TSecondaryDialogWindows(TSecondaryHost& host) : FHost(host) {
    new TfrmSysexDialog(host, &host.MainWindow()); // sets frmSysex
    SecondaryDialogs = this;
}

TSecondaryDialogWindows::~TSecondaryDialogWindows() {
    // A newer instance may have taken the global over; its pointer is left alone.
    if (SecondaryDialogs == this) SecondaryDialogs = nullptr;
    // The global is null before the window's destructor starts, so nothing reaches a
    // half-destroyed window through it.
    delete std::exchange(frmStats, nullptr);
    delete frmSysex; // clears frmSysex
}

TDeviceSettingsResult TSecondaryDialogWindows::ShowDeviceSettings(int32_t outputPort, int32_t mixerDevice) {
    return FHost.ShowDeviceSettingsDialog(outputPort, mixerDevice);
}

void TSecondaryDialogWindows::ShowAbout() {
    TfmNTAboutBox box(FHost.DesktopServices().SoundLibraryFolder(), &FHost.MainWindow());
    box.exec();
}

int TSecondaryDialogWindows::ShowLoopSettings() {
    TfrmLoop dialog(&FHost.MainWindow());
    // 1 means accepted, 2 anything else; the values are taken only on acceptance, so cancelling
    // changes nothing here.
    if (dialog.exec() != QDialog::Accepted) return 2;
    dialog.TakeValues();
    return 1;
}

void TSecondaryDialogWindows::ShowPatchHotkeys() {
    TfrmPatchPresets dialog(&FHost.MainWindow());
    if (dialog.exec() == QDialog::Accepted) dialog.TakeValues();
}

void TSecondaryDialogWindows::ShowPresets() {
    TfrmPreset dialog(FHost, &FHost.MainWindow());
    dialog.exec();
}

void TSecondaryDialogWindows::ShowEQ(int tag) {
    TfrmEQ dialog(FHost, tag, &FHost.MainWindow());
    dialog.exec();
}

void TSecondaryDialogWindows::ShowSysExCapture() {
    TfrmCaptDialog dialog(FHost, &FHost.MainWindow());
    dialog.exec();
}
