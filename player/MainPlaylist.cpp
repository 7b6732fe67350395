// The playlist's items: added from the open dialog, the command line, a second start and drops;
// folders, archives, modules and playlist files opened up; moved by dragging, removed, cropped
// and counted.
// An item keeps its path as the file system's bytes (item data); the columns only show it, so a
// name that is not UTF-8 still names its file after a restart. Folders are scanned in name order,
// and a folder already entered (device and inode) is not entered again. Each archive unpacks into a
// fresh folder; an entry with "..", an absolute name or a link refuses the archive. A long add runs
// beside the message loop with Busy set, and the list takes the items in one insertion. The list's
// own Qt drag is off: the form's filter on the viewport does the window-level drag.
#include <stdlib.h>
#include <sys/stat.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTreeWidgetItem>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>

#include "core/CommandLine.h"
#include "core/MainUtilities.h"
#include "core/PlayerTexts.h"
#include "core/PlaylistRules.h"
#include "platform/rtl/SysUtils.h"
#include "platform/zip/ZipRead.h"
#include "playback/unitWindowServices.h"
#include "player/ControlText.h"
#include "player/MainForm.h"
#include "player/ModuleConverter.h"
#include "player/ui_MainForm.h"

namespace {

const char* const PlayableFilter =
    "Playable files|*.mid;*.midi;*.kar;*.rmi;*.mus;*.xmi;*.mids;*.mds;*.miz;*.mpl;"
    "*.zip;*.mod;*.xm;*.it;*.s3m|All files|*";

// The mouse and keys of the list, handed to the form's handlers.
class TPlaylistInput : public QObject {
public:
    explicit TPlaylistInput(TOrvanelfmMain& form) : QObject(&form), FForm(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto* m = static_cast<QMouseEvent*>(event);
            return FForm.lvPlaylistMouseDown(m->button(), m->position().toPoint(), m->modifiers(),
                                             event->type() == QEvent::MouseButtonDblClick);
        }
        case QEvent::MouseMove:
            // While items are dragged the selection stays as it is.
            return FForm.PlaylistState().DragItemIndex != -11;
        case QEvent::MouseButtonRelease: {
            auto* m = static_cast<QMouseEvent*>(event);
            return FForm.lvPlaylistMouseUp(m->button(), m->position().toPoint());
        }
        case QEvent::KeyPress:
            return FForm.lvPlaylistKeyDown(*static_cast<QKeyEvent*>(event));
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    TOrvanelfmMain& FForm;
};

} // namespace

