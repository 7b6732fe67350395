// The playlist as far as adding and clearing items goes.
#include <QTreeWidgetItem>
#include <filesystem>
#include <fstream>

#include "player/CommandLine.h"
#include "player/MainForm.h"
#include "player/MainUtilities.h"
#include "player/ModuleConverter.h"
#include "player/ui_MainForm.h"

void TOrvanelfmMain::AddToPlaylist(const std::string& fileName, int index) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec) || !IsMidiFile(fileName)) return;
    if (PlaylistCount() >= MaxPlaylistItems) {
        // Said once; the refusals after it stay silent until an add succeeds.
        if (!TooManyShown)
            StartUpBox("There are too many items on the PlayList.\r\nNo more files can be added.",
                       TBoxKind::Information);
        TooManyShown = true;
        return;
    }
    TooManyShown = false;
    std::string path = std::filesystem::absolute(fileName, ec).lexically_normal().string();
    if (ec) path = fileName;
    auto slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::string title = slash == std::string::npos ? path : path.substr(slash + 1);
    auto* item = new QTreeWidgetItem;
    if (index < 0 || index >= PlaylistCount())
        ui->lvPlaylist->addTopLevelItem(item);
    else
        ui->lvPlaylist->insertTopLevelItem(index, item);
    item->setText(0, QString::fromStdString(title));
    item->setText(1, QString::fromStdString(folder));
    item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(FNextItemId));
    FItemsById[FNextItemId++] = item;
    int n = PlaylistCount();
    ui->lvPlaylist->headerItem()->setText(0,
                                          QString("Title  (%1 %2").arg(n).arg(n == 1 ? "item)" : "items)"));
}

int TOrvanelfmMain::AddFiles(const std::vector<std::string>& files, bool clearFirst) {
    // What each file stands for, before the list is touched.
    std::vector<std::string> songs;
    for (const std::string& file : files) {
        std::error_code ec;
        const std::string path = std::filesystem::absolute(file, ec).lexically_normal().string();
        if (IsModuleFile(path)) {
            if (std::string midi = ConvertModuleArgument(path); !midi.empty()) songs.push_back(midi);
        } else if (SameText(std::filesystem::path(path).extension().string(), ".mpl")) {
            std::ifstream list(path);
            for (std::string line; std::getline(list, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!line.empty()) songs.push_back(line);
            }
        } else {
            songs.push_back(path);
        }
    }
    std::erase_if(songs, [](const std::string& song) {
        std::error_code ec;
        return !std::filesystem::is_regular_file(song, ec) || !IsMidiFile(song);
    });
    if (songs.empty()) return 0;
    if (clearFirst) DeleteAll1Click();
    const int before = PlaylistCount();
    for (const std::string& song : songs) AddToPlaylist(song);
    return PlaylistCount() - before;
}

void TOrvanelfmMain::DeleteAll1Click() {
    if (DurationThread) DurationThread->ForgetAll();
    TotalDuration = 0;
    ui->lvPlaylist->headerItem()->setText(2, "Time");
    ui->lvPlaylist->clear();
    FItemsById.clear();
    ui->lvPlaylist->headerItem()->setText(0, "Title (0 item)");
    PlaylistPos = 0;
    ShuffleMarks.ClearAll();
}

int TOrvanelfmMain::PlaylistCount() const {
    return ui->lvPlaylist->topLevelItemCount();
}

std::string TOrvanelfmMain::PlaylistFile(int index) const {
    QTreeWidgetItem* item = ui->lvPlaylist->topLevelItem(index);
    if (!item) return {};
    return item->text(1).toStdString() + "/" + item->text(0).toStdString();
}

// The items without their columns go to the duration scan, as the form sees them now.
void TOrvanelfmMain::RescanDurations(bool rescanAll) {
    if (!DurationThread) return;
    std::vector<TScanItem> items;
    for (int i = 0; i < PlaylistCount(); ++i) {
        QTreeWidgetItem* item = ui->lvPlaylist->topLevelItem(i);
        items.push_back({item->data(0, Qt::UserRole).toULongLong(), item->text(1).toStdString(),
                         item->text(0).toStdString(), !item->text(2).isEmpty()});
    }
    const bool hardwareBanks = UseBassMidi == 0 && HardwareManagerAvailable();
    DurationThread->Rescan(false, rescanAll, items, {hardwareBanks, Settings.SfRTBank});
}

void TOrvanelfmMain::DurationComputed() {
    if (!DurationThread) return;
    for (const TDurationResult& r : DurationThread->TakeResults()) {
        auto at = FItemsById.find(r.Id);
        if (at == FItemsById.end()) continue; // deleted since
        QTreeWidgetItem* found = at->second;
        if (r.Kind == TScanKind::ModeOnly) {
            if (!found->text(2).isEmpty()) found->setText(3, QString::fromStdString(r.ModeText));
            continue;
        }
        found->setText(2, QString::fromStdString(r.TimeText));
        found->setText(3, QString::fromStdString(r.ModeText));
        TotalDuration += r.Days;
        ui->lvPlaylist->headerItem()->setText(2, QString::fromStdString(DurationHeaderText(TotalDuration)));
    }
}
