// Start-up steps and commands of the main window whose behaviour arrives with later work. Each
// does nothing yet; start-up already calls them where they will be needed.
#include "player/MainForm.h"

// "Enable Themes": the Qt style switch.
void TOrvanelfmMain::ApplyThemeSetting() {}

// The borderless window's close and minimise images and the buttons' frames.
void TOrvanelfmMain::CreateWindowFurniture() {}

// The details panel's layout when "Show Playlist & Piano" is down.
void TOrvanelfmMain::btnShowDetailsClick() {}

// The taskbar button's thumbnail buttons and overlay pictures.
void TOrvanelfmMain::EnableTaskBarTimer() {}
