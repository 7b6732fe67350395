#include "controls/Cologrid.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include "tests/controls/ControlsTestApp.h"

namespace {

struct TApplication {
    TApplication() { EnsureApplication(); }
};

struct TMgridTest : ::testing::Test {
    TApplication App;
    TMgrid Grid;
    TMgridTest() {
        Grid.SetColCount(3);
        Grid.SetRowCount(4);
        Grid.SetBorderColor(clSilver);
        Grid.SetOddRowColor(clWhite);
        Grid.SetEvenRowColor(0x00E0FFE0);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) Grid.SetCells(c, r, "Cell");
    }
    // The cell painted alone, as a partial repaint would.
    QImage Paint(int col, int row) {
        QImage image(60, 20, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        QPainter p(&image);
        Grid.DrawCell(p, col, row, QRect(0, 0, 60, 20));
        return image;
    }
};

} // namespace

TEST_F(TMgridTest, FixedCellsInTheBorderColourAndRowsAlternating) {
    EXPECT_EQ(PixelAt(Paint(0, 2), 55, 18), clSilver);
    EXPECT_EQ(PixelAt(Paint(1, 0), 55, 18), clSilver);
    EXPECT_EQ(PixelAt(Paint(1, 1), 55, 18), clWhite);
    EXPECT_EQ(PixelAt(Paint(1, 2), 55, 18), 0x00E0FFE0u);
}

TEST_F(TMgridTest, TheOwnerColoursCellsAndNoStyleLeaksIntoTheNext) {
    Grid.OnSetting = [](int row, int col, int& color, bool& bold, bool&, bool&) {
        if (row == 1 && col == 1) color = int(clRed), bold = true;
    };
    QImage alone = Paint(2, 1);
    Paint(1, 1); // bold and red
    QImage afterBold = Paint(2, 1);
    EXPECT_EQ(afterBold, alone);
    QImage red = Paint(1, 1);
    bool anyRed = false;
    for (int y = 0; y < red.height(); ++y)
        for (int x = 0; x < red.width(); ++x) anyRed |= PixelAt(red, x, y) == clRed;
    EXPECT_TRUE(anyRed);
}

TEST_F(TMgridTest, FullAndPartialPaintsAgree) {
    Grid.resize(420, 200); // every cell inside the viewport
    Grid.show();
    QImage full = Grid.viewport()->grab().toImage();
    QRect cell = Grid.visualRect(Grid.model()->index(2, 1));
    ASSERT_FALSE(cell.isEmpty());
    Grid.viewport()->update(cell);
    QImage partial = Grid.viewport()->grab(cell).toImage().convertToFormat(QImage::Format_RGB32);
    QImage same = full.copy(cell).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(partial.size(), same.size());
    EXPECT_TRUE(partial == same);
}

namespace {

struct TMgridViewTest : TMgridTest {
    TMgridViewTest() {
        Grid.SetColCount(8);
        Grid.SetRowCount(40);
        for (int r = 0; r < 40; ++r)
            for (int c = 0; c < 8; ++c) Grid.SetCells(c, r, r == 0 || c == 0 ? "Head" : "Cell");
        Grid.resize(300, 200);
        Grid.show();
    }
    QImage Shown() { return Grid.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

} // namespace

// Scrolled to the far end, the fixed row and column are still where they were: the header strips
// hold them, and the scrolled part never shows them again.
TEST_F(TMgridViewTest, FixedRowAndColumnStayInViewWhenScrolled) {
    QImage before = Shown();
    Grid.scrollToBottom();
    Grid.horizontalScrollBar()->setValue(Grid.horizontalScrollBar()->maximum());
    QImage after = Shown();
    ASSERT_GT(Grid.verticalScrollBar()->value(), 0);
    QRect top = Grid.horizontalHeader()->geometry(), left = Grid.verticalHeader()->geometry();
    EXPECT_EQ(top.height(), Grid.FixedRowHeight());
    EXPECT_EQ(left.width(), Grid.FixedColWidth());
    // The corner cell (fixed row and column) is drawn the same before and after.
    QRect corner(left.left(), top.top(), left.width(), top.height());
    EXPECT_EQ(after.copy(corner), before.copy(corner));
    EXPECT_EQ(PixelAt(after, corner.right() - 3, corner.bottom() - 3), clSilver);
    // The fixed row over the scrolled columns, and the fixed column beside the scrolled rows, are
    // in the border colour; the first row the scrolled part shows is a late one.
    EXPECT_EQ(PixelAt(after, top.left() + 40, top.bottom() - 3), clSilver);
    EXPECT_EQ(PixelAt(after, left.left() + 40, left.bottom() - 3), clSilver);
    EXPECT_GT(Grid.rowAt(2), 20);
    EXPECT_GT(Grid.columnAt(2), 1);
}

TEST_F(TMgridViewTest, FixedCellsCannotBeEditedOrMadeCurrent) {
    auto editors = [&] { return Grid.viewport()->findChildren<QLineEdit*>().size(); };
    Grid.editItem(Grid.item(0, 3));
    Grid.editItem(Grid.item(4, 0));
    EXPECT_EQ(editors(), 0);
    Grid.editItem(Grid.item(4, 3));
    EXPECT_EQ(editors(), 1);
    Grid.closePersistentEditor(Grid.item(4, 3));
    Grid.setCurrentCell(0, 0);
    EXPECT_NE(Grid.currentRow(), 0);
    // Home and Up go no further than the first cell that is not fixed.
    Grid.setCurrentCell(2, 2);
    QTest::keyClick(&Grid, Qt::Key_Up);
    QTest::keyClick(&Grid, Qt::Key_Up);
    QTest::keyClick(&Grid, Qt::Key_Left);
    QTest::keyClick(&Grid, Qt::Key_Left);
    EXPECT_EQ(Grid.currentRow(), 1);
    EXPECT_EQ(Grid.currentColumn(), 1);
}

// The current cell carries the style's focus frame over its own colours; other cells show only
// theirs.
TEST_F(TMgridViewTest, TheCurrentCellIsMarked) {
    Grid.setCurrentCell(2, 2);
    QApplication::processEvents();
    QImage shown = Grid.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QRect current = Grid.visualRect(Grid.model()->index(2, 2));
    QRect other = Grid.visualRect(Grid.model()->index(2, 3));
    TColor frame = PixelAt(shown, current.center().x(), current.top());
    EXPECT_NE(frame, 0x00E0FFE0u);
    EXPECT_EQ(PixelAt(shown, other.center().x(), other.top()), 0x00E0FFE0u);
}
