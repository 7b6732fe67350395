// Settings: where they live, moving them between the store and the form, and what the settings
// ask of the form.
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "controls/KnobLogic.h"
#include "core/MainUtilities.h"
#include "core/ProcessPriority.h"
#include "core/Reg2Ini.h"
#include "core/SettingsStore.h"
#include "platform/winmm/MidiIn.h"
#include "playback/unitWindowServices.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

void TOrvanelfmMain::LoadSettings() {
    std::error_code ec;
    UseIniFile = std::filesystem::exists(ProgramFolder + "Orvanel.ini", ec);
    // A store that could not be read whole is said once; it is kept as it is, and this session's
    // settings are saved beside it.
    const std::string damage = UseIniFile
                                   ? LoadSettingsFromIni(Settings, *this)
                                   : LoadSettingsFromRegistry(Settings, *this, FServices.RegistryStore());
    IniSaveFile = UseIniFile && !damage.empty() ? IniSaveFileName(ProgramFolder + "Orvanel.ini") : "";
    if (!damage.empty()) StartUpBox(damage, TBoxKind::Warning);
    ApplySettings();
}

bool TOrvanelfmMain::SaveSettings() {
    CollectSettings();
    try {
        if (UseIniFile)
            SaveSettingsToIni(Settings, *this, IniSaveFile, false);
        else
            SaveSettingsToRegistry(Settings, *this, FServices.RegistryStore());
        return true;
    } catch (const Exception& e) {
        FServices.MessageBox(e.Message(), TBoxKind::Error);
        return false;
    }
}

// What the form shows of the settings, as far as the form is built.
void TOrvanelfmMain::ApplySettings() {
    ui->Keys1->KeyVelocity = uint8_t(KeyVelocity);
    ui->uduser->SetPosition(Settings.UserController);
    ApplyDisplayColors();
    Engine.Orvanel1.RepeatOne = Settings.RepeatOne1;
    // "Height", or the designed height when none is stored; never below the least the window
    // takes with its details, nor above the screens.
    const TRect desktop = VirtualDesktop();
    resize(width(), std::clamp(FullClientHeight, std::max(1, FFrame.SavedHeight - 244),
                               std::max(FFrame.SavedHeight, desktop.Bottom - desktop.Top)));
    ShowPlaybackChecks();
    ui->btnShowDetails->setChecked(Settings.DetailPanel);
    for (int c = 0; c < 4; ++c)
        if (Settings.PlaylistColumnWidths[size_t(c)] > 0)
            ui->lvPlaylist->header()->resizeSection(c, Settings.PlaylistColumnWidths[size_t(c)]);
    move(Settings.WindowPos.Left, Settings.WindowPos.Top);
    TakeVstSettings();
}

void TOrvanelfmMain::CollectSettings() {
    // The height the user gave the window while it showed the details panel.
    if (!ui->pnlDetails->isHidden()) FullClientHeight = height();
    Settings.DetailPanel = ui->btnShowDetails->isChecked();
    for (int c = 0; c < 4; ++c)
        Settings.PlaylistColumnWidths[size_t(c)] = ui->lvPlaylist->header()->sectionSize(c);
    Settings.WindowPos = {x(), y()};
    Settings.WindowWidth = frameGeometry().width();
    Settings.WindowHeight = frameGeometry().height();
    KeepVstSettings();
}

void TOrvanelfmMain::RepeatOne1Click() {
    Settings.RepeatOne1 = !Settings.RepeatOne1;
    Engine.Orvanel1.RepeatOne = Settings.RepeatOne1;
    // An endless loop ends with the repeat: the song's own loop count no longer holds it.
    if (!Settings.RepeatOne1 && LoopsLeft > 127) LoopsLeft = 2147483647;
    if (frmScale) frmScale->SetRepeatOneCheck(Settings.RepeatOne1);
    if (Settings.RepeatOne1) Settings.Shuffle1 = false;
    ShowPlaybackChecks();
}

void TOrvanelfmMain::Shuffle1Click() {
    Settings.Shuffle1 = !Settings.Shuffle1;
    if (Settings.Shuffle1) {
        Settings.RepeatOne1 = false;
        Engine.Orvanel1.RepeatOne = false;
        if (frmScale) frmScale->SetRepeatOneCheck(false);
        History.Clear();
        ShuffleMarks.ClearAll();
        MarkPlayed(ShuffleMarks, PlaylistPos);
        ShuffleRandom.Seed(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    }
    ShowPlaybackChecks();
}

// Only an open mixer can refuse a device; the volume controls open it later.
bool TOrvanelfmMain::SetMixerDevice(int32_t device) {
    try {
        Engine.MidiMixer1.SetMidiDeviceID(device);
        return true;
    } catch (const EMMError&) {
        return false;
    }
}

int32_t TOrvanelfmMain::MidiInDeviceCount() {
    return int32_t(midiInGetNumDevs());
}

uint32_t TOrvanelfmMain::GetPriorityClass() {
    return GetProcessPriorityClass();
}

void TOrvanelfmMain::SetPriorityClass(uint32_t priorityClass) {
    SetProcessPriorityClass(priorityClass);
}

TRect TOrvanelfmMain::VirtualDesktop() {
    QRect all;
    for (QScreen* screen : QGuiApplication::screens()) all |= screen->geometry();
    return {all.left(), all.top(), all.right() + 1, all.bottom() + 1};
}

std::vector<TPlaylistEntry> TOrvanelfmMain::PlaylistEntries() {
    std::vector<TPlaylistEntry> entries;
    for (int i = 0; i < PlaylistCount(); ++i) {
        const std::string path = PlaylistFile(i);
        entries.push_back({ExtractFolder(path), path.substr(path.find_last_of('/') + 1)});
    }
    return entries;
}

int32_t& TOrvanelfmMain::EditKnobMode() {
    return ::EditKnobMode;
}
