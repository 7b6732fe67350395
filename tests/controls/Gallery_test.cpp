// The controls at a scale factor of 2, as the gallery draws them in a program of its own (the
// scale is chosen when the application starts): twice the pixels, and finer detail than the
// picture at scale 1 blown up, so the digits, edges and dots are drawn in device pixels rather
// than as 2 x 2 blocks.
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <QString>

#include "tests/ChildProcess.h"
#include "tests/TempFolder.h"
#include "tests/controls/ControlsTestApp.h"

namespace {

// Aligned 2 x 2 cells whose four pixels are not all the same: none in a picture blown up from
// scale 1.
int FineCells(const QImage& image) {
    int cells = 0;
    for (int y = 0; y + 1 < image.height(); y += 2)
        for (int x = 0; x + 1 < image.width(); x += 2) {
            QRgb p = image.pixel(x, y);
            cells +=
                image.pixel(x + 1, y) != p || image.pixel(x, y + 1) != p || image.pixel(x + 1, y + 1) != p;
        }
    return cells;
}

TEST(GalleryAtScaleTwo, ControlsAreDrawnInDevicePixels) {
    EnsureApplication();
    TempFolder dir;
    std::string one = dir.File("scale1"), two = dir.File("scale2");
    ASSERT_EQ(RunProgram({"env", "QT_SCALE_FACTOR=1", CONTROLS_GALLERY, one}), 0);
    ASSERT_EQ(RunProgram({"env", "QT_SCALE_FACTOR=2", CONTROLS_GALLERY, two}), 0);
    struct Picture {
        const char* Name;
        QRect Area;       // in the pixels of scale 1: the control drawn by our code alone
        int MinFineCells; // the detail the area must show at scale 2 at least
    };
    // Readouts: digit outlines; a knob: the disc's edge and the pointer; the piano: its middle-C
    // dot (its lines and keys are whole pixels at scale 1 and rightly 2 x 2 at scale 2); the file
    // list: the glyph column; the LED ladders have no detail finer than a pixel of scale 1.
    const Picture pictures[] = {{"displays", QRect(0, 0, 200, 84), 200},
                                {"knobs", QRect(4, 4, 31, 31), 40},
                                {"keyboard", QRect(300, 30, 20, 15), 4},
                                {"filelist", QRect(6, 6, 14, 110), 20},
                                {"ledladders", QRect(0, 0, 168, 110), 0}};
    for (const Picture& p : pictures) {
        QImage small(QString::fromStdString(one + "/" + p.Name + ".png"));
        QImage large(QString::fromStdString(two + "/" + p.Name + ".png"));
        ASSERT_FALSE(small.isNull()) << p.Name;
        ASSERT_FALSE(large.isNull()) << p.Name;
        EXPECT_EQ(large.size(), small.size() * 2) << p.Name;
        QImage area = large.copy(QRect(p.Area.topLeft() * 2, p.Area.size() * 2));
        QImage blownUp = small.copy(p.Area)
                             .scaled(p.Area.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                             .convertToFormat(large.format());
        EXPECT_EQ(FineCells(blownUp), 0) << p.Name;
        EXPECT_GE(FineCells(area), p.MinFineCells) << p.Name;
    }
}

} // namespace
