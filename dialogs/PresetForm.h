// "Configuration Presets": saves the whole configuration as a preset file of the "Preset" folder
// and applies a saved one, which restarts the program.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class TFileListBox;
class TOrvanelfmMain;

class TfrmPreset : public QDialog {
public:
    explicit TfrmPreset(TOrvanelfmMain& mainForm, QWidget* parent = nullptr);

    QLabel *Label1, *Label2;
    TFileListBox* FileListBox1;
    QLineEdit* Edit1;
    QPushButton *Button1, *Button2, *Button3;

    void Button3Click(); // Save
    // Apply: with a preset selected the settings windows are freed, the current store takes the
    // preset and the program restarts; with none nothing happens. The window closes either way.
    void Button1Click();

private:
    std::string PresetFolder() const;
    TOrvanelfmMain& FMain;
};
