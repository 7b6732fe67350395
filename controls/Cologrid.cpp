/*
 * Splits one table into a scrolled part and fixed cells, and paints both through TMgrid::DrawCell.
 * The table hides its first FFixedRows rows and FFixedCols columns; two headers paint those
 * instead, and a corner widget paints where they cross. The count setters store a value and call
 * ApplyFixed, which renews the hiding, moves the current cell out of the fixed part and has
 * updateGeometries place the corner. Text stays in the table's items, hidden rows included, where
 * the painters read it through Cells.
 */
#include "controls/Cologrid.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <algorithm>

namespace {

// Hands a scrolled cell back to the grid to paint. The base class's painting is not called, so the
// style's selection and hover looks do not show.
class TCellDelegate : public QStyledItemDelegate {
public:
    explicit TCellDelegate(TMgrid* grid) : QStyledItemDelegate(grid), FGrid(grid) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        FGrid->DrawCell(*painter, index.column(), index.row(), option.rect);
        if (index == FGrid->currentIndex()) FGrid->DrawCurrentCell(*painter, option.rect);
    }

private:
    TMgrid* FGrid;
};

// Cells with the grid's lines on their right and bottom, as the table draws its own.
void DrawFixedCell(const TMgrid* grid, QPainter& painter, int col, int row, const QRect& rect) {
    // One pixel on the right and bottom is kept for the lines: a 64 x 24 cell at 0,0 fills x 0..62
    // and y 0..22.
    QRect inner = rect.adjusted(0, 0, -1, -1);
    grid->DrawCell(painter, col, row, inner);
    QStyleOptionViewItem option;
    painter.save();
    painter.setPen(
        QColor::fromRgba(QRgb(grid->style()->styleHint(QStyle::SH_Table_GridLineColor, &option, grid))));
    painter.drawLine(rect.topRight(), rect.bottomRight());
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.restore();
}

// The fixed rows (a horizontal header) or the fixed columns (a vertical one): each section is a
// column or a row of the scrolled part, so the header scrolls along with it in one direction and
// stays put in the other.
class TFixedHeader : public QHeaderView {
public:
    TFixedHeader(Qt::Orientation orientation, TMgrid* grid) : QHeaderView(orientation, grid), FGrid(grid) {
        setSectionsClickable(false);
        setHighlightSections(false);
    }
    QSize sizeHint() const override {
        // The base gives the size along the header; across it the fixed rows or columns are
        // stacked at the default section size, so two rows of 30 make 60.
        QSize hint = QHeaderView::sizeHint();
        if (orientation() == Qt::Horizontal)
            hint.setHeight(FGrid->FixedRows() * FGrid->FixedRowHeight());
        else
            hint.setWidth(FGrid->FixedCols() * FGrid->FixedColWidth());
        return hint;
    }

protected:
    // rect moves with the scrolling along the header; across it the fixed rows or columns are
    // counted from 0. Hidden sections are not painted, which leaves the cells fixed both ways to
    // TFixedCorner.
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        if (orientation() == Qt::Horizontal) {
            int h = FGrid->FixedRowHeight();
            for (int r = 0; r < FGrid->FixedRows(); ++r)
                DrawFixedCell(FGrid, *painter, logicalIndex, r, QRect(rect.left(), r * h, rect.width(), h));
        } else {
            int w = FGrid->FixedColWidth();
            for (int c = 0; c < FGrid->FixedCols(); ++c)
                DrawFixedCell(FGrid, *painter, c, logicalIndex, QRect(c * w, rect.top(), w, rect.height()));
        }
    }

private:
    TMgrid* FGrid;
};

// The cells both fixed, over the table's corner button.
class TFixedCorner : public QWidget {
public:
    explicit TFixedCorner(TMgrid* grid) : QWidget(grid), FGrid(grid) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        int w = FGrid->FixedColWidth(), h = FGrid->FixedRowHeight();
        for (int r = 0; r < FGrid->FixedRows(); ++r)
            for (int c = 0; c < FGrid->FixedCols(); ++c)
                DrawFixedCell(FGrid, painter, c, r, QRect(c * w, r * h, w, h));
    }

