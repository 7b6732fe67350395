// A string grid that paints its own cells: fixed cells in a border colour, the other rows in
// alternating colours, and each cell's font colour and style open to its owner.
// Fixed rows and columns stay in view while the others scroll and cannot be edited, selected or
// made current; each cell starts from the grid's font, so a partial repaint paints as a full one.
#pragma once

#include <QHeaderView>
#include <QTableWidget>
#include <functional>
#include <string>

#include "controls/unitGraphics.h"

// Per cell: Fcolor (-1 keeps the colour), Bold, Italic, Underline, changed in place.
using TSettingEvent =
    std::function<void(int ARow, int ACol, int& Fcolor, bool& Bold, bool& Italic, bool& Underline)>;

class TMgrid : public QTableWidget {
public:
    explicit TMgrid(QWidget* owner = nullptr);

    TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(TColor color);
    TColor OddRowColor() const { return FOddRowColor; }
    void SetOddRowColor(TColor color);
    TColor EvenRowColor() const { return FEvenRowColor; }
    void SetEvenRowColor(TColor color);

    // Rows and columns count the fixed ones, which sit at the top and the left and stay in view
    // while the others scroll; the user cannot select or edit them.
    int ColCount() const { return columnCount(); }
    void SetColCount(int count);
    int RowCount() const { return rowCount(); }
    void SetRowCount(int count);
    int FixedCols() const { return FFixedCols; }
    void SetFixedCols(int count);
    int FixedRows() const { return FFixedRows; }
    void SetFixedRows(int count);
    // Sizes of the fixed rows and columns, which the scrolled part does not lay out.
    int FixedRowHeight() const { return verticalHeader()->defaultSectionSize(); }
    int FixedColWidth() const { return horizontalHeader()->defaultSectionSize(); }
    std::string Cells(int col, int row) const;
    void SetCells(int col, int row, const std::string& text);

    TSettingEvent OnSetting;

    // Paints one cell into the painter's device, as the grid shows it.
    void DrawCell(QPainter& painter, int col, int row, const QRect& rect) const;
    // The current cell's mark over a painted cell: the style's focus frame while the grid has the
    // focus, a thin frame in the selection colour otherwise.
    void DrawCurrentCell(QPainter& painter, const QRect& rect) const;

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void updateGeometries() override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

private:
    void ApplyFixed();

    TColor FBorderColor = clBlack, FOddRowColor = clBlack, FEvenRowColor = clBlack;
    int FFixedCols = 1, FFixedRows = 1;
    QWidget* FCorner;
};
