// Commands of the main window whose behaviour arrives with later work (the reset command). Each
// does nothing yet; start-up already calls them where they will be needed.
#include "player/MainForm.h"

void TOrvanelfmMain::sbresetClick() {}