private:
    TMgrid* FGrid;
};

} // namespace

// FCorner is made before the body runs, as updateGeometries uses it without a test. The grid is
// the parent of the corner, headers and delegate and deletes them.
TMgrid::TMgrid(QWidget* owner) : QTableWidget(5, 5, owner), FCorner(new TFixedCorner(this)) {
    QFont f("Arial");
    f.setPointSize(10);
    setFont(f);
    setHorizontalHeader(new TFixedHeader(Qt::Horizontal, this));
    setVerticalHeader(new TFixedHeader(Qt::Vertical, this));
    setCornerButtonEnabled(false);
    setItemDelegate(new TCellDelegate(this));
    setShowGrid(true);
    ApplyFixed();
}

void TMgrid::SetBorderColor(TColor color) {
    FBorderColor = color;
    viewport()->update();
}

void TMgrid::SetOddRowColor(TColor color) {
    FOddRowColor = color;
    viewport()->update();
}

void TMgrid::SetEvenRowColor(TColor color) {
    FEvenRowColor = color;
    viewport()->update();
}

void TMgrid::SetColCount(int count) {
    // A negative count becomes 0. New columns arrive visible, so ApplyFixed has to hide the fixed
    // ones again.
    setColumnCount(std::max(count, 0));
    ApplyFixed();
}

void TMgrid::SetRowCount(int count) {
    setRowCount(std::max(count, 0));
    ApplyFixed();
}

void TMgrid::SetFixedCols(int count) {
    FFixedCols = std::max(count, 0);
    ApplyFixed();
}

void TMgrid::SetFixedRows(int count) {
    FFixedRows = std::max(count, 0);
    ApplyFixed();
}

// The fixed rows and columns leave the scrolled part and are drawn by the headers instead.
void TMgrid::ApplyFixed() {
    for (int r = 0; r < rowCount(); ++r) setRowHidden(r, r < FFixedRows);
    for (int c = 0; c < columnCount(); ++c) setColumnHidden(c, c < FFixedCols);
    horizontalHeader()->setVisible(FFixedRows > 0);
    verticalHeader()->setVisible(FFixedCols > 0);
    QModelIndex current = currentIndex();
    // With one fixed row and column, a current cell at row 0, column 3 moves to row 1, column 1.
    // If the fixed rows fill the grid, the last row keeps the index valid.
    if (current.isValid() && (current.row() < FFixedRows || current.column() < FFixedCols))
        setCurrentIndex(
            model()->index(std::min(FFixedRows, rowCount() - 1), std::min(FFixedCols, columnCount() - 1)));
    updateGeometries();
    viewport()->update();
}

void TMgrid::updateGeometries() {
    // The base goes first: it places the headers, from which the corner takes its position and
    // size.
    QTableWidget::updateGeometries();
    bool both = FFixedRows > 0 && FFixedCols > 0;
    FCorner->setVisible(both);
    if (both) {
        FCorner->setGeometry(verticalHeader()->x(), horizontalHeader()->y(), verticalHeader()->width(),
                             horizontalHeader()->height());
        FCorner->raise();
        FCorner->update();
    }
    horizontalHeader()->viewport()->update();
    verticalHeader()->viewport()->update();
}

// Rows added by the table's own calls: each row is fixed or not by its place, which an insertion
// above it has moved.
void TMgrid::rowsInserted(const QModelIndex& parent, int start, int end) {
    QTableWidget::rowsInserted(parent, start, end);
    // With one fixed row, a row inserted at 0 becomes the hidden one, and the former row 0, now
    // row 1, has to be shown.
    for (int r = 0; r < rowCount(); ++r) setRowHidden(r, r < FFixedRows);
}

