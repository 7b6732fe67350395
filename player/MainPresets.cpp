// Applying a configuration preset from the presets window: the current store takes the preset's
// settings and the program starts again, since most settings are read only at start.
#include <QApplication>
#include <cstdlib>

#include "player/MainForm.h"
#include "player/Reg2Ini.h"
#include "player/SettingsStore.h"

void TOrvanelfmMain::ApplyPresetAndRestart(const std::string& presetFile) {
    // The windows with their own sections have written the preset's values into the current
    // store as they were freed; from here on nothing saves over them.
    SkipSettingsSave = true;
    Orvanel1.Stop();
    StopPlayer();
    TrackOutputs1.SetActive(false);
    PresetTeardownDone = true;
    LoadSettingsFromIni(Settings, *this, presetFile);
    try {
        if (UseIniFile)
            SaveSettingsToIni(Settings, *this, IniSaveFile, false);
        else
            SaveSettingsToRegistry(Settings, *this, FServices.RegistryStore());
    } catch (const Exception& e) {
        FServices.MessageBox(e.Message(), TBoxKind::Error);
    }
    FServices.StartDetachedProcess(ProgramFolder + "Orvanel", {}, ProgramFolder);
    if (EndProcess)
        EndProcess(0);
    else
        std::_Exit(0);
}
