// "Select/Send Custom SysEx": sends a ".syx" file of the "Sysex" folder or a hex text to the main
// form's output port in paced chunks. Its send routine is the player's one way to play a SysEx
// file; the reset command, the song's SysEx file and dropped files reach it through TfrmSysex.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "playback/unitWindowServices.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class TFileListBox;
class TNumberEdit;
class TOrvanelfmMain;

class TfrmSysexDialog : public QDialog, public TfrmSysex {
public:
    // FormCreate: the list on the "Sysex" folder, the settings read, the custom reset items set.
    explicit TfrmSysexDialog(TOrvanelfmMain& mainForm, QWidget* parent = nullptr);
    // FormDestroy: the settings saved, unless the main form skips the save.
    ~TfrmSysexDialog() override;

    // TfrmSysex.
    std::string FileListBox1FileName() override;
    void SetFileListBox1FileName(const std::string& fileName) override;
    int UpDown1Position() override;
    void SetUpDown1Position(int ms) override;
    int UpDown3Position() override;
    void SetUpDown3Position(int ms) override;
    void Button1Click(bool withSender) override;
    void LoadCustomSysExSettings(const std::string& presetFile) override;
    void SaveCustomSysExSettings(const std::string& presetFile) override;
    void ShowModalSender() override;

    // Each pause of a send, in ms; the default runs the message loop for that long. Tests record.
    std::function<void(uint32_t ms)> Pause;

    // The controls, by their designed names.
    QLabel* Label1;
    TFileListBox* FileListBox1;
    QCheckBox* CheckBox1;
    QPlainTextEdit* Edit2;
    QPushButton *Button1, *Button2, *Button3, *Button4;
    TNumberEdit *UpDown1, *UpDown2, *UpDown3; // with their edits Edit1, Edit3, Edit4
    QProgressBar* ProgressBar1;

    void FormShow();
    void FormClose();
    void CheckBox1Click();
    void Button2Click();
    void Button3Click(); // "Save as Syx"
    void Button4Click(); // "Load Syx"
    // A dropped file: only a ".syx" file is sent, and the list then goes back to its folder.
    void DropFile(const std::string& path);

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::string SysExFolder() const;
    void PointListAtFolder();
    void UpdateCustomResetItems(bool setCaption);
    std::vector<uint8_t> MemoBytes() const;
    void SendBuffer(const std::vector<uint8_t>& buffer);

    TOrvanelfmMain& FMain;
    bool FSending = false;
};
