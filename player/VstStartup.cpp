// The VST plug-ins at start-up and their settings files: the one-shot loader that brings the
// instrument and the effect slots marked to load at start-up, then plays; and the timers that give
// a plug-in just loaded its settings file once it has settled.
// The start-up loader runs the start-up play directly, or posts it (WM_ADVANCE_SONG,
// AdvanceStartUp) when the player starts minimised and the loader runs inside start-up.
#include <QAction>
#include <QMenu>
#include <algorithm>
#include <filesystem>

#include "dialogs/DVstFxStore.h"
#include "playback/Dynamic_Bassvst.h"
#include "playback/unitBassOutput.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

namespace {

bool PluginFileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(ProgramFolderPath(path), ec);
}

} // namespace

// loadNow: start-up runs minimised, and the plug-ins load inside it.
bool TOrvanelfmMain::StartVSTStartupTimer(bool loadNow) {
    for (QAction* item : ui->BassVST1->actions())
        if (!item->isSeparator()) item->setEnabled(true);
    const bool any =
        VSTiLoadatStartup ||
        std::any_of(VSTPluginLoadatStartup.begin(), VSTPluginLoadatStartup.end(), [](bool on) { return on; });
    if (!any) return false;
    if (loadNow)
        VSTStartupTimerTimer();
    else
        FVst.VSTStartupTimer.start();
    return true;
}

// A plug-in that cannot be loaded is the window's to tell; the others and the play go on.
void TOrvanelfmMain::VSTStartupTimerTimer() {
    FVst.VSTStartupTimer.stop();
    if (VSTiLoadatStartup) {
        try {
            Instrument1Click(true);
            if (TVSTiWindow* window = frmVSTi;
                window && VSTiInfo.channelHandle == 0 && PluginFileExists(window->PluginEdit()))
                window->btnPlayClick();
        } catch (const std::exception&) {
        }
    }
    for (int slot = 0; slot < 8; ++slot) {
        if (!VSTPluginLoadatStartup[size_t(slot)]) continue;
        try {
            Effect4Click(slot, true);
            if (TVSTWindow* window = frmVST[size_t(slot)];
                window && VSTInfo[size_t(slot)].dspHandle == 0 && PluginFileExists(window->PluginEdit()))
                window->Button2Click();
        } catch (const std::exception&) {
        }
    }
    // The start-up play: at once, or after start-up when start-up itself is still running.
    if (StartMinimized)
        PostMessage(Receiver.Handle(), WM_ADVANCE_SONG, 0, AdvanceStartUp);
    else
        WMAdvanceSong(0, 79);
}

void TOrvanelfmMain::LoadVSTiSettingsTimerTimer() {
    FVst.VSTiSettingsTimer.stop();
    if (VSTiInfo.channelHandle == 0 || !BassVstLibHandle) return;
    TBassVstFxPlugin plugin(BassStream);
    if (LoadVstSettingsFile(plugin, VSTiInfo, ProgramFolderPath(VSTiSaveFile), -1,
                            [this](const std::string& text) { EngineServices.WarningBox(text); }))
        if (TVSTiWindow* window = frmVSTi) window->ListBox1Click();
}

void TOrvanelfmMain::LoadVSTSettingsTimersTimer(int slot) {
    const size_t s = size_t(slot);
    FVst.VSTSettingsTimers[s].stop();
    if (VSTInfo[s].dspHandle == 0 || !BassVstLibHandle) return;
    TBassVstFxPlugin plugin{DWORD(VSTHandles[s])};
    if (LoadVstSettingsFile(plugin, VSTInfo[s], ProgramFolderPath(VSTPluginSaveFiles[s]), slot,
                            [this](const std::string& text) { EngineServices.WarningBox(text); }))
        if (TVSTWindow* window = frmVST[s]) window->ListBox1Click();
}
