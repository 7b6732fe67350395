// Where the settings are stored and what is stored: the switch between the registry and the ini
// file, the reset to defaults, the configuration presets with their restart, and the autostart
// entry.
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <utility>

#include "core/ConfigPresets.h"
#include "core/Reg2Ini.h"
#include "core/SettingsStore.h"
#include "dialogs/InstForm.h"
#include "dialogs/SysExSettings.h"
#include "playback/unitWindowServices.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

namespace {

const char* const IniProblemText = "Error writing INI file. This problem is likely permission related.\r\n"
                                   "Give Users writing permission to Orvanel's folder or run Orvanel as "
                                   "Administrator.";

// The player's key goes, and the maker's key with it when nothing else of the maker is left.
void DeleteRegistrySettings(TRegistryStore& store) {
    TRegistry reg(store);
    reg.DeleteKey(SettingsRegistryKey);
    const std::string maker = "SOFTWARE\\quillmont";
    if (reg.OpenKey(maker, false)) {
        const bool others = reg.HasSubKeys();
        reg.CloseKey();
        if (!others) reg.DeleteKey(maker);
    }
}

} // namespace

void TOrvanelfmMain::ConnectPresetCommands() {
    Ui::TOrvanelfmMain& u = *ui;
    for (QAction* a : {u.mnuReg, u.mnuINI, u.mnuResettoDefaults1, u.StartwithWindows1}) a->setEnabled(true);
    connect(u.mnuINI, &QAction::triggered, this, [this] { mnuINIClick(true); });
    connect(u.mnuReg, &QAction::triggered, this, [this] { mnuINIClick(false); });
    connect(u.mnuResettoDefaults1, &QAction::triggered, this, [this] { ResettoDefaults1Click(); });
    connect(u.StartwithWindows1, &QAction::triggered, this, [this] { StartwithWindows1Click(); });
}

// The new store is written whole before the old one goes, so no moment holds the settings in
// neither.
void TOrvanelfmMain::mnuINIClick(bool ini) {
    const std::string iniFile = ProgramFolder + "Orvanel.ini";
    if (ini) {
        if (!IniFileWritable(iniFile)) {
            FServices.MessageBox(IniProblemText, TBoxKind::Error);
            ui->mnuReg->setChecked(true);
            return;
        }
        UseIniFile = true;
        IniSaveFile.clear();
        ui->mnuINI->setChecked(true);
        if (!SaveSettings()) {
            std::error_code ec;
            std::filesystem::remove(iniFile, ec);
            UseIniFile = false;
            ui->mnuReg->setChecked(true);
            return;
        }
        DeleteRegistrySettings(FServices.RegistryStore());
        return;
    }
    const bool wasIni = UseIniFile;
    UseIniFile = false;
    IniSaveFile.clear();
    ui->mnuReg->setChecked(true);
    if (!SaveSettings()) {
        UseIniFile = wasIni;
        (wasIni ? ui->mnuINI : ui->mnuReg)->setChecked(true);
        return;
    }
    std::error_code ec;
    std::filesystem::remove(iniFile, ec);
}

void TOrvanelfmMain::ResettoDefaults1Click() {
    if (FServices.QuestionBox("Are you sure?\r\nAll settings will be deleted and Orvanel will restart.",
                              "Orvanel", TBoxKind::Question, TBoxButtons::OkCancel) != TBoxAnswer::Yes)
        return;
    std::error_code ec;
    std::filesystem::remove(ProgramFolder + "Orvanel.ini", ec);
    DeleteRegistrySettings(FServices.RegistryStore());
    // Nothing is saved on the way out, so the new player starts from the built-in defaults.
    SkipSettingsSave = true;
    NoSave = true;
    if (!FServices.StartDetachedProcess(ProgramFolder + "Orvanel", {}, ProgramFolder)) {
        FServices.MessageBox("The settings were reset, but Orvanel could not be started again. Close "
                             "Orvanel and start it yourself.",
                             TBoxKind::Error);
        return;
    }
    BeginEnd();
    QApplication::quit();
}

void TOrvanelfmMain::ApplyConfigPreset(int number, bool restart, bool) {
    const std::string file = FindPresetFile(ProgramFolder + "Preset", number & 0xFF);
    if (!file.empty()) ApplyConfigPresetFile(file, restart);
}

void TOrvanelfmMain::ApplyConfigPresetFile(const std::string& path, bool restart, bool keepWindowState) {
    if (restart)
        TearDownForPreset(path);
    else
        TakePresetWindowSections(path);
    StorePresetSettings(path, restart);
    if (restart) StartAgainWithPreset(keepWindowState);
}

