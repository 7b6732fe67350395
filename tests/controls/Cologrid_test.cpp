#include "controls/Cologrid.h"

#include <gtest/gtest.h>

#include <QPainter>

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
