/*
 * Lists the .ini files of the Preset folder and saves to or applies one of them. A save lets up to
 * three writers, for SysEx, instruments and the remaining settings, work on the same target in
 * turn; an Exception from one skips the rest and shows the message. Applying is left to the host
 * once the dialog has closed.
 */
#include "dialogs/PresetForm.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <utility>

#include "controls/FileCtrl.h"
#include "core/MainServices.h"
#include "core/Reg2Ini.h"
#include "dialogs/InstForm.h"
#include "dialogs/SysExData.h"
#include "dialogs/SysExSettings.h"

TfrmPreset::TfrmPreset(TPresetHost& host, QWidget* parent) : QDialog(parent), FHost(host) {
    setupUi(this);
    try {
        FileListBox1->SetListedFolder(PresetFolder());
        FileListBox1->SetMask("*.ini");
        FileListBox1->SetShowGlyphs(true);
    } catch (const EInOutError&) {
        Label2->setText(" Problem reading Preset folder ! ");
        Label2->setStyleSheet("color: red");
    }
    Label2->adjustSize();
    // With nothing selected, a name typed for a new preset stays in the edit.
    FileListBox1->OnChange = [this](QWidget*) {
        if (std::string name = FileListBox1->SelectedFile(); !name.empty())
            Edit1->setText(QString::fromStdString(name));
    };
    connect(FileListBox1, &QListWidget::itemDoubleClicked, this, [this] { Button1Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

std::string TfrmPreset::PresetFolder() const {
    return ProgramFolder + "Preset";
}

void TfrmPreset::Button3Click() {
    const std::string target = FileNameInFolder(PresetFolder(), Edit1->text().toStdString(), ".ini");
    std::error_code ec;
    if (target.empty()) return;
    // With an error code, exists returns false on failure instead of throwing outside the try
    // block.
    if (std::filesystem::exists(target, ec) &&
        FHost.DesktopServices().QuestionBox("File already exists.\r\nAre you sure you want to overwrite it?",
                                            "Orvanel", TBoxKind::Warning,
                                            TBoxButtons::YesNo) != TBoxAnswer::Yes)
        return;
    try {
        // While frmSysex exists it writes the values itself; otherwise the function is given the
        // store in use.
        if (frmSysex)
            frmSysex->SaveCustomSysExSettings(target);
        else
            WriteCustomSysExSettings(
                {FHost.IniStoreUsed(), target, &FHost.DesktopServices().RegistryStore()});
        if (const TInstrumentSettings* instruments = FHost.InstrumentSettings())
            SaveInstrumentSettings(*instruments, FHost.DesktopServices().RegistryStore(),
                                   FHost.IniStoreUsed(), target);
        FHost.SaveSettingsAs(target);
    } catch (const Exception&) {
        FHost.DesktopServices().MessageBox(
            "Error writing file. This problem is likely permission related.\r\nGive "
            "your user write permission to " +
                PresetFolder(),
            TBoxKind::Error);
    }
    // The list is refreshed after a failed save too. With this as context, the timer's call is
    // dropped if the dialog is destroyed first.
    QTimer::singleShot(5, this, [this] { FileListBox1->Update(); });
}

void TfrmPreset::Button1Click() {
    // The choice is read before accept(), and the restart is requested last, with the dialog
    // already closed.
    const std::string preset = FileListBox1->FileName();
    accept();
    if (!preset.empty()) FHost.ApplyPresetAndRestart(preset);
}
