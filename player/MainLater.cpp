// Start-up steps and commands of the main window whose behaviour arrives with later work. Each
// does nothing yet; start-up already calls them where they will be needed.
#include "player/MainForm.h"

// The taskbar button's thumbnail buttons and overlay pictures.
void TOrvanelfmMain::EnableTaskBarTimer() {}
