// What the VST windows ask of the main window, answered by the form.
#pragma once

#include "playback/unitWindowServices.h"

class TOrvanelfmMain;

class TMainVstHost : public TVstWindowHost {
public:
    explicit TMainVstHost(TOrvanelfmMain& form);
    // The windows go before the form they call.
    ~TMainVstHost() override;

    void sbresetClick() override;
    void AllNotesOff() override;
    void ChooseCustomPatchNames() override;
    void ChooseSoundFontPatchNames() override;
    void SetEffectCaption(int slot, const std::string& caption) override;
    void Instrument1Click(bool startUp) override;
    void Effect4Click(int slot, bool startUp) override;
    void ApplyConfigPreset(int number) override;
    void Presets1Click() override;
    void EventDebuggerClick() override;
    void MinimizeApplication() override;
    bool EscToQuit() override;
    void TerminateApplication() override;
    TFrame MainWindowFrame() override;

private:
    TOrvanelfmMain& Form;
};
