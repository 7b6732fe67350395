#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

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

// The displays' numbers are laid out from the font's glyphs rather than shaped: they measure and
// look exactly as the shaped text would, at the desktop's font and others.
TEST(CanvasTest, NumbersMeasureAndLookAsShapedText) {
    EnsureApplication();
    QFont bold = QGuiApplication::font();
    bold.setBold(true);
    QFont large = QGuiApplication::font();
    large.setPixelSize(23);
    for (const QFont& font : {QGuiApplication::font(), bold, large, QFont("Arial", 13)}) {
        for (QString text : {"00:00:10.17", "01:27:52.06", "1", "480", "-3", "12 34", "Bar 7"}) {
            const QFontMetrics metrics(font);
            QImage glyphs(metrics.horizontalAdvance(text) + 8, metrics.height() + 4, QImage::Format_RGB32);
            QImage shaped = glyphs;
            {
                TCanvas canvas(glyphs);
                canvas.Font = font;
                canvas.FillRect({0, 0, glyphs.width(), glyphs.height()});
                EXPECT_EQ(canvas.TextWidth(text), metrics.horizontalAdvance(text)) << text.toStdString();
                canvas.TextOut(2, 1, text);
            }
            shaped.fill(Qt::white);
            QPainter painter(&shaped);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(2, 1 + metrics.ascent(), text);
            painter.end();
            EXPECT_EQ(glyphs, shaped) << text.toStdString() << " in " << font.toString().toStdString();
        }
    }
}

} // namespace
