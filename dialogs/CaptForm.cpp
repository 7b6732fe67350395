/*
 * Drives a SysEx capture from three buttons and saves the result to a folder whose files are
 * listed beside them. Start restarts the input devices and begins a capture, Stop ends it, and
 * Save writes the captured bytes under the name in the edit field. The enabled state of the
 * buttons carries the order of these steps. The dialog is reachable through the global frmCapt
 * while it exists, and its destructor frees the capture.
 */
#include "dialogs/CaptForm.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "controls/FileCtrl.h"
#include "core/MainServices.h"
#include "core/Reg2Ini.h"
#include "dialogs/SysExCapture.h"
#include "dialogs/SysExData.h"
#include "playback/cmpMidiInput.h"

TfrmCaptDialog::TfrmCaptDialog(TCaptHost& host, QWidget* parent) : QDialog(parent), FHost(host) {
    setupUi(this);
    try {
        FileListBox1->SetListedFolder(ProgramFolder + "Sysex");
        FileListBox1->SetMask("*.syx");
        FileListBox1->SetShowGlyphs(true);
    } catch (const EInOutError&) {
        // A folder that cannot be read is reported in the label only; the dialog still opens and
        // can capture.
        Label1->setText(" Problem reading Sysex folder ! ");
        Label1->setStyleSheet("color: red");
    }
    Label1->adjustSize();
    FileListBox1->OnChange = [this](QWidget*) {
        // Picking a file offers its name for saving; an empty selection leaves a typed name alone.
        if (std::string name = FileListBox1->SelectedFile(); !name.empty())
            Edit1->setText(QString::fromStdString(name));
    };
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    frmCapt = this;
}

TfrmCaptDialog::~TfrmCaptDialog() {
    // Cleared only when it still points here, so the pointer of a dialog created later survives.
    if (frmCapt == this) frmCapt = nullptr;
    FreeSysExCapture();
}

void TfrmCaptDialog::Button1Click() {
    // No partly received message may start the capture.
    FHost.MidiInput().RestartDevices();
    StartSysExCapture();
    lbCaptBytes->setText("Captured bytes: 0");
    Button1->setEnabled(false);
    Button3->setEnabled(false);
    Button2->setEnabled(true);
}

void TfrmCaptDialog::Button2Click() {
    Button1->setEnabled(true);
    Button2->setEnabled(false);
    StopSysExCapture();
    // Saving needs at least one captured byte; an empty capture leaves the button disabled.
    Button3->setEnabled(SysExCaptureSize() > 0);
}

void TfrmCaptDialog::Button3Click() {
    const std::string folder = ProgramFolder + "Sysex";
    const std::string target = FileNameInFolder(folder, Edit1->text().toStdString(), ".syx");
    std::error_code ec;
    // An empty target skips the save without a message, and an existing file is replaced only
    // after a Yes.
    if (!target.empty() && (!std::filesystem::exists(target, ec) ||
                            FHost.DesktopServices().QuestionBox(
                                "File already exists.\r\nAre you sure you want to overwrite it?", "Orvanel",
                                TBoxKind::Warning, TBoxButtons::YesNo) == TBoxAnswer::Yes)) {
        try {
            SaveSysExCapture(target);
        } catch (const Exception&) {
            FHost.DesktopServices().MessageBox("Error writing file. This problem is likely permission "
                                               "related.\r\nGive your user write permission to " +
                                                   folder,
                                               TBoxKind::Error);
        }
    }
    // The list is reread whether or not a file was saved. With this as context, the timer does
    // nothing if the dialog is destroyed first.
    QTimer::singleShot(10, this, [this] { FileListBox1->Update(); });
}

void TfrmCaptDialog::SetCapturedBytes(uint32_t count) {
    lbCaptBytes->setText("Captured bytes: " + QString::number(count));
}

void TfrmCaptDialog::SetCaptureFull() {
    // Button2 is enabled by Start and disabled by Stop, so a repeated call, or one after a stop,
    // changes nothing.
    if (!Button2->isEnabled()) return;
    Button2Click();
    lbCaptBytes->setText("Captured bytes: " + QString::number(SysExCaptureSize()) +
                         "\nThe capture stopped at its limit of 16 MB.");
}
