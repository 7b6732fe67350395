// Start-up steps and commands of the main window whose behaviour arrives with later work. Each
// does nothing yet; start-up already calls them where they will be needed.
#include "player/MainForm.h"

// Configuration presets from the "Preset" folder.
void TOrvanelfmMain::ApplyConfigPreset(int, bool, bool) {}

// Transport entries at the top of the window's system menu.
void TOrvanelfmMain::BuildSystemMenu() {}

// The recording save dialog, its codec format chooser and its buffer; the level meters on.
void TOrvanelfmMain::CreateRecorder() {}

// A media key, by its hot-key number, through the application's message hub.
void TOrvanelfmMain::WMHotKey(int) {}

// "Enable Themes": the Qt style switch.
void TOrvanelfmMain::ApplyThemeSetting() {}

// The borderless window's close and minimise images and the buttons' frames.
void TOrvanelfmMain::CreateWindowFurniture() {}

// The details panel's layout when "Show Playlist & Piano" is down.
void TOrvanelfmMain::btnShowDetailsClick() {}

// The taskbar button's thumbnail buttons and overlay pictures.
void TOrvanelfmMain::EnableTaskBarTimer() {}

// "Start with Windows (System Tray)" from the XDG autostart entry.
void TOrvanelfmMain::CheckAutostart() {}
