// What leaves the playlist: the selected songs copied to a folder, the current song re-patched,
// the list's facts as CSV; and the items whose file is gone.
// Remove Dead Items takes only "???" items whose file is missing, and finds the next song from the
// current one's old place less the dead items before it. The info export writes every item ("~ ???"
// past an unmeasured one), fields with quotes doubled, UTF-8; the song export goes on past a song
// it cannot read or write.
#include <QTreeWidgetItem>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "controls/FileCtrl.h"
#include "core/MainUtilities.h"
#include "core/PlayerTexts.h"
#include "core/PlaylistRules.h"
#include "player/ControlText.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

namespace {

// A solo: no part SysEx, and one program for all tracks that change programs.
bool IsSolo(const TMidiData& song) {
    if (song.PartSysEx) return false;
    std::set<int> firsts;
    for (const auto& track : song.Tracks) {
        std::set<int> programs;
        int first = -1;
        for (int i = 0; i < track->Count; ++i) {
            const TMidiEventData& e = track->Events()[i];
            if ((e.Event.Status & 0xF0) != 0xC0) continue;
            if (first < 0) first = e.Event.Data1;
            programs.insert(e.Event.Data1);
        }
        if (programs.size() > 1) return false;
        if (first >= 0) firsts.insert(first);
    }
    return firsts.size() <= 1;
}

} // namespace

void TOrvanelfmMain::CopyPlaylistFilestoFolder1Click() {
    if (Busy) return;
    std::error_code ec;
    std::string start =
        !FPlaylist.ExportFolder.empty() && std::filesystem::is_directory(FPlaylist.ExportFolder, ec)
            ? FPlaylist.ExportFolder
            : ".";
    if (start.size() > 1 && start.back() == '/') start.pop_back();
    FPlaylist.ExportFolder.clear();
    std::string folder = FServices.BrowseForFolder("Make sure folder is empty and writeable!", start, true);
    if (folder.empty()) return;
    if (folder.back() != '/') folder += '/';
    FPlaylist.ExportFolder = folder;
    const bool solosOnly = (ExportFolderOptions & 1) != 0, pathNote = (ExportFolderOptions & 2) != 0;
    int exported = 0;
    bool allSaved = true;
    {
        TBusyScope busy;
        ui->pnlConvert->setText("  Processing ");
        ui->pnlConvert->show();
        for (int i = 0; i < PlaylistCount(); ++i) {
            ShowProgress(false);
            if (!ui->lvPlaylist->topLevelItem(i)->isSelected()) continue;
            const std::string file = PlaylistFile(i);
            // A song that cannot be read or written counts as not exported; the others go on.
            try {
                TMidiData song;
                song.SetFileName(file);
                song.SetActive(true);
                if (solosOnly && !IsSolo(song)) continue;
                std::filesystem::path original = file;
                if (!song.FileExt.empty()) original.replace_extension(song.FileExt);
                if (pathNote && song.GetTrackCount() > 0) {
                    const std::string note = "Original: " + original.string() + " ";
                    song.GetTrack(0)->AddMetaEventAt(0, 3, reinterpret_cast<const uint8_t*>(note.data()),
                                                     int(note.size()));
                }
                const std::string target = ExportTargetName(
                    folder, std::filesystem::path(file).stem().string(), [](const std::string& name) {
                        std::error_code e;
                        return std::filesystem::exists(name, e);
                    });
                if (target.empty()) {
                    allSaved = false;
                    continue;
                }
                song.SaveToFile(target);
                ++exported;
            } catch (const Exception&) {
                allSaved = false;
            }
        }
    }
    ui->pnlConvert->hide();
    if (allSaved)
        FServices.MessageBox(std::to_string(exported) + " files are successfully exported",
                             TBoxKind::Information);
    else
        FServices.MessageBox("Some files cannot be exported. Only " + std::to_string(exported) +
                                 " files are successfully exported",
                             TBoxKind::Warning);
}

void TOrvanelfmMain::SaveMidi1Click() {
    std::string proposed;
    if (!Engine.MidiData1.FileName().empty()) {
        std::filesystem::path name = Engine.MidiData1.FileName();
        proposed = (name.parent_path() / name.stem()).string() + "_patched" + name.extension().string();
    }
    TFileDialogOptions save;
    save.Title = "Export Re-patched Midi";
    save.Filter = "Midi files (*.mid;*.midi;*.kar)|*.mid;*.midi;*.kar|All files (*.*)|*";
    save.DefaultExt = "mid";
    save.FileName = proposed;
    const std::string target = FServices.SaveFileDialog(save);
    if (!target.empty() && Engine.MidiData1.Active()) {
        try {
            Engine.MidiData1.SaveToFile(target);
        } catch (const Exception& e) {
            FServices.MessageBox(e.Message(), TBoxKind::Error);
        }
    }
    RestoreZOrder();
}

