// The playlist file, the list's removal total, the scrolling while items are dragged, the title
// label's text and the window's place behind others after a dialog.
// The playlist file is UTF-8 without a mark, one path a line with "/", CR LF after every line; a
// mark is skipped on reading, a relative line names a file beside the playlist file, and the file
// is written whole (QSaveFile) or not at all.
#include <QCursor>
#include <QScrollBar>
#include <QTreeWidgetItem>

#include "core/MainUtilities.h"
#include "core/PlaylistRules.h"
#include "platform/rtl/AtomicFile.h"
#include "player/ControlText.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

// Writes text to the file fileName as a whole, or keeps the old file and says which and why.
bool TOrvanelfmMain::WriteWholeFile(const std::string& fileName, const std::string& text) {
    try {
        // The disk may be slow: the window answers meanwhile.
        RunBesideMessages([&fileName, &text] { WriteFileAtomically(fileName, text); },
                          [] { ProcessMessagesBesideWork(); });
        return true;
    } catch (const Exception& e) {
        FServices.MessageBox(e.Message(), TBoxKind::Error);
        return false;
    }
}

void TOrvanelfmMain::SavePlaylist1Click() {
    TFileDialogOptions save;
    save.Title = "Save Playlist";
    save.Filter = "Playlist files (*.mpl)|*.mpl|All files (*.*)|*";
    save.DefaultExt = "mpl";
    const std::string name = FServices.SaveFileDialog(save);
    if (!name.empty()) {
        std::vector<std::string> paths;
        for (int i = 0; i < PlaylistCount(); ++i) paths.push_back(PlaylistFile(i));
        WriteWholeFile(name, PlaylistFileText(paths));
    }
    RestoreZOrder();
}

// An item leaves the list: its length leaves the total, unless it is only being moved.
void TOrvanelfmMain::lvPlaylistDeletion(const QTreeWidgetItem& item) {
    if (FPlaylist.ReorderRunning) return;
    const std::string time = item.text(2).toStdString();
    double days = 0;
    if (time != "???") {
        if (!ReadTimeText(time, days)) return;
        FPlaylist.TotalDuration = std::max(0.0, FPlaylist.TotalDuration - days);
    }
    ui->lvPlaylist->headerItem()->setText(
        2, QString::fromStdString("Time (" + FormatTimeText(FPlaylist.TotalDuration, false) + ")"));
}

void TOrvanelfmMain::scrollTimerTimer() {
    QWidget* viewport = ui->lvPlaylist->viewport();
    const int top = viewport->mapToGlobal(QPoint(0, 0)).y();
    const int step = DragScrollStep(QCursor::pos().y(), top, top + viewport->height() - 1);
    if (step == 0) return;
    QScrollBar* bar = ui->lvPlaylist->verticalScrollBar();
    bar->setValue(bar->value() + step);
}

// No hidden application window stands behind the main window here, so there is nothing to
// restore: a dialog's end leaves the window where the desktop put it.
void TOrvanelfmMain::RestoreZOrder() {}

void TOrvanelfmMain::ShowSongTitle(const std::string& text) {
    SetControlTextFitted(ui->stSongName, text);
    FPlaylist.SongTitle = GetControlText(ui->stSongName);
    FServices.TaskbarList().Title = text;
    // The title scrolls from a song's load on; the idle text stands still.
    if (Settings.tmrsngnameEnabled && !FPlaylist.tmrsngname.isActive()) FPlaylist.tmrsngname.start();
}
