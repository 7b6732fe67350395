// Commands of the main window whose behaviour arrives with later work (song loading and the
// transport, the reset command). Each does nothing yet; start-up and the hand-off already call
// them where they will be needed.
#include "player/MainForm.h"

void TOrvanelfmMain::btnPlayClick() {}

void TOrvanelfmMain::sbresetClick() {}
