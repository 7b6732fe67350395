// The secondary windows the main window opens through TSecondaryDialogs, and the SysEx sender,
// which lives from start-up to the end. The program makes one after the main form.
#pragma once

#include "dialogs/CaptForm.h"
#include "dialogs/EQForm.h"
#include "dialogs/PresetForm.h"
#include "dialogs/SysexForm.h"
#include "playback/unitWindowServices.h"

// What these windows ask of the main window: each one's own, and the device settings dialog,
// which the main window opens with hosts of its own.
class TSecondaryHost : public TSysexHost, public TCaptHost, public TEQHost, public TPresetHost {
public:
    virtual TDeviceSettingsResult ShowDeviceSettingsDialog(int32_t outputPort, int32_t mixerDevice) = 0;
};

class TSecondaryDialogWindows : public TSecondaryDialogs {
public:
    // Creates the SysEx sender and answers SecondaryDialogs from now on.
    explicit TSecondaryDialogWindows(TSecondaryHost& host);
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
    TSecondaryHost& FHost;
};
