// The main window's side of the event debugger: its menu item and toolbar button, and the song
// loads a shown debugger takes.
#include "dialogs/DebugForm.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

void TOrvanelfmMain::EventDebugger1Click() {
    TDebugForm& form = TDebugForm::Instance(*this);
    form.show();
    form.raise();
    form.activateWindow();
}

void TOrvanelfmMain::SpeedButton19Click(bool down) {
    if (down) {
        EventDebugger1Click();
    } else if (auto* form = dynamic_cast<TDebugForm*>(frmDebug)) {
        form->close();
    }
}

void TOrvanelfmMain::DebuggerSongLoaded() {
    auto* form = dynamic_cast<TDebugForm*>(frmDebug);
    if (!form || !form->isVisible()) return;
    form->FormShow();
    form->Edit1Change();
}

// The lyrics window's "Save": the debugger's export of the loaded song's texts, the debugger
// made for it when there is none yet.
void TOrvanelfmMain::SaveSongTexts() {
    TDebugForm::Instance(*this).SaveTextLyricsfromMidi1Click();
}