void TOrvanelfmMain::ConnectPlaylist() {
    Ui::TOrvanelfmMain& u = *ui;
    setAcceptDrops(true);
    u.lvPlaylist->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    u.lvPlaylist->header()->setSectionsClickable(true);
    auto* input = new TPlaylistInput(*this);
    u.lvPlaylist->installEventFilter(input);
    u.lvPlaylist->viewport()->installEventFilter(input);
    connect(&FPlaylist.scrollTimer, &QTimer::timeout, this, [this] { scrollTimerTimer(); });
    u.SpeedButton1->setEnabled(true);
    connect(u.SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    for (QAction* a :
         {u.mnuAddfiles1, u.mnuPlayListDelete, u.mnuPlayListCrop, u.SavePlaylist1,
          u.mnuCopyPlaylistFilestoFolder1, u.mnuSaveMidi1, u.ExportPlaylistInfo1, u.RemoveDeadEntries1})
        a->setEnabled(true);
    connect(u.mnuAddfiles1, &QAction::triggered, this, [this] { Addfiles1Click(); });
    connect(u.mnuPlayListDelete, &QAction::triggered, this, [this] { mnuPlayListDeleteClick(false); });
    connect(u.mnuPlayListCrop, &QAction::triggered, this, [this] { mnuPlayListDeleteClick(true); });
    connect(u.SavePlaylist1, &QAction::triggered, this, [this] { SavePlaylist1Click(); });
    connect(u.mnuCopyPlaylistFilestoFolder1, &QAction::triggered, this,
            [this] { CopyPlaylistFilestoFolder1Click(); });
    connect(u.mnuSaveMidi1, &QAction::triggered, this, [this] { SaveMidi1Click(); });
    connect(u.ExportPlaylistInfo1, &QAction::triggered, this, [this] { ExportPlaylistInfo1Click(); });
    connect(u.RemoveDeadEntries1, &QAction::triggered, this, [this] { RemoveDeadEntries1Click(); });
    connect(u.lvPlaylist->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { lvPlaylistColumnClick(column); });
    ConnectPlaylistDisplay();
}

void TOrvanelfmMain::AddToPlaylist(const std::string& fileName, int index) {
    InsertSongs(AdmitSongs({fileName}), index);
}

std::vector<std::string> TOrvanelfmMain::AdmitSongs(const std::vector<std::string>& files) {
    std::vector<std::string> songs, tooLong;
    auto admit = [&files, &songs, &tooLong] {
        songs.reserve(files.size());
        for (const std::string& file : files) {
            // stat itself: a path object for each of a long list's names would cost more than the look.
            struct stat info {};
            const int failure = stat(file.c_str(), &info) == 0 ? 0 : errno;
            if (failure != 0 || !S_ISREG(info.st_mode)) {
                // Only the head of a name too long is kept: one huge line must not fill the box.
                if (failure == ENAMETOOLONG) tooLong.push_back(MessagePath(file));
                continue;
            }
            if (!IsMidiFile(file)) continue;
            std::error_code ec;
            const std::string path = std::filesystem::absolute(file, ec).lexically_normal().string();
            songs.push_back(ec ? file : path);
        }
    };
    // Each file is opened: a long list on a thread, so the window answers.
    if (files.size() < 64)
        admit();
    else
        RunBesideMessages(admit, [] { ProcessMessagesBesideWork(); });
    FPlaylist.LeftOutFiles.insert(FPlaylist.LeftOutFiles.end(), tooLong.begin(), tooLong.end());
    return songs;
}

int TOrvanelfmMain::InsertSongs(const std::vector<std::string>& songs, int index) {
    const size_t taken = std::min(songs.size(), size_t(std::max(MaxPlaylistItems - PlaylistCount(), 0)));
    const TPlaylistItemId firstId = FPlaylist.NextItemId;
    FPlaylist.NextItemId += taken;
    QList<QTreeWidgetItem*> items;
    // Items outside a list are plain data: many are made on a thread, so the window answers.
    auto make = [&songs, &items, taken, firstId] {
        items.reserve(qsizetype(taken));
        for (size_t i = 0; i < taken; ++i) {
            const std::string& path = songs[i];
            auto slash = path.find_last_of('/');
            std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
            std::string title = slash == std::string::npos ? path : path.substr(slash + 1);
            auto* item = new QTreeWidgetItem;
            item->setText(0, QFile::decodeName(QByteArray::fromStdString(title)));
            item->setText(1, QFile::decodeName(QByteArray::fromStdString(folder)));
            item->setData(0, PlaylistPathRole, QByteArray::fromStdString(path));
            item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(firstId + i));
            items.push_back(item);
        }
    };
    if (taken < 64)
        make();
    else
        RunBesideMessages(make, [] { ProcessMessagesBesideWork(); });
    for (size_t i = 0; i < taken; ++i) FPlaylist.ItemsById[firstId + i] = items[qsizetype(i)];
    // One insertion, so the list lays itself out once.
    if (index < 0 || index >= PlaylistCount())
        ui->lvPlaylist->addTopLevelItems(items);
    else
        ui->lvPlaylist->insertTopLevelItems(index, items);
    if (taken > 0) {
        FPlaylist.TooManyShown = false;
        lvPlaylistInsert();
        lvPlaylistGetImageIndex();
    }
    if (taken < songs.size()) {
        // Said once; the refusals after it stay silent until an add succeeds.
        if (!FPlaylist.TooManyShown)
            StartUpBox("There are too many items on the PlayList.\r\nNo more files can be added.",
                       TBoxKind::Information);
        FPlaylist.TooManyShown = true;
    }
    return int(taken);
}

