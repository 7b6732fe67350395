// The playlist's order and looks: sorting by a column, the row numbers, the scrolling title, and
// the songs exported from it (the selected songs to a folder, the current song re-patched).
// The sort keeps each item's QCollatorSortKey of its case-folded text, then sorts stably; the Time
// column compares as text. The row numbers are drawn by the list's delegate in a strip left of the
// title.
#include <QCollator>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTreeWidgetItem>
#include <algorithm>
#include <filesystem>

#include "core/PlayerTexts.h"
#include "core/PlaylistRules.h"
#include "player/ControlText.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

namespace {

// The title column leaves room on the left for the row's number, drawn after the row on the
// title's baseline; a row is as tall as its font with two pixels above and below; a folder too
// long for its column loses its middle, so that both its root and its last folders show.
class TNumberedRows : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem shifted = option;
        if (index.column() == 1) shifted.textElideMode = Qt::ElideMiddle;
        if (index.column() != 0) return QStyledItemDelegate::paint(painter, shifted, index);
        const int room = NumberWidth(option.fontMetrics);
        shifted.rect.setLeft(option.rect.left() + room);
        QStyledItemDelegate::paint(painter, shifted, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::WindowText));
        painter->drawText(option.rect.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          QString::number(index.row() + 1) + ".");
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (index.column() == 0) size.rwidth() += NumberWidth(option.fontMetrics);
        size.setHeight(std::max(size.height(), option.fontMetrics.height() + 4));
        return size;
    }

private:
    static int NumberWidth(const QFontMetrics& metrics) { return metrics.horizontalAdvance("9999. ") + 1; }
};

// A click on the title label.
class TTitleClick : public QObject {
public:
    TTitleClick(TOrvanelfmMain& form) : QObject(&form), FForm(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            FForm.stSongNameClick();
        return QObject::eventFilter(watched, event);
    }

private:
    TOrvanelfmMain& FForm;
};

} // namespace

void TOrvanelfmMain::ConnectPlaylistDisplay() {
    ui->lvPlaylist->setItemDelegate(new TNumberedRows(ui->lvPlaylist));
    ui->lvPlaylist->setProperty("Tag", 8);
    ui->stSongName->FitWidth = true;
    ui->stSongName->Tag = 226;
    ui->stSongName->installEventFilter(new TTitleClick(*this));
    connect(&FPlaylist.tmrsngname, &QTimer::timeout, this, [this] { tmrsngnameTimer(); });
}

void TOrvanelfmMain::lvPlaylistColumnClick(int column) {
    QTreeWidget& list = *ui->lvPlaylist;
    QTreeWidgetItem* current = list.topLevelItem(std::max(PlaylistPos - 1, 0));
    if (!current || (FPlaylist.DurationThread && FPlaylist.DurationThread->Scanning())) return;
    FPlaylist.ColumnImagesPending = true;
    int tag = list.property("Tag").toInt();
    tag = (tag & 0x0F) == column ? tag ^ 0x10 : column;
    list.setProperty("Tag", tag);
    const bool descending = (tag & 0x10) != 0;
    list.header()->setSortIndicatorShown(true);
    list.header()->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    // Each item's key once, then the keys compared: the locale's order without case (folded
    // first, as not every collator of the C locale ignores case), or the Time column's text order.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QList<QTreeWidgetItem*> items = list.invisibleRootItem()->takeChildren();
    struct TKeyed {
        QTreeWidgetItem* Item;
        QCollatorSortKey Key;
        std::string Time;
    };
    std::vector<TKeyed> keyed;
    keyed.reserve(size_t(items.size()));
    for (QTreeWidgetItem* item : items)
        keyed.push_back({item, collator.sortKey(column == 2 ? QString() : item->text(column).toCaseFolded()),
                         column == 2 ? item->text(2).toStdString() : std::string()});
    std::stable_sort(keyed.begin(), keyed.end(), [&](const TKeyed& a, const TKeyed& b) {
        const int order = column == 2 ? CompareTimeText(a.Time, b.Time) : a.Key.compare(b.Key);
        return descending ? order > 0 : order < 0;
    });
    items.clear();
    for (const TKeyed& k : keyed) items.push_back(k.Item);
    list.addTopLevelItems(items);
    PlaylistPos = list.indexOfTopLevelItem(current) + 1;
    if (Settings.Shuffle1) {
        ShuffleMarks.ClearAll();
        MarkPlayed(ShuffleMarks, PlaylistPos);
    }
    ShowSongTitle(SongTitleCaption(PlaylistPos, PlaylistFile(PlaylistPos - 1)));
    list.scrollToItem(current);
}

void TOrvanelfmMain::stSongNameClick() {
    Settings.tmrsngnameEnabled = !Settings.tmrsngnameEnabled;
    if (!Settings.tmrsngnameEnabled)
        FPlaylist.tmrsngname.stop();
    else if (!FPlaylist.SongTitle.empty())
        FPlaylist.tmrsngname.start();
}

void TOrvanelfmMain::tmrsngnameTimer() {
    if (!Settings.tmrsngnameEnabled || ui->stSongName->text() == "Idle" || FPlaylist.SongTitle.empty())
        return;
    if (FPlaylist.TitleTicks > 10) {
        const std::u16string prefix = (QString::number(PlaylistPos) + ". ").toStdU16String();
        const std::u16string text = ui->stSongName->text().toStdU16String();
        const std::u16string next = text.starts_with(prefix) ? RotateTitle(text, prefix.size()) : text;
        const std::string shown = QString::fromStdU16String(next).toStdString();
        if (shown == FPlaylist.SongTitle) FPlaylist.TitleTicks = 0;
        SetControlTextFitted(ui->stSongName, shown);
    }
    ++FPlaylist.TitleTicks;
}