void TOrvanelfmMain::ExportPlaylistInfo1Click() {
    TFileDialogOptions save;
    save.Title = "Export Playlist Info";
    save.Filter = "CSV files (*.csv)|*.csv|All files (*.*)|*";
    save.DefaultExt = "csv";
    save.FileName = "PlaylistInfo";
    const std::string name = FServices.SaveFileDialog(save);
    if (name.empty()) return;
    // The rows of a long list take a while: they are made beside the message loop, from the
    // columns' texts as they are now (shared, not copied).
    struct TColumns {
        QByteArray Path;
        QString Time, Mode;
    };
    std::vector<TColumns> columns;
    columns.reserve(size_t(PlaylistCount()));
    for (int i = 0; i < PlaylistCount(); ++i) {
        const QTreeWidgetItem* item = ui->lvPlaylist->topLevelItem(i);
        columns.push_back({item->data(0, PlaylistPathRole).toByteArray(), item->text(2), item->text(3)});
    }
    std::string text;
    RunBesideMessages(
        [&text, &columns, separator = CsvSeparator, pause = Settings.Pause1Tag] {
            std::vector<TPlaylistInfoItem> items;
            items.reserve(columns.size());
            for (const TColumns& c : columns) {
                const std::string path = c.Path.toStdString();
                items.push_back({path.substr(path.find_last_of('/') + 1), ExtractFolder(path),
                                 c.Time.toStdString(), c.Mode.toStdString()});
            }
            for (const std::string& line : PlaylistInfoLines(items, separator, pause)) text += line + "\r\n";
        },
        [] { ProcessMessagesBesideWork(); });
    WriteWholeFile(name, text);
    RestoreZOrder();
}

void TOrvanelfmMain::RemoveDeadEntries1Click() {
    if (Busy) return;
    // The files are looked at beside the message loop; the items are judged as they are after it.
    std::vector<std::pair<qulonglong, QByteArray>> files;
    files.reserve(size_t(PlaylistCount()));
    for (int i = 0; i < PlaylistCount(); ++i) {
        const QTreeWidgetItem* item = ui->lvPlaylist->topLevelItem(i);
        files.emplace_back(item->data(0, Qt::UserRole).toULongLong(),
                           item->data(0, PlaylistPathRole).toByteArray());
    }
    std::unordered_set<qulonglong> missing;
    RunBesideMessages(
        [&files, &missing] {
            for (const auto& [id, path] : files) {
                std::error_code ec;
                if (!std::filesystem::is_regular_file(path.toStdString(), ec)) missing.insert(id);
            }
        },
        [] { ProcessMessagesBesideWork(); });
    QTreeWidget& list = *ui->lvPlaylist;
    QTreeWidgetItem* current = list.topLevelItem(PlaylistPos - 1);
    const int currentAt = PlaylistPos - 1;
    bool currentGone = false;
    int deleted = 0, deletedBefore = 0;
    list.setUpdatesEnabled(false);
    for (int i = PlaylistCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* item = list.topLevelItem(i);
        // An item not measured yet is no dead item while its file is there.
        if (item->text(2) != "???" && !missing.count(item->data(0, Qt::UserRole).toULongLong())) continue;
        if (item == current) currentGone = true;
        if (i < currentAt) ++deletedBefore;
        RemoveItem(i);
        ++deleted;
    }
    list.setUpdatesEnabled(true);
    if (deleted == 0) return;
    lvPlaylistGetImageIndex();
    if (PlaylistCount() == 0) {
        NextSong(TNextSender::None);
    } else if (current) {
        if (currentGone) {
            // On from its old place to the item that followed it.
            PlaylistPos = currentAt - deletedBefore;
            NextSong(TNextSender::None);
        } else {
            PlaylistPos = list.indexOfTopLevelItem(current) + 1;
            ShowSongTitle(SongTitleCaption(PlaylistPos, PlaylistFile(PlaylistPos - 1)));
        }
    }
    if (Settings.Shuffle1) {
        ShuffleMarks.ClearAll();
        MarkPlayed(ShuffleMarks, PlaylistPos);
    }
}