void TOrvanelfmMain::ReportLeftOutFiles() {
    if (FPlaylist.LeftOutFiles.empty() && FPlaylist.RefusedFiles.empty()) return;
    std::string text;
    if (!FPlaylist.LeftOutFiles.empty()) text = LeftOutFilesText(FPlaylist.LeftOutFiles);
    if (!FPlaylist.RefusedFiles.empty())
        text += (text.empty() ? "" : "\r\n\r\n") + RefusedFilesText(FPlaylist.RefusedFiles);
    FPlaylist.LeftOutFiles.clear();
    FPlaylist.RefusedFiles.clear();
    StartUpBox(text, TBoxKind::Warning);
}

// What one given path stands for in the list: itself, a playlist file's songs, a module's
// converted song, or an archive's or folder's songs. Inside a folder only a dropped folder
// (deep) converts modules and reads playlist files; an archive is always opened.
void TOrvanelfmMain::CollectSongs(const std::string& path, bool deep, std::vector<std::string>& songs) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        ShowProgress(true);
        deep ? WMDropFilesScanFolder(path, songs) : AddFolderRecursive(path, songs);
        return;
    }
    const std::string ext = LowerExtension(path);
    if (IsModuleFile(path)) {
        if (!std::filesystem::is_regular_file(ProgramFolder + ModuleConverterName, ec)) {
            StartUpBox(std::string(ModuleConverterName) + " is missing, module playback is not possible!",
                       TBoxKind::Error);
            return;
        }
        if (std::string midi = ConvertModuleArgument(path); !midi.empty()) songs.push_back(midi);
    } else if (ext == ".zip") {
        // Each archive gets a folder of its own, so two archives of one name never mix.
        std::string folder = GetConvertFolder(PATH_MAX, Settings.ConvertFolder) +
                             std::filesystem::path(path).stem().string() + "-XXXXXX";
        if (!mkdtemp(folder.data())) return;
        ShowProgress(true);
        // Only songs, each as large as a song can be, and no more than the disk holds; on a thread
        // of its own, so the window keeps painting (its commands wait meanwhile).
        // Archives inside are not opened: they are named afterwards.
        std::vector<std::string> inner;
        auto unpacking = std::async(std::launch::async, [path, folder, &inner] {
            try {
                TUnZipLimits limits;
                limits.Wanted = [&inner](const uint8_t* head, size_t count, const std::string& name) {
                    if (IsMidiHead(head, count, name)) return true;
                    if (count >= 4 && std::memcmp(head, "PK\x03\x04", 4) == 0) inner.push_back(name);
                    return false;
                };
                limits.MaxEntryBytes = MaxSongImageBytes;
                limits.WithinFreeSpace = true;
                TZipRead(path).UnZipAll(folder, limits);
                return std::string();
            } catch (const Exception& e) {
                return e.Message();
            }
        });
        while (unpacking.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            ShowProgress(false);
        if (const std::string error = unpacking.get(); !error.empty()) {
            std::filesystem::remove_all(folder, ec);
            StartUpBox("The archive " + MessagePath(path) + " was not unpacked: " + error, TBoxKind::Error);
            return;
        }
        for (const std::string& name : inner)
            FPlaylist.RefusedFiles.emplace_back(path + "/" + name,
                                                "an archive inside an archive is not unpacked");
        const size_t before = songs.size();
        deep ? WMDropFilesScanFolder(folder, songs) : AddFolderRecursive(folder, songs);
        // What the list takes is removed at the player's end; an archive without songs at once.
        if (songs.size() == before)
            std::filesystem::remove_all(folder, ec);
        else
            FPlaylist.UnpackedFolders.push_back(folder);
    } else if (ext == ".mpl") {
        RunBesideMessages(
            [&path, &songs] {
                std::ifstream file(path, std::ios::binary);
                const std::filesystem::path base = std::filesystem::path(path).parent_path();
                std::vector<std::string> lines = PlaylistFileLines(file);
                songs.reserve(songs.size() + lines.size());
                // A relative line names a file beside the playlist file. Lines are never empty.
                for (std::string& line : lines)
                    songs.push_back(line.front() == '/' ? std::move(line) : (base / line).string());
            },
            [] { ProcessMessagesBesideWork(); });
    } else if (std::string why = NoSongReason(path); !why.empty()) {
        // Named by the user, so said; inside folders such files are passed over.
        FPlaylist.RefusedFiles.emplace_back(path, std::move(why));
    } else {
        songs.push_back(path);
    }
}

