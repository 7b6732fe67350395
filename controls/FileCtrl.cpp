/*
 * Lists the files of one folder, filtered by masks and attributes, and lets the user pick a folder
 * in a dialog. Changing the folder, mask or file type runs Update, which reads the directory,
 * filters and sorts the names, refills the list and calls Change. Change passes the selection on
 * to the linked edit and to OnChange. OpenFilePath takes a typed text apart and drives the same
 * setters. BrowseForFolder uses none of this state and leaves its extra answers in
 * ExportFolderOptions.
 */
#include "controls/FileCtrl.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <algorithm>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

// The solos box counts 1 and the path box 2, so both ticked give 3. BrowseForFolder clears it at
// the start, and a cancelled dialog or one without the boxes leaves it 0.
int ExportFolderOptions = 0;

namespace {

// Set on folders, which have no glyph.
constexpr int FolderRole = Qt::UserRole + 1;

// The one glyph of every file: a page with a folded corner, 12 x 15, on a background that the
// drawing leaves transparent (the colour of its bottom-left pixel).
QImage MakeUnknownFileGlyph(qreal ratio = 1) {
    // The pixels grow with the ratio while the drawing below keeps to 12 x 15 units: at 1.5 the
    // image is 18 x 23 pixels.
    QImage glyph((QSizeF(12, 15) * ratio).toSize(), QImage::Format_RGB32);
    glyph.setDevicePixelRatio(ratio);
    glyph.fill(ColorToQColor(0x808000));
    QPainter p(&glyph);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    // The page starts at x 1 and ends at y 13, so the bottom-left pixel keeps the background that
    // Transparent takes as its key.
    QPolygon page({QPoint(1, 0), QPoint(7, 0), QPoint(10, 3), QPoint(10, 13), QPoint(1, 13)});
    p.drawPolygon(page);
    p.drawLine(7, 0, 7, 3);
    p.drawLine(7, 3, 10, 3);
    return glyph;
}

QImage Transparent(const QImage& glyph) {
    // RGB32 has no alpha, so the copy is turned to ARGB32 before pixels are cleared.
    QImage out = glyph.convertToFormat(QImage::Format_ARGB32);
    QRgb key = glyph.pixel(0, glyph.height() - 1);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            if (glyph.pixel(x, y) == key) out.setPixel(x, y, 0);
    return out;
}

class TFileItemDelegate : public QStyledItemDelegate {
public:
    explicit TFileItemDelegate(TFileListBox* box) : QStyledItemDelegate(box), FBox(box) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        bool selected = option.state & QStyle::State_Selected;
        const QPalette& pal = option.palette;
        painter->fillRect(option.rect, pal.color(selected ? QPalette::Highlight : QPalette::Base));
        int x = option.rect.left() + 2;
        if (FBox->ShowGlyphs() && !index.data(FolderRole).toBool()) {
            // Made at the screen's scale, so the glyph is as sharp as the text beside it.
            qreal ratio = painter->device()->devicePixelRatioF();
            // The glyph is kept between calls and made again when the ratio changes, as on a move
            // to a screen of another scale.
            if (FGlyph.isNull() || FGlyph.devicePixelRatio() != ratio) {
                FGlyph = Transparent(MakeUnknownFileGlyph(ratio));
                FGlyph.setDevicePixelRatio(ratio);
            }
            QSize size = FGlyph.deviceIndependentSize().toSize();
            painter->drawImage(x, option.rect.top() + (option.rect.height() - size.height()) / 2, FGlyph);
            x += size.width() + 4;
        }
        painter->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(QRect(x, option.rect.top(), option.rect.right() - x, option.rect.height()),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, index.data().toString());
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), FBox->ItemHeight()};
    }

private:
    TFileListBox* FBox;
    mutable QImage FGlyph;
};

// An empty part gives no pattern: "*.mid;;*.kar" yields two. An empty mask yields none, and Update
// then lists nothing. Blanks are kept as part of the pattern.
std::vector<std::string> SplitMask(const std::string& mask) {
    std::vector<std::string> patterns;
    size_t from = 0;
    while (from <= mask.size()) {
        size_t semi = mask.find(';', from);
        std::string p = mask.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
        if (!p.empty()) patterns.push_back(p == "*.*" ? "*" : p); // "*.*" also takes names without a dot
        if (semi == std::string::npos) break;
        from = semi + 1;
    }
    return patterns;
}

