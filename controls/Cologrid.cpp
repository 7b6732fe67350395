#include "controls/Cologrid.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

class TCellDelegate : public QStyledItemDelegate {
public:
    explicit TCellDelegate(TMgrid* grid) : QStyledItemDelegate(grid), FGrid(grid) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        FGrid->DrawCell(*painter, index.column(), index.row(), option.rect);
    }

private:
    TMgrid* FGrid;
};

} // namespace

TMgrid::TMgrid(QWidget* owner) : QTableWidget(5, 5, owner) {
    QFont f("Arial");
    f.setPointSize(10);
    setFont(f);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setItemDelegate(new TCellDelegate(this));
    setShowGrid(true);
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

void TMgrid::SetFixedCols(int count) {
    FFixedCols = count;
    viewport()->update();
}

void TMgrid::SetFixedRows(int count) {
    FFixedRows = count;
    viewport()->update();
}

std::string TMgrid::Cells(int col, int row) const {
    QTableWidgetItem* it = item(row, col);
    return it ? it->text().toStdString() : std::string();
}

void TMgrid::SetCells(int col, int row, const std::string& text) {
    QTableWidgetItem* it = item(row, col);
    if (!it) setItem(row, col, it = new QTableWidgetItem);
    it->setText(QString::fromStdString(text));
}

void TMgrid::DrawCell(QPainter& painter, int col, int row, const QRect& rect) const {
    painter.save();
    bool fixed = col < FFixedCols || row < FFixedRows;
    TColor back = fixed ? FBorderColor : (row % 2 ? FOddRowColor : FEvenRowColor);
    painter.fillRect(rect, ColorToQColor(back));
    // Every cell starts from the grid's own font, so a style one cell's owner asked for never
    // leaks into the next (and a partial repaint paints a cell as a full one does).
    QFont font = this->font();
    QColor color = fixed ? QColor(Qt::black) : palette().color(QPalette::Text);
    int fcolor = -1;
    bool bold = font.bold(), italic = font.italic(), underline = font.underline();
    if (OnSetting) {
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