namespace {

// The files of a folder tree in name order, each folder's before the next folder's; a folder met
// again (a link loop) is not entered. Each folder scanned counts in done.
void ListFolderTree(const std::string& folder, std::set<std::pair<dev_t, ino_t>>& visited,
                    std::vector<std::string>& files, std::atomic<int>& done) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !visited.insert({info.st_dev, info.st_ino}).second) return;
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const std::filesystem::path& entry : entries) {
        if (std::filesystem::is_directory(entry, ec)) {
            ListFolderTree(entry.string(), visited, files, done);
            ++done;
        } else {
            files.push_back(entry.string());
        }
    }
}

} // namespace

void TOrvanelfmMain::AddFolderRecursive(const std::string& folder, std::vector<std::string>& songs) {
    ScanFolder(folder, false, songs);
}

void TOrvanelfmMain::WMDropFilesScanFolder(const std::string& folder, std::vector<std::string>& songs) {
    ScanFolder(folder, true, songs);
}

// The songs of a folder tree. The tree is read beside the message loop, the panel taking one "."
// for each folder read.
void TOrvanelfmMain::ScanFolder(const std::string& folder, bool deep, std::vector<std::string>& songs) {
    std::vector<std::string> files;
    std::atomic<int> done{0};
    int shown = 0;
    auto progress = [this, &done, &shown] {
        if (shown == done) return ProcessMessagesBesideWork();
        for (; shown < done; ++shown) ShowProgress(false);
    };
    RunBesideMessages(
        [&folder, &files, &done] {
            std::set<std::pair<dev_t, ino_t>> visited;
            ListFolderTree(folder, visited, files, done);
        },
        progress);
    progress();
    for (const std::string& name : files) {
        if (deep && (IsModuleFile(name) || LowerExtension(name) == ".mpl"))
            CollectSongs(name, deep, songs);
        else
            songs.push_back(name);
    }
}

// The conversion panel's progress: "  Processing " again, or one more "." on it.
void TOrvanelfmMain::ShowProgress(bool restart) {
    QString caption = ui->pnlConvert->text();
    if (restart || ui->pnlConvert->isHidden() || caption.size() >= 27)
        caption = "  Processing ";
    else
        caption += ".";
    ui->pnlConvert->setText(caption);
    ui->pnlConvert->show();
    TBusyScope busy;
    ProcessMessages();
}

int TOrvanelfmMain::AddFiles(TAddSender sender, const std::vector<std::string>& given, bool clearFirst) {
    std::vector<std::string> files = given;
    if (sender != TAddSender::Form) {
        TFileDialogOptions open;
        open.Title = "Open";
        open.Filter = PlayableFilter;
        open.Multiple = true;
        open.FilterIndex = FPlaylist.OpenFilterIndex;
        open.ChosenFilter = &FPlaylist.OpenFilterIndex; // the type change keeps the user's last type
        files = FServices.OpenFileDialog(open);
        if (files.empty()) {
            RestoreZOrder();
            return 0;
        }
        if (sender == TAddSender::OpenButton && PlaylistCount() > 0 &&
            FServices.QuestionBox(
                "There are items on the PlayList.\r\nDo you want to remove them before adding the "
                "new items?",
                "Orvanel", TBoxKind::Question, TBoxButtons::YesNo) == TBoxAnswer::Yes)
            DeleteAll1Click();
    }
    std::vector<std::string> songs;
    for (const std::string& file : files) {
        std::error_code ec;
        const std::string path = std::filesystem::absolute(file, ec).lexically_normal().string();
        CollectSongs(ec ? file : path, false, songs);
    }
    ui->pnlConvert->hide();
    // A list that would be replaced stays when nothing takes its place.
    const std::vector<std::string> admitted = AdmitSongs(songs);
    if (clearFirst && !admitted.empty()) DeleteAll1Click();
    const int added = InsertSongs(admitted);
    if (sender != TAddSender::Form) {
        if (!Engine.MidiData1.Active() && added > 0) NextSong(TNextSender::None);
        RescanDurations();
    }
    lvPlaylistGetImageIndex();
    ReportLeftOutFiles();
    if (sender != TAddSender::Form) RestoreZOrder();
    return added;
}

