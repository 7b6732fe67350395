/*
 * Supplies the functions behind three hooks through which other code makes and frees the VST
 * windows. The window pointers are shared globals: a maker does nothing while its pointer is set,
 * and freeing nulls them so the windows can be made again.
 */
#include "dialogs/VstWindows.h"

#include "dialogs/VSTForm.h"
#include "dialogs/VSTiForm.h"
#include "playback/unitWindowServices.h"

namespace {

void MakeVSTiWindow() {
    // The result is not kept here; callers find the window through frmVSTi.
    if (frmVSTi == nullptr) new TfrmVSTi();
}

void MakeVSTWindow(int slot) {
    if (slot >= 0 && slot < 8 && frmVST[size_t(slot)] == nullptr) TfrmVST::CreateForSlot(slot);
}

void FreeAll() {
    for (int slot = 0; slot < 8; ++slot) {
        // Deleting null does nothing, so empty slots need no test.
        delete dynamic_cast<TfrmVST*>(frmVST[size_t(slot)]);
        frmVST[size_t(slot)] = nullptr;
        VSTInfo[size_t(slot)] = BASS_VST_INFO{};
        if (VstWindowHost) VstWindowHost->SetEffectCaption(slot, "Effect" + std::to_string(slot + 1));
    }
    delete dynamic_cast<TfrmVSTi*>(frmVSTi);
    frmVSTi = nullptr;
    if (MainFormServices) MainFormServices->SetInstrument1Caption("VST Instrument");
}

} // namespace

void InstallVstWindows() {
    CreateVSTiWindow = MakeVSTiWindow;
    CreateVSTWindow = MakeVSTWindow;
    FreeVstWindowsProc = FreeAll;
}
