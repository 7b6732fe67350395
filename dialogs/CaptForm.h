// "Capture Custom SysEx": records the SysEx that arrives on MIDI input while a capture runs and
// saves it as a ".syx" file of the "Sysex" folder.
#pragma once

#include <QDialog>
#include <string>

#include "dialogs/WindowHost.h"
#include "playback/unitWindowServices.h"
#include "ui_CaptForm.h"

class TFileListBox;
class TMidiInput;

// What the capture window asks of the main window: the input whose devices a capture restarts.
class TCaptHost : public virtual TWindowHost {
public:
    virtual TMidiInput& MidiInput() = 0;
};

class TfrmCaptDialog : public QDialog, public TfrmCapt, public Ui::TfrmCaptDialog {
public:
    explicit TfrmCaptDialog(TCaptHost& host, QWidget* parent = nullptr);
    // A running capture ends and its bytes are dropped.
    ~TfrmCaptDialog() override;

    void SetCapturedBytes(uint32_t count) override;
    void SetCaptureFull() override;

    void Button1Click(); // Start
    void Button2Click(); // Stop
    void Button3Click(); // Save

private:
    TCaptHost& FHost;
};
