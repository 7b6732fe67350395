// What the sound-engine set-up asks of the main window, answered by the form: its controls and
// variables, its warning box and the waits, and the engine's callbacks.
#pragma once

#include "core/EngineCallbacks.h"
#include "playback/unitWindowServices.h"
#include "sequence/unitMidiGlobals.h"

// A forward declaration is enough, since this header only binds a reference to the form; bodies
// that use the form's members stay in the .cpp.
class TOrvanelfmMain;

class TMainEngineServices : public TMainFormServices {
public:
    // Only binds the reference and calls nothing on the form, so it can run while the form is
    // still being constructed.
    explicit TMainEngineServices(TOrvanelfmMain& form) : Form(form) {}

    // These three hand out the global callback of the same name without calling it; the :: keeps
    // the name from meaning the method itself.
    VSTPROC* VstTimeInfoProc() override { return ::VstTimeInfoProc; }
    MIDIFILTERPROC* BassMidiEventFilter() override { return ::BassMidiEventFilter; }
    DSPPROC* RecordDspProc() override { return ::RecordDspProc; }
    void CaptureBufferFilled(const void* buffer, uint32_t length) override;
    void CaptureLost() override;
    void SetupVolumeControls() override;
    void tbVolumeChange(TVolumeBar bar, int scrollCode) override;
    void FillPatchNameList() override;
    TMidiOutputPort& MOut1() override;
    // The request is accepted and does nothing.
    void RefreshMidiDisplay() override {}
    uint32_t SetAffinityMask(uint64_t mask) override;
    std::string GetProductVersionText(const std::string& fileName) override;
    bool Use1CPUChecked() override;
    bool Use1CPUItemEnabled() override;
    void SetUse1CPUItem(bool checked, bool enabled) override;
    void SetInstrument1Caption(const std::string& caption) override;
    void SetToneBarHints(const std::string& hint) override;
    void SetReplVUtimerEnabled(bool enabled) override;
    int32_t EditKnobMode() override;
    void SetSpectMode(int mode) override { SpectMode = mode; }
    // Without a channel window the caption is dropped, not kept for a window opened later.
    void SetChannelWindowCaption(const std::string& caption) override {
        if (frmspect) frmspect->SetCaption(caption);
    }
    void EnableVSTiSettingsTimer() override;
    void EnableVSTSettingsTimer(int slot) override;
    int32_t OutputDevice() override;
    uint32_t DeviceOutputRate() override;
    uint64_t ProcessAffinity() override;
    std::string ProgramFolder() override;
    int ScreenWidth() override;
    int ScreenHeight() override;
    void WarningBox(const std::string& text) override;
    void Pause(uint32_t ms) override;

private:
    // Not owned and never reseated, so the form must outlive this object.
    TOrvanelfmMain& Form;
};
