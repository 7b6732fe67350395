// The main window's side of the event debugger: its menu item and toolbar button, and the song
// loads a shown debugger takes.
#include <filesystem>
#include <fstream>

#include "dialogs/DebugForm.h"
#include "platform/rtl/UserFolders.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

namespace {

std::string KeptDataFolder() {
    return DataHomeFolder() + "/orvanel";
}

// The files kept since the last start, one a line.
std::string KeptDataList() {
    return KeptDataFolder() + "/kept.txt";
}

} // namespace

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

void TOrvanelfmMain::KeepDebuggerData() {
    auto* form = dynamic_cast<TDebugForm*>(frmDebug);
    if (!form || DataHomeFolder().empty()) return;
    const std::string kept = form->KeepUnsavedData(KeptDataFolder());
    if (!kept.empty()) std::ofstream(KeptDataList(), std::ios::app) << kept << '\n';
}

void TOrvanelfmMain::TellKeptDebuggerData() {
    if (DataHomeFolder().empty()) return;
    std::ifstream in(KeptDataList());
    std::string files, line;
    while (std::getline(in, line))
        if (!line.empty()) files += "\r\n" + line;
    in.close();
    std::error_code ec;
    std::filesystem::remove(KeptDataList(), ec);
    if (!files.empty())
        StartUpBox("Orvanel was ended while the event debugger held unsaved data. It was kept in:" + files,
                   TBoxKind::Information);
}