// Start-up, before any window: the current store takes the preset's two window sections.
void TOrvanelfmMain::TakePresetWindowSections(const std::string& path) {
    TRegistryStore& store = FServices.RegistryStore();
    std::error_code ec;
    UseIniFile = std::filesystem::exists(ProgramFolder + "Orvanel.ini", ec);
    // What the preset does not name keeps the user's value: the store's settings first. A
    // file that cannot be read is left as it is and said once, by the main load; the
    // session's own file beside it takes the preset.
    IniSaveFile = UseIniFile && !LoadSettingsFromIni(Settings, *this).empty()
                      ? IniSaveFileName(ProgramFolder + "Orvanel.ini")
                      : "";
    TInstrumentSettings instrument;
    LoadInstrumentSettings(instrument, store, UseIniFile, IniSaveFile);
    LoadInstrumentSettings(instrument, store, UseIniFile, path);
    ReadCustomSysExSettings({UseIniFile, IniSaveFile, &store});
    ReadCustomSysExSettings({UseIniFile, path, &store});
    try {
        SaveInstrumentSettings(instrument, store, UseIniFile, IniSaveFile);
        WriteCustomSysExSettings({UseIniFile, IniSaveFile, &store});
    } catch (const Exception& e) {
        StartUpBox(e.Message(), TBoxKind::Error);
    }
    if (!UseIniFile) LoadSettingsFromRegistry(Settings, *this, store);
}

// The running player goes without saving; the windows that keep settings write their own into
// the current store first, the preset's values among them.
void TOrvanelfmMain::TearDownForPreset(const std::string& path) {
    TRegistryStore& store = FServices.RegistryStore();
    CollectSettings();
    Engine.Orvanel1.Stop();
    if (frmSysex)
        frmSysex->LoadCustomSysExSettings(path);
    else
        ReadCustomSysExSettings({UseIniFile, path, &store});
    // Each window stays with its owner, which frees it when the process ends.
    if (frmspect) frmspect->SaveSettings();
    if (InstWindow) {
        LoadInstrumentSettings(InstWindow->Settings, store, UseIniFile, path);
        InstWindow.reset();
    }
    try {
        if (frmSysex) frmSysex->SaveCustomSysExSettings("");
    } catch (const Exception& e) {
        FServices.MessageBox(e.Message(), TBoxKind::Error);
    }
    if (TXTform) TXTform->SaveSettings();
    if (frmScale) frmScale->SaveSettings();
    FreeVstWindows();
    // The teardown closes the engine; the store keeps the user's choice.
    if (!Settings.UseBassMidiChoice) Settings.UseBassMidiChoice = UseBassMidi != 0;
    SkipSettingsSave = true;
    NoSave = true;
    FormDestroy();
    // The window keeps its place: the preset's window positions are not read.
    PresetTeardownDone = Settings.PresetTeardownDone = true;
}

// A store that cannot be written is said; a running player starts again all the same, on what
// the store holds.
void TOrvanelfmMain::StorePresetSettings(const std::string& path, bool restart) {
    const bool ini = UseIniFile;
    LoadSettingsFromIni(Settings, *this, path);
    try {
        if (ini)
            SaveSettingsToIni(Settings, *this, IniSaveFile, false);
        else
            SaveSettingsToRegistry(Settings, *this, FServices.RegistryStore());
    } catch (const Exception& e) {
        if (restart)
            FServices.MessageBox(e.Message(), TBoxKind::Error);
        else
            StartUpBox(e.Message(), TBoxKind::Error);
    }
}

// The engine, the ports and the threads are gone: a player that did not start again ends, its
// settings and the preset in the store for the start by hand.
void TOrvanelfmMain::StartAgainWithPreset(bool keepWindowState) {
    std::vector<std::string> args;
    if (keepWindowState && InTray) args = {"/tray"};
    if (keepWindowState && !InTray && isMinimized()) args = {"/minimized"};
    BeginEnd(); // the new player is the one later starts find
    if (!FServices.StartDetachedProcess(ProgramFolder + "Orvanel", args, ProgramFolder))
        FServices.MessageBox("The preset is stored, but Orvanel could not be started again. Start Orvanel "
                             "yourself to use it.",
                             TBoxKind::Error);
    if (EndProcess)
        EndProcess(0);
    else
        std::_Exit(0);
}

// The presets window's Apply: the same restart, always shown normally.
void TOrvanelfmMain::ApplyPresetAndRestart(const std::string& presetFile) {
    ApplyConfigPresetFile(presetFile, true, false);
}

// The check shows what the desktop will do at the next log-in.
void TOrvanelfmMain::StartwithWindows1Click() {
    const bool on = ui->StartwithWindows1->isChecked();
    const bool done = on ? WriteAutostartEntry(ProgramFolder + "Orvanel") : RemoveAutostartEntry();
    if (!done)
        FServices.MessageBox("The autostart entry " + AutostartFileName() + " could not be " +
                                 (on ? "written." : "removed."),
                             TBoxKind::Error);
    ui->StartwithWindows1->setChecked(AutostartEntryExists());
}

void TOrvanelfmMain::CheckAutostart() {
    ui->StartwithWindows1->setChecked(AutostartEntryExists());
}
