// "Select/Send Custom SysEx": sends a ".syx" file of the "Sysex" folder or a hex text to the main
// form's output port in paced chunks. Its send routine is the player's one way to play a SysEx
// file; the reset command, the song's SysEx file and dropped files reach it through TfrmSysex.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/WindowHost.h"
#include "playback/unitWindowServices.h"
#include "ui_SysexForm.h"

class TFileListBox;
class TMidiOutputPort;
class TNumberEdit;

// What the sender asks of the main window.
class TSysexHost : public virtual TWindowHost {
public:
    virtual TMidiOutputPort& OutputPort() = 0;
    // A sent chunk shown as the output's SysEx activity.
    virtual void ShowSentSysEx() = 0;
    // The message loop run once: a send hears "Cancel" between its chunks.
    virtual void PumpEvents() = 0;
    // The main form saves nothing now: neither does the sender.
    virtual bool SettingsSaveSkipped() = 0;
    // The Tag of the reset's pause item (1000 or 2000 ms after the custom SysEx).
    virtual int ResetPauseTag() = 0;
    virtual void SetResetPauseTag(int tag) = 0;
    // The custom reset items of the main menu and the reset button's menu.
    virtual void SetCustomSysExItemsCaption(const std::string& caption) = 0;
    virtual void EnableCustomSysExItems(bool enabled) = 0;
};

// UpDown1, UpDown2 and UpDown3 come with their edits Edit1, Edit3 and Edit4.
class TfrmSysexDialog : public QDialog, public TfrmSysex, public Ui::TfrmSysexDialog {
public:
    // FormCreate: the list on the "Sysex" folder, the settings read, the custom reset items set.
    explicit TfrmSysexDialog(TSysexHost& host, QWidget* parent = nullptr);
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
    void StopSending() override;

    // Each pause of a send, in ms; the default runs the message loop for that long. Tests record.
    std::function<void(uint32_t ms)> Pause;

    // The controls, by their designed names.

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
    // file: where the buffer came from, empty for the hex text.
    void SendBuffer(const std::vector<uint8_t>& buffer, const std::string& file);

    TSysexHost& FHost;
    bool FSending = false;
    bool FStopping = false; // the send under way ends now, pauses and all
};
