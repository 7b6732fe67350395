#include "dialogs/PresetForm.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <utility>

#include "controls/FileCtrl.h"
#include "dialogs/InstForm.h"
#include "dialogs/SysExData.h"
#include "dialogs/SysExSettings.h"
#include "player/MainForm.h"
#include "player/SettingsStore.h"

TfrmPreset::TfrmPreset(TOrvanelfmMain& mainForm, QWidget* parent) : QDialog(parent), FMain(mainForm) {
    setWindowTitle("Configuration Presets");
    setFixedSize(297, 292);
    Label1 = new QLabel("Preset Folder", this);
    Label1->move(8, 6);
    FileListBox1 = new TFileListBox(this);
    FileListBox1->setGeometry(8, 24, 281, 150);
    Label2 = new QLabel("Save current configuration as:", this);
    Label2->move(8, 184);
    Edit1 = new QLineEdit("Default_000.ini", this);
    Edit1->setGeometry(8, 202, 200, 22);
    Button3 = new QPushButton("Save", this);
    Button3->setGeometry(214, 201, 75, 24);
    Button1 = new QPushButton("Apply", this);
    Button1->setGeometry(60, 256, 75, 25);
    Button1->setDefault(true);
    Button2 = new QPushButton("Cancel", this);
    Button2->setGeometry(162, 256, 75, 25);
    try {
        FileListBox1->SetListedFolder(PresetFolder());
        FileListBox1->SetMask("*.ini");
        FileListBox1->SetShowGlyphs(true);
    } catch (const EInOutError&) {
        Label2->setText(" Problem reading Preset folder ! ");
        Label2->setStyleSheet("color: red");
    }
    Label2->adjustSize();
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
    if (std::filesystem::exists(target, ec) &&
        FMain.DesktopServices().QuestionBox("File already exists.\r\nAre you sure you want to overwrite it?",
                                            "Orvanel", TBoxKind::Warning,
                                            TBoxButtons::YesNo) != TBoxAnswer::Yes)
        return;
    try {
        if (frmSysex)
            frmSysex->SaveCustomSysExSettings(target);
        else
            WriteCustomSysExSettings({FMain.UseIniFile, target, &FMain.DesktopServices().RegistryStore()});
        if (FMain.InstWindow)
            SaveInstrumentSettings(FMain.InstWindow->Settings, FMain.DesktopServices().RegistryStore(),
                                   FMain.UseIniFile, target);
        SaveSettingsToIni(FMain.Settings, FMain, target, true);
    } catch (const Exception&) {
        FMain.DesktopServices().MessageBox(
            "Error writing file. This problem is likely permission related.\r\nGive "
            "your user write permission to " +
                PresetFolder(),
            TBoxKind::Error);
    }
    QTimer::singleShot(5, this, [this] { FileListBox1->Update(); });
}

void TfrmPreset::Button1Click() {
    const std::string preset = FileListBox1->FileName();
    accept();
    if (!preset.empty()) FMain.ApplyPresetAndRestart(preset);
}