void TOrvanelfmMain::SpeedButton1Click() {
    if (!Busy) AddFiles(TAddSender::OpenButton);
}

void TOrvanelfmMain::Addfiles1Click() {
    if (!Busy) AddFiles(TAddSender::Other);
}

void TOrvanelfmMain::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TOrvanelfmMain::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    event->acceptProposedAction();
    WMDropFiles(paths, event->position().toPoint());
}

void TOrvanelfmMain::WMDropFiles(const std::vector<std::string>& paths, QPoint point) {
    if (paths.empty() || Busy) return;
    if (LowerExtension(paths.front()) == ".syx") {
        if (frmSysex) {
            const std::string selection = frmSysex->FileListBox1FileName();
            frmSysex->SetFileListBox1FileName(paths.front());
            try {
                frmSysex->Button1Click(false);
            } catch (const Exception& e) {
                FServices.MessageBox(e.Message(), TBoxKind::Error);
            }
            frmSysex->SetFileListBox1FileName(selection.empty() ? ProgramFolder + "Sysex/" : selection);
        }
        return;
    }
    const QPoint inList = ui->lvPlaylist->mapFrom(this, point);
    const bool replace = ui->pnlDetails->isHidden() || inList.y() < -145;
    if (replace) DeleteAll1Click();
    QTreeWidgetItem* target =
        replace ? nullptr : ui->lvPlaylist->itemAt(ui->lvPlaylist->viewport()->mapFrom(this, point));
    const int insertAt = target ? ui->lvPlaylist->indexOfTopLevelItem(target) : -1;
    QTreeWidgetItem* current = ui->lvPlaylist->topLevelItem(PlaylistPos - 1);
    const int before = PlaylistCount();
    {
        TBusyScope busy;
        std::vector<std::string> songs;
        for (const std::string& path : paths) CollectSongs(path, true, songs);
        InsertSongs(AdmitSongs(songs), insertAt);
        ui->pnlConvert->hide();
    }
    if (current) {
        PlaylistPos = ui->lvPlaylist->indexOfTopLevelItem(current) + 1;
        ShowSongTitle(SongTitleCaption(PlaylistPos, PlaylistFile(PlaylistPos - 1)));
    }
    if (Settings.Shuffle1 && target) {
        ShuffleMarks.ClearAll();
        MarkPlayed(ShuffleMarks, PlaylistPos);
    }
    lvPlaylistGetImageIndex();
    ReportLeftOutFiles();
    if (!Engine.MidiData1.Active()) NextSong(replace ? TNextSender::Other : TNextSender::None);
    if (PlaylistCount() != before) RescanDurations();
}

bool TOrvanelfmMain::lvPlaylistMouseDown(Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers modifiers,
                                         bool doubleClick) {
    FPlaylist.DragItemIndex = -11;
    if (Busy || (button != Qt::LeftButton && button != Qt::MiddleButton) || PlaylistCount() < 2 ||
        doubleClick)
        return false;
    QTreeWidgetItem* item = ui->lvPlaylist->itemAt(at);
    if (!item) return false;
    FPlaylist.DragItemIndex = ui->lvPlaylist->indexOfTopLevelItem(item);
    ui->lvPlaylist->viewport()->setCursor(Qt::DragMoveCursor);
    FPlaylist.scrollTimer.start();
    ui->Keys1->setEnabled(false);
    // A press on a selected item keeps the selection it may be about to drag.
    FPlaylist.DragKeptSelection = item->isSelected() && modifiers == Qt::NoModifier;
    return FPlaylist.DragKeptSelection;
}

