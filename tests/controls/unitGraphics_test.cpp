#include <gtest/gtest.h>

#include <QImage>

#include "controls/unitGraphics.h"
#include "tests/controls/ControlsTestApp.h"

namespace {

// A canvas remembers its last measure: another text or another font is measured anew.
TEST(CanvasTest, TextWidthFollowsTheTextAndTheFont) {
    EnsureApplication();
    QImage image(40, 20, QImage::Format_RGB32);
    TCanvas canvas(image);
    QFont small("Arial");
    small.setPixelSize(8);
    QFont large = small;
    large.setPixelSize(24);
    canvas.Font = small;
    const int one = canvas.TextWidth("8"), two = canvas.TextWidth("88");
    EXPECT_GT(two, one);
    EXPECT_EQ(canvas.TextWidth("88"), two);
    canvas.Font = large;
    EXPECT_GT(canvas.TextWidth("88"), two);
}

} // namespace