// A fixed cell is never the current one: the nearest cell that is not fixed takes its place.
void TMgrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // The counts are tested because, with no free cell left, the index made below would lie
    // outside the table.
    if (current.isValid() && (current.row() < FFixedRows || current.column() < FFixedCols) &&
        rowCount() > FFixedRows && columnCount() > FFixedCols) {
        // Row 0, column 3 with one fixed row becomes row 1, column 3. This calls currentChanged
        // again with the free cell, and that call reaches the base, so this one ends here.
        selectionModel()->setCurrentIndex(
            model()->index(std::max(current.row(), FFixedRows), std::max(current.column(), FFixedCols)),
            QItemSelectionModel::ClearAndSelect);
        return;
    }
    QTableWidget::currentChanged(current, previous);
}

bool TMgrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (index.row() < FFixedRows || index.column() < FFixedCols) return false;
    return QTableWidget::edit(index, trigger, event);
}

std::string TMgrid::Cells(int col, int row) const {
    QTableWidgetItem* it = item(row, col);
    // Cells takes the column first, item the row first. A cell not yet written has no item and
    // reads as empty.
    return it ? it->text().toStdString() : std::string();
}

void TMgrid::SetCells(int col, int row, const std::string& text) {
    if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount()) return;
    QTableWidgetItem* it = item(row, col);
    if (!it) setItem(row, col, it = new QTableWidgetItem);
    it->setText(QString::fromStdString(text));
    // The table hides these cells and has nothing of them to repaint, so the widgets that show
    // them must be told.
    if (row < FFixedRows || col < FFixedCols) {
        horizontalHeader()->viewport()->update();
        verticalHeader()->viewport()->update();
        FCorner->update();
    }
}

void TMgrid::DrawCell(QPainter& painter, int col, int row, const QRect& rect) const {
    painter.save();
    bool fixed = col < FFixedCols || row < FFixedRows;
    // Parity goes by the row's index in the whole grid: with one fixed row the first scrolled row
    // is 1 and takes the odd colour.
    TColor back = fixed ? FBorderColor : (row % 2 ? FOddRowColor : FEvenRowColor);
    painter.fillRect(rect, ColorToQColor(back));
    // Every cell starts from the grid's own font, so a style one cell's owner asked for never
    // leaks into the next (and a partial repaint paints a cell as a full one does).
    QFont font = this->font();
    QColor color = fixed ? QColor(Qt::black) : palette().color(QPalette::Text);
    int fcolor = -1;
    bool bold = font.bold(), italic = font.italic(), underline = font.underline();
    if (OnSetting) {
        // The handler gets the row first, unlike DrawCell. The flags come in with the font's own
        // styles, so what it leaves alone stays as it was.
        OnSetting(row, col, fcolor, bold, italic, underline);
        if (fcolor >= 0) color = ColorToQColor(TColor(fcolor));
        font.setBold(bold);
        font.setItalic(italic);
        font.setUnderline(underline);
    }
    painter.setFont(font);
    painter.setPen(color);
    painter.setClipRect(rect);
    painter.drawText(rect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     QString::fromStdString(Cells(col, row)));
    painter.restore();
}

void TMgrid::DrawCurrentCell(QPainter& painter, const QRect& rect) const {
    painter.save();
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        // Some styles draw the focus frame only after keyboard navigation;
        // State_KeyboardFocusChange makes it show after a click too.
        option.state |= QStyle::State_KeyboardFocusChange | QStyle::State_HasFocus | QStyle::State_Item;
        option.rect = rect;
        option.backgroundColor = palette().color(QPalette::Base);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    } else {
        painter.setPen(palette().color(QPalette::Inactive, QPalette::Highlight));
        painter.setBrush(Qt::NoBrush);
        // drawRect outlines one pixel beyond the width and height, so the rectangle is shrunk to
        // keep the frame inside the cell.
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }
    painter.restore();
}