bool HasWildcard(const std::string& s) {
    // A '[' is not counted, so OpenFilePath takes it as part of a name and TPattern has to look
    // for it separately.
    return s.find_first_of("*?") != std::string::npos;
}

// A mask pattern, matched without regard to case. "*" and "*.ext" (the usual masks) are compared
// directly, which over a folder of 100,000 names is many times faster than fnmatch.
class TPattern {
public:
    explicit TPattern(const std::string& pattern) : FPattern(pattern) {
        // "*.mid" is kept as the suffix ".mid". A second wildcard, a bracket or a byte beyond
        // ASCII leaves the pattern to fnmatch, as comparing the end of the name byte by byte would
        // not do for them.
        if (FPattern == "*") {
            FKind = All;
        } else if (FPattern.size() > 1 && FPattern[0] == '*' && !HasWildcard(FPattern.substr(1)) &&
                   FPattern.find('[') == std::string::npos &&
                   std::all_of(FPattern.begin(), FPattern.end(), [](char c) { return uchar(c) < 0x80; })) {
            FKind = Suffix;
            FSuffix = FPattern.substr(1);
        }
    }
    bool Matches(const char* name, size_t length) const {
        switch (FKind) {
        case All:
            return true;
        case Suffix:
            // The length is tested first, or the pointer would fall before the start of a short
            // name.
            return length >= FSuffix.size() &&
                   ::strncasecmp(name + length - FSuffix.size(), FSuffix.c_str(), FSuffix.size()) == 0;
        default:
            // Without FNM_PERIOD a wildcard also matches a leading dot; Update sorts out hidden
            // names itself.
            return ::fnmatch(FPattern.c_str(), name, FNM_CASEFOLD) == 0;
        }
    }

private:
    enum { All, Suffix, Other } FKind = Other;
    std::string FPattern, FSuffix;
};

std::string Absolute(const std::string& path, const std::string& base) {
    // Works on the text alone, with no look at the disk: "../studio" in /music/live becomes
    // /music/studio, symbolic links or not.
    fs::path p(path);
    if (p.is_relative()) p = fs::path(base) / p;
    return p.lexically_normal().string();
}

// A lone "/" stays. lexically_normal can leave a slash at the end, which would make one folder
// look like two when SetListedFolder compares.
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

} // namespace

bool IsExistingDirectory(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

TFileListBox::TFileListBox(QWidget* owner) : QListWidget(owner), FGlyph(MakeUnknownFileGlyph()) {
    std::error_code ec;
    FListedFolder = fs::current_path(ec).string();
    resize(145, height());
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new TFileItemDelegate(this));
    setUniformItemSizes(true);
    UpdateItemHeight();
    // A click moves the current row before it selects, so the change waits for the selection.
    connect(this, &QListWidget::itemSelectionChanged, this, [this] { Change(); });
    Update();
}

void TFileListBox::UpdateItemHeight() {
    FItemHeight = fontMetrics().height();
    // FGlyph is the one made at scale 1, so its height is 15 and rows with glyphs are at least 16
    // high.
    if (FShowGlyphs) FItemHeight = std::max(FItemHeight, FGlyph.height() + 1);
}

void TFileListBox::SetShowGlyphs(bool value) {
    if (value == FShowGlyphs) return;
    FShowGlyphs = value;
    UpdateItemHeight();
    doItemsLayout();
    viewport()->update();
}

void TFileListBox::SetListedFolder(const std::string& folder) {
    std::string target = WithoutTrailingSlash(Absolute(folder, FListedFolder));
    if (target == FListedFolder) return;
    // Tested before FListedFolder changes, so a failed call keeps the old folder and its list.
    // Reading the names needs R_OK, looking at the entries X_OK.
    if (!IsExistingDirectory(target) || ::access(target.c_str(), R_OK | X_OK) != 0)
        throw EInOutError("Folder cannot be opened: " + target);
    FListedFolder = target;
    Update();
}

void TFileListBox::SetMask(const std::string& mask) {
    if (mask == FMask) return;
    FMask = mask;
    Update();
}

void TFileListBox::SetFileType(const TFileType& type) {
    if (type == FFileType) return;
    FFileType = type;
    Update();
}

void TFileListBox::SetFileEdit(QLineEdit* edit) {
    // Also drops the old edit's destroyed handler, which would otherwise clear the pointer to the
    // new edit when the old one goes.
    if (FFileEdit) disconnect(FFileEdit, nullptr, this, nullptr);
    FFileEdit = edit;
    if (!edit) return;
    connect(edit, &QObject::destroyed, this, [this] { FFileEdit = nullptr; });
    std::string name = SelectedFile();
    edit->setText(QString::fromStdString(name.empty() ? FMask : name));
}

