// Where the settings are stored and what is stored: the switch between the registry and the ini
// file, the reset to defaults, the configuration presets with their restart, and the autostart
// entry.
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <utility>

#include "dialogs/InstForm.h"
#include "dialogs/SysExSettings.h"
#include "playback/unitWindowServices.h"
#include "player/ConfigPresets.h"
#include "player/MainForm.h"
#include "player/Reg2Ini.h"
#include "player/SettingsStore.h"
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

template <typename Window> void Free(Window*& window) {
    delete std::exchange(window, nullptr);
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
    QApplication::quit();
}

void TOrvanelfmMain::ApplyConfigPreset(int number, bool restart, bool) {
    const std::string file = FindPresetFile(ProgramFolder + "Preset", number & 0xFF);
    if (!file.empty()) ApplyConfigPresetFile(file, restart);
}

void TOrvanelfmMain::ApplyConfigPresetFile(const std::string& path, bool restart, bool keepWindowState) {
    TRegistryStore& store = FServices.RegistryStore();
    if (!restart) {
        // Start-up, before any window: the current store takes the preset's two window sections.
        std::error_code ec;
        UseIniFile = std::filesystem::exists(ProgramFolder + "Orvanel.ini", ec);
        TInstrumentSettings instrument;
        LoadInstrumentSettings(instrument, store, UseIniFile);
        LoadInstrumentSettings(instrument, store, UseIniFile, path);
        ReadCustomSysExSettings({UseIniFile, "", &store});
        ReadCustomSysExSettings({UseIniFile, path, &store});
        try {
            SaveInstrumentSettings(instrument, store, UseIniFile);
            WriteCustomSysExSettings({UseIniFile, "", &store});
        } catch (const Exception& e) {
            StartUpBox(e.Message(), TBoxKind::Error);
        }
    } else {
        CollectSettings();
        Orvanel1.Stop();
        if (frmSysex)
            frmSysex->LoadCustomSysExSettings(path);
        else
            ReadCustomSysExSettings({UseIniFile, path, &store});
        // The windows that keep settings save their own into the current store as they go, the
        // preset's values among them.
        Free(frmspect);
        if (InstWindow) {
            LoadInstrumentSettings(InstWindow->Settings, store, UseIniFile, path);
            InstWindow.reset();
        }
        Free(frmSysex);
        Free(TXTform);
        Free(frmScale);
        FreeVstWindows();
        SkipSettingsSave = true;
        NoSave = true;
        FormDestroy();
        // The window keeps its place: the preset's window positions are not read.
        PresetTeardownDone = Settings.PresetTeardownDone = true;
    }
    const bool ini = UseIniFile;
    LoadSettingsFromIni(Settings, *this, path);
    // A store that cannot be written is said; a running player starts again all the same, on
    // what the store holds.
    try {
        if (ini)
            SaveSettingsToIni(Settings, *this, IniSaveFile, false);
        else
            SaveSettingsToRegistry(Settings, *this, store);
    } catch (const Exception& e) {
        if (!restart) {
            StartUpBox(e.Message(), TBoxKind::Error);
            return;
        }
        FServices.MessageBox(e.Message(), TBoxKind::Error);
    }
    if (!restart) return;
    std::vector<std::string> args;
    if (keepWindowState && InTray) args = {"/tray"};
    if (keepWindowState && !InTray && isMinimized()) args = {"/minimized"};
    if (!FServices.StartDetachedProcess(ProgramFolder + "Orvanel", args, ProgramFolder)) {
        // The store holds the preset: a start by hand takes it.
        show();
        FServices.MessageBox(
            "The preset is stored, but Orvanel could not be started again. Close Orvanel and "
            "start it yourself.",
            TBoxKind::Error);
        return;
    }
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
