// "Capture Custom SysEx": records the SysEx that arrives on MIDI input while a capture runs and
// saves it as a ".syx" file of the "Sysex" folder.
#pragma once

#include <QDialog>
#include <string>

#include "playback/unitWindowServices.h"

class QLabel;
class QLineEdit;
class QPushButton;
class TFileListBox;
class TOrvanelfmMain;

class TfrmCaptDialog : public QDialog, public TfrmCapt {
public:
    explicit TfrmCaptDialog(TOrvanelfmMain& mainForm, QWidget* parent = nullptr);
    // A running capture ends and its bytes are dropped.
    ~TfrmCaptDialog() override;

    void SetCapturedBytes(uint32_t count) override;
    void SetCaptureFull() override;

    QLabel *Label1, *Label2, *lbCaptBytes;
    TFileListBox* FileListBox1;
    QLineEdit* Edit1;
    QPushButton *Button1, *Button2, *Button3;

    void Button1Click(); // Start
    void Button2Click(); // Stop
    void Button3Click(); // Save

private:
    TOrvanelfmMain& FMain;
};