void TFileListBox::Update() {
    // Linux knows no hidden, system, volume or archive attribute: a dot file counts as hidden and a
    // file this user may not write as read-only.
    bool hidden = FFileType.count(ftHidden), folders = FFileType.count(ftDirectory);
    bool readOnly = FFileType.count(ftReadOnly), normal = FFileType.count(ftNormal);
    struct TEntry {
        QString Key; // case-folded, for the sort
        QString Text;
        bool Folder;
    };
    std::vector<TEntry> entries;
    std::vector<TPattern> patterns;
    for (const std::string& p : SplitMask(FMask)) patterns.emplace_back(p);
    // One pass over the folder, each name tried against the patterns in turn: a name that several
    // patterns match is listed once, and the time grows with the number of names alone.
    DIR* dir = ::opendir(FListedFolder.c_str());
    // A folder that cannot be opened gives a null dir and so an empty list, with no error raised.
    while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        size_t length = std::strlen(name);
        if (std::none_of(patterns.begin(), patterns.end(),
                         [&](const TPattern& p) { return p.Matches(name, length); }))
            continue;
        bool isDir = entry->d_type == DT_DIR;
        // For other entries d_type spares a call per name. A broken link fails in fstatat and
        // counts as a file.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st; // a link counts as what it leads to
            isDir = ::fstatat(::dirfd(dir), name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        bool isHidden = name[0] == '.';
        if ((isDir && !folders) || (isHidden && !hidden)) continue;
        // Without ftNormal an entry needs an attribute that was asked for: ftDirectory alone gives
        // just folders, ftReadOnly alone just files this user cannot write. With ftNormal,
        // read-only files are listed whether or not ftReadOnly is set.
        if (!normal) {
            bool isReadOnly = readOnly && ::faccessat(::dirfd(dir), name, W_OK, 0) != 0;
            if (!(isDir && folders) && !(isHidden && hidden) && !isReadOnly) continue;
        }
        QString text = QString::fromUtf8(name, qsizetype(length));
        // OpenFilePath reads this form back as a folder. In the sort '[' falls after digits and
        // before letters, so "[Songs]" stands between "01.mid" and "alpha.mid".
        if (isDir) text = '[' + text + ']';
        entries.push_back({text.toCaseFolded(), text, isDir});
    }
    if (dir) ::closedir(dir);
    // Without regard to case, as the list box sorts; names differing in case alone in a fixed order.
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
        int byKey = a.Key.compare(b.Key);
        return byKey != 0 ? byKey < 0 : a.Text < b.Text;
    });
    QStringList texts;
    texts.reserve(qsizetype(entries.size()));
    for (const auto& e : entries) texts.push_back(e.Text);
    // clear and addItems could otherwise fire itemSelectionChanged and run Change on a half-filled
    // list.
    blockSignals(true);
    clear();
    // One insertion for all: an insertion per item would cost the view a pass each.
    addItems(texts);
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].Folder) item(int(i))->setData(FolderRole, true);
    blockSignals(false);
    // Neither a row nor the -1 of an empty selection, so Change below reports even if nothing was
    // selected before or is now.
    FLastIndex = -2;
    Change();
}

void TFileListBox::Change() {
    const auto selected = selectedItems();
    const int index = selected.isEmpty() ? -1 : row(selected.first());
    if (index == FLastIndex) return;
    // Stored before the edit and OnChange are touched, so a repeated call for the same row ends
    // above. The selection signal and SetSelectedFile can both report one change.
    FLastIndex = index;
    if (FFileEdit) {
        std::string name = SelectedFile();
        FFileEdit->setText(QString::fromStdString(name.empty() ? FMask : name));
        FFileEdit->selectAll();
    }
    if (OnChange) OnChange(this);
}

std::string TFileListBox::SelectedFile() const {
    QListWidgetItem* item = currentItem();
    // The current row can be one that is not selected, so it counts only when it is.
    if (!item || !item->isSelected()) {
        auto selected = selectedItems();
        if (selected.isEmpty()) return {};
        item = selected.first();
    }
    return item->text().toStdString();
}

// Names compare as the list box does, without regard to case; as Linux names may differ in case
// alone, an exact match goes first. A name not listed leaves nothing selected.
void TFileListBox::SetSelectedFile(const std::string& name) {
    QString wanted = QString::fromStdString(name);
    auto found = findItems(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found.isEmpty()) found = findItems(wanted, Qt::MatchFixedString);
    if (found.isEmpty()) {
        setCurrentRow(-1);
        clearSelection();
    } else {
        setCurrentItem(found.first());
    }
    Change();
}

