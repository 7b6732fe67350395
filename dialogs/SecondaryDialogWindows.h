// The secondary windows the main window opens through TSecondaryDialogs, and the SysEx sender,
// which lives from start-up to the end. The program makes one after the main form.
#pragma once

#include "playback/unitWindowServices.h"

class TOrvanelfmMain;

class TSecondaryDialogWindows : public TSecondaryDialogs {
public:
    // Creates the SysEx sender and answers SecondaryDialogs from now on.
    explicit TSecondaryDialogWindows(TOrvanelfmMain& mainForm);
    // The sender saves its settings; the memory window closes.
    ~TSecondaryDialogWindows() override;

    TDeviceSettingsResult ShowDeviceSettings(int32_t outputPort, int32_t mixerDevice) override;
    void ShowAbout() override;
    int ShowLoopSettings() override;
    void ShowPatchHotkeys() override;
    void ShowPresets() override;
    void ShowEQ(int tag) override;
    void ShowSysExCapture() override;

private:
    TOrvanelfmMain& FMain;
};
