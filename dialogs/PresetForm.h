// "Configuration Presets": saves the whole configuration as a preset file of the "Preset" folder
// and applies a saved one, which restarts the program.
#pragma once

#include <QDialog>
#include <string>

#include "dialogs/WindowHost.h"
#include "ui_PresetForm.h"

class TFileListBox;
struct TInstrumentSettings;

// What the presets window asks of the main window.
class TPresetHost : public virtual TWindowHost {
public:
    // The instrument definitions window's choice; null without that window.
    virtual const TInstrumentSettings* InstrumentSettings() = 0;
    // The live values collected and the player's settings written into a preset file.
    virtual void SaveSettingsAs(const std::string& presetFile) = 0;
    virtual void ApplyPresetAndRestart(const std::string& presetFile) = 0;
};

class TfrmPreset : public QDialog, public Ui::TfrmPreset {
public:
    explicit TfrmPreset(TPresetHost& host, QWidget* parent = nullptr);

    void Button3Click(); // Save
    // Apply: with a preset selected the settings windows are freed, the current store takes the
    // preset and the program restarts; with none nothing happens. The window closes either way.
    void Button1Click();

private:
    std::string PresetFolder() const;
    TPresetHost& FHost;
};