bool TOrvanelfmMain::lvPlaylistMouseUp(Qt::MouseButton button, QPoint at) {
    FPlaylist.scrollTimer.stop();
    ui->lvPlaylist->viewport()->unsetCursor();
    ui->Keys1->setEnabled(true);
    const int from = FPlaylist.DragItemIndex;
    FPlaylist.DragItemIndex = -11;
    if (Busy || from == -11) return false;
    QTreeWidgetItem* under = ui->lvPlaylist->itemAt(at);
    const int target = under ? ui->lvPlaylist->indexOfTopLevelItem(under) : PlaylistCount() - 1;
    if (target != from && (button == Qt::LeftButton || button == Qt::MiddleButton) && PlaylistCount() > 1) {
        MoveSelectedItems(from, target);
        return true;
    }
    if (FPlaylist.DragKeptSelection) {
        // A click without a drag selects the item alone, as a click does.
        QTreeWidgetItem* item = ui->lvPlaylist->topLevelItem(from);
        ui->lvPlaylist->clearSelection();
        ui->lvPlaylist->setCurrentItem(item);
        item->setSelected(true);
        return true;
    }
    return false;
}

void TOrvanelfmMain::MoveSelectedItems(int from, int target) {
    QTreeWidget& list = *ui->lvPlaylist;
    std::vector<int> selected;
    for (int i = 0; i < PlaylistCount(); ++i)
        if (list.topLevelItem(i)->isSelected()) selected.push_back(i);
    if (selected.empty()) return;
    const std::vector<int> order = DragMoveOrder(PlaylistCount(), selected, from, target);
    QTreeWidgetItem* current = list.topLevelItem(PlaylistPos - 1);
    QTreeWidgetItem* dragged = list.topLevelItem(from);
    FPlaylist.ReorderRunning = true;
    list.setUpdatesEnabled(false);
    QList<QTreeWidgetItem*> items = list.invisibleRootItem()->takeChildren();
    QList<QTreeWidgetItem*> moved;
    moved.reserve(items.size());
    for (int index : order) moved.push_back(items[index]);
    list.addTopLevelItems(moved);
    // The moved items selected again in one step, not one signal each.
    std::vector<int> rowOf(order.size());
    for (size_t row = 0; row < order.size(); ++row) rowOf[size_t(order[row])] = int(row);
    QItemSelection selection;
    const QModelIndex root = list.model()->index(0, 0).parent();
    for (int index : selected) {
        const int row = rowOf[size_t(index)];
        selection.select(list.model()->index(row, 0, root),
                         list.model()->index(row, list.columnCount() - 1, root));
    }
    list.selectionModel()->select(selection, QItemSelectionModel::Select);
    list.setCurrentItem(dragged, 0, QItemSelectionModel::NoUpdate);
    list.setUpdatesEnabled(true);
    FPlaylist.ReorderRunning = false;
    if (current) {
        PlaylistPos = list.indexOfTopLevelItem(current) + 1;
        ShowSongTitle(SongTitleCaption(PlaylistPos, PlaylistFile(PlaylistPos - 1)));
    }
    if (Settings.Shuffle1) {
        ShuffleMarks.ClearAll();
        MarkPlayed(ShuffleMarks, PlaylistPos);
    }
}

void TOrvanelfmMain::mnuPlayListDeleteClick(bool crop) {
    if (Busy) return;
    QTreeWidget& list = *ui->lvPlaylist;
    bool currentRemoved = false;
    int removedBefore = 0, lowest = -1;
    list.setUpdatesEnabled(false);
    for (int i = PlaylistCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* item = list.topLevelItem(i);
        if (item->isSelected() == crop) continue;
        if (i == PlaylistPos - 1) currentRemoved = true;
        if (i < PlaylistPos) ++removedBefore;
        lowest = i;
        RemoveItem(i);
    }
    list.setUpdatesEnabled(true);
    if (lowest < 0) return;
    PlaylistPos -= removedBefore;
    if (currentRemoved) NextSong(TNextSender::None); // the item that followed it, or idle
    if (Settings.Shuffle1) {
        ShuffleMarks.ClearAll();
        MarkPlayed(ShuffleMarks, PlaylistPos);
    }
    if (PlaylistCount() > 0 && Engine.MidiData1.Active()) {
        if (removedBefore > 0 && lowest < PlaylistCount()) {
            list.clearSelection();
            list.topLevelItem(lowest)->setSelected(true);
        }
        ShowSongTitle(SongTitleCaption(PlaylistPos, PlaylistFile(PlaylistPos - 1)));
    }
    if (PlaylistCount() == 0) LastFileList.clear();
    lvPlaylistGetImageIndex();
    ui->Tempotext->setText("120.00 BPM");
    ui->Timesigtext->setText("4/4");
}

