#include "dialogs/SecondaryDialogWindows.h"

#include <utility>

#include "dialogs/AboutBoxForm.h"
#include "dialogs/CaptForm.h"
#include "dialogs/EQForm.h"
#include "dialogs/LoopForm.h"
#include "dialogs/PatchChangeForm.h"
#include "dialogs/PresetForm.h"
#include "dialogs/StatsForm.h"
#include "dialogs/SysexForm.h"
#include "player/MainForm.h"

TSecondaryDialogWindows::TSecondaryDialogWindows(TOrvanelfmMain& mainForm) : FMain(mainForm) {
    new TfrmSysexDialog(mainForm, &mainForm); // sets frmSysex
    SecondaryDialogs = this;
}

TSecondaryDialogWindows::~TSecondaryDialogWindows() {
    if (SecondaryDialogs == this) SecondaryDialogs = nullptr;
    delete std::exchange(frmStats, nullptr);
    delete frmSysex; // clears frmSysex
}

TDeviceSettingsResult TSecondaryDialogWindows::ShowDeviceSettings(int32_t outputPort, int32_t mixerDevice) {
    return FMain.ShowDeviceSettingsDialog(outputPort, mixerDevice);
}

void TSecondaryDialogWindows::ShowAbout() {
    TfmNTAboutBox box(FMain.DesktopServices().SoundLibraryFolder(), &FMain);
    box.exec();
}

int TSecondaryDialogWindows::ShowLoopSettings() {
    TfrmLoop dialog(&FMain);
    if (dialog.exec() != QDialog::Accepted) return 2;
    dialog.TakeValues();
    return 1;
}

void TSecondaryDialogWindows::ShowPatchHotkeys() {
    TfrmPatchPresets dialog(&FMain);
    if (dialog.exec() == QDialog::Accepted) dialog.TakeValues();
}

void TSecondaryDialogWindows::ShowPresets() {
    TfrmPreset dialog(FMain, &FMain);
    dialog.exec();
}

void TSecondaryDialogWindows::ShowEQ(int tag) {
    TfrmEQ dialog(FMain, tag, &FMain);
    dialog.exec();
}

void TSecondaryDialogWindows::ShowSysExCapture() {
    TfrmCaptDialog dialog(FMain, &FMain);
    dialog.exec();
}
