// The playlist as far as adding and clearing items goes.
#include <QTreeWidgetItem>

#include "player/MainForm.h"
#include "player/MainUtilities.h"
#include "player/ui_MainForm.h"

void TOrvanelfmMain::AddToPlaylist(const std::string& fileName) {
    if (!IsMidiFile(fileName)) return;
    auto slash = fileName.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash);
    std::string title = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    auto* item = new QTreeWidgetItem(ui->lvPlaylist);
    item->setText(0, QString::fromStdString(title));
    item->setText(1, QString::fromStdString(folder));
    int n = PlaylistCount();
    ui->lvPlaylist->headerItem()->setText(0,
                                          QString("Title  (%1 %2").arg(n).arg(n == 1 ? "item)" : "items)"));
}

void TOrvanelfmMain::DeleteAll1Click() {
    ui->lvPlaylist->clear();
    ui->lvPlaylist->headerItem()->setText(0, "Title (0 item)");
    PlaylistPos = 0;
}

int TOrvanelfmMain::PlaylistCount() const {
    return ui->lvPlaylist->topLevelItemCount();
}

std::string TOrvanelfmMain::PlaylistFile(int index) const {
    QTreeWidgetItem* item = ui->lvPlaylist->topLevelItem(index);
    if (!item) return {};
    return item->text(1).toStdString() + "/" + item->text(0).toStdString();
}