void TOrvanelfmMain::RemoveItem(int index) {
    QTreeWidgetItem* item = ui->lvPlaylist->topLevelItem(index);
    if (!item) return;
    lvPlaylistDeletion(*item);
    FPlaylist.ItemsById.erase(item->data(0, Qt::UserRole).toULongLong());
    delete item;
}

bool TOrvanelfmMain::lvPlaylistKeyDown(const QKeyEvent& key) {
    const Qt::KeyboardModifiers mods =
        key.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (key.key() == Qt::Key_Delete && mods == Qt::NoModifier)
        mnuPlayListDeleteClick(false);
    else if (key.key() == Qt::Key_Delete && mods == Qt::ControlModifier)
        mnuPlayListDeleteClick(true);
    else if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter)
        mnuPlayListPlayClick();
    else
        return false;
    return true;
}

void TOrvanelfmMain::DeleteAll1Click() {
    if (Busy) return;
    if (FPlaylist.DurationThread) FPlaylist.DurationThread->ForgetAll();
    FPlaylist.TotalDuration = 0;
    ui->lvPlaylist->headerItem()->setText(2, "Time");
    ui->lvPlaylist->clear();
    FPlaylist.ItemsById.clear();
    lvPlaylistGetImageIndex();
    NextSong(TNextSender::None);
    PlaylistPos = 0;
    ShuffleMarks.ClearAll();
    ui->Tempotext->setText("120.00 BPM");
    ui->Timesigtext->setText("4/4");
}

void TOrvanelfmMain::lvPlaylistGetImageIndex() {
    const int n = PlaylistCount();
    ui->lvPlaylist->headerItem()->setText(0, QString("Title  (%1 %2").arg(n).arg(n > 1 ? "items)" : "item)"));
}

void TOrvanelfmMain::lvPlaylistInsert() {
    if (!FPlaylist.ColumnImagesPending) return;
    FPlaylist.ColumnImagesPending = false;
    ui->lvPlaylist->header()->setSortIndicatorShown(false);
}

int TOrvanelfmMain::PlaylistCount() const {
    return ui->lvPlaylist->topLevelItemCount();
}

std::string TOrvanelfmMain::PlaylistFile(int index) const {
    QTreeWidgetItem* item = ui->lvPlaylist->topLevelItem(index);
    if (!item) return {};
    return item->data(0, PlaylistPathRole).toByteArray().toStdString();
}

// The items without their columns go to the duration scan, as the form sees them now.
void TOrvanelfmMain::RescanDurations(bool rescanAll) {
    if (!FPlaylist.DurationThread) return;
    std::vector<TScanItem> items;
    for (int i = 0; i < PlaylistCount(); ++i) {
        QTreeWidgetItem* item = ui->lvPlaylist->topLevelItem(i);
        const std::string path = PlaylistFile(i);
        items.push_back({item->data(0, Qt::UserRole).toULongLong(), ExtractFolder(path),
                         path.substr(path.find_last_of('/') + 1), !item->text(2).isEmpty()});
    }
    const bool hardwareBanks = UseBassMidi == 0 && HardwareManagerAvailable();
    FPlaylist.DurationThread->Rescan(false, rescanAll, items, {hardwareBanks, Settings.SfRTBank});
}

void TOrvanelfmMain::DurationComputed() {
    if (!FPlaylist.DurationThread) return;
    for (const TDurationResult& r : FPlaylist.DurationThread->TakeResults()) {
        auto at = FPlaylist.ItemsById.find(r.Id);
        if (at == FPlaylist.ItemsById.end()) continue; // deleted since
        QTreeWidgetItem* found = at->second;
        if (r.Kind == TScanKind::ModeOnly) {
            if (!found->text(2).isEmpty()) found->setText(3, QString::fromStdString(r.ModeText));
            continue;
        }
        found->setText(2, QString::fromStdString(r.TimeText));
        found->setText(3, QString::fromStdString(r.ModeText));
        FPlaylist.TotalDuration += r.Days;
        ui->lvPlaylist->headerItem()->setText(
            2, QString::fromStdString(DurationHeaderText(FPlaylist.TotalDuration)));
    }
}
