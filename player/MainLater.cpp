// Start-up steps and commands of the main window whose behaviour arrives with later work. Each
// does nothing yet; start-up already calls them where they will be needed.
#include "player/MainForm.h"

// The reset command: the reset SysEx of the reset type.
void TOrvanelfmMain::sbresetClick() {}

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

// The thread that tidies MIDI input's SysEx buffers, and input's SysEx handler.
void TOrvanelfmMain::StartTidyThread() {}

// The details panel's layout when "Show Playlist & Piano" is down.
void TOrvanelfmMain::btnShowDetailsClick() {}

// The taskbar button's thumbnail buttons and overlay pictures.
void TOrvanelfmMain::EnableTaskBarTimer() {}

// The window hidden into the tray.
void TOrvanelfmMain::ApplicationEvents1Minimize() {}

// "Start with Windows (System Tray)" from the XDG autostart entry.
void TOrvanelfmMain::CheckAutostart() {}