void TFileListBox::changeEvent(QEvent* event) {
    QListWidget::changeEvent(event);
    if (event->type() != QEvent::FontChange) return;
    UpdateItemHeight();
    doItemsLayout();
    viewport()->update();
}

std::string TFileListBox::FileName() const {
    std::string name = SelectedFile();
    if (name.empty()) return {};
    return FListedFolder == "/" ? "/" + name : FListedFolder + "/" + name;
}

void TFileListBox::OpenFilePath(const std::string& text) {
    if (text.empty() || text == FileName()) return;
    std::string folder, file;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        folder = text.substr(1, text.size() - 2);
    } else {
        size_t slash = text.rfind('/');
        folder = slash == std::string::npos ? std::string() : (slash == 0 ? "/" : text.substr(0, slash));
        file = slash == std::string::npos ? text : text.substr(slash + 1);
    }
    std::string target = folder.empty() ? FListedFolder : Absolute(folder, FListedFolder);
    if (!IsExistingDirectory(target)) throw EInOutError("Folder cannot be opened: " + target);
    if (!file.empty() && !HasWildcard(file)) {
        // A plain name may be a folder after all: "live" typed in /music opens /music/live with no
        // file to select.
        std::string candidate = Absolute(file, target);
        std::error_code ec;
        if (IsExistingDirectory(candidate)) {
            target = candidate;
            file.clear();
        } else if (!fs::exists(candidate, ec)) {
            file.clear(); // names nothing: ignored
        }
    }
    // Comes before the mask and the selection: it can throw, which leaves the mask as it was, and
    // the name has to be looked up in the new folder's list.
    SetListedFolder(target);
    if (HasWildcard(file)) {
        SetMask(file);
    } else if (!file.empty()) {
        // A file that the mask filters out makes its own name the mask, so that the list can show
        // it.
        if (findItems(QString::fromStdString(file), Qt::MatchExactly).isEmpty()) SetMask(file);
        SetSelectedFile(file);
    }
}

bool BrowseForFolder(const std::string& caption, const std::string& root, const std::string& start,
                     std::string& folder, bool withExportOptions) {
    folder.clear();
    ExportFolderOptions = 0;
    try {
        // Not the desktop's own dialog: the same on every desktop, and tests can drive it.
        QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(caption));
        // Has to come before the boxes are added: the grid layout they go into belongs to Qt's own
        // dialog.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setFileMode(QFileDialog::Directory);
        // root is a shortcut and the fallback start, not a limit: the user can leave it.
        if (!root.empty()) dialog.setSidebarUrls({QUrl::fromLocalFile(QString::fromStdString(root))});
        dialog.setDirectory(QString::fromStdString(start.empty() ? root : start));
        QCheckBox* addPath = nullptr;
        QCheckBox* solosOnly = nullptr;
        if (withExportOptions) {
            addPath = new QCheckBox("Add original path as Meta event", &dialog);
            addPath->setObjectName("AddOriginalPath");
            addPath->setChecked(true);
            solosOnly = new QCheckBox("Export solos only", &dialog);
            solosOnly->setObjectName("ExportSolosOnly");
            if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
                int row = grid->rowCount();
                grid->addWidget(addPath, row, 0, 1, 2);
                grid->addWidget(solosOnly, row, 2, 1, 2);
            }
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        // The boxes as they stand at OK: a toggle made last counts.
        if (withExportOptions)
            ExportFolderOptions = (solosOnly->isChecked() ? 1 : 0) | (addPath->isChecked() ? 2 : 0);
        folder = dialog.selectedFiles().first().toStdString();
        if (folder.empty() || folder.back() != '/') folder += '/';
        return true;
    } catch (const std::exception& e) {
        QMessageBox::critical(QApplication::activeWindow(), "Orvanel",
                              QString("An Error happened invoking the folder dialog: \n") + e.what());
        return false;
    }
}

void ShowFileColumnsWhole(QFileDialog& dialog) {
    // treeView is the name Qt's own dialog gives its detail list; a dialog without one is left as
    // it is.
    auto* files = dialog.findChild<QTreeView*>("treeView");
    if (!files) return;
    QHeaderView* header = files->header();
    // Starts at 1, so the name column keeps its own resize mode.
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}
