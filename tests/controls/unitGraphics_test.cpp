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

// A fill straight into an image lands on exactly the pixels a canvas fills, at every scale, also
// where the rectangle leaves the image or has no area.
TEST(CanvasTest, AFillWithoutAPainterIsTheCanvasFill) {
    EnsureApplication();
    const std::pair<TRect, TColor> fills[] = {
        {{0, 0, 21, 102}, clBtnFace}, {{2, 96, 19, 99}, ColorFromRgb(0, 247, 37)},
        {{3, 7, 4, 8}, clRed},        {{-5, -5, 2, 3}, GreyColor(0x60)},
        {{19, 100, 30, 120}, clBlue}, {{5, 5, 5, 9}, clBlack},
        {{7, 9, 3, 4}, clBlack},      {{1, 11, 20, 14}, clBtnHighlight}};
    for (qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
        QImage direct(int(21 * ratio), int(102 * ratio), QImage::Format_RGB32);
        direct.setDevicePixelRatio(ratio);
        direct.fill(Qt::white);
        QImage painted = direct.copy();
        painted.setDevicePixelRatio(ratio);
        for (const auto& [rect, color] : fills) {
            FillImageRect(direct, rect, color);
            TCanvas canvas(painted);
            canvas.Brush = TBrush{color};
            canvas.FillRect(rect);
        }
        EXPECT_EQ(direct, painted) << ratio;
    }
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

// What a display redraws when its number changes: the characters that differ or moved, in both
// their places; all of it for a text that is not laid out from the glyphs.
TEST(CanvasTest, ChangedColumnsHoldWhatDiffersOrMoved) {
    auto at = [](QChar c, qreal pen, int left, int right) { return TCharacterPlace{c, pen, left, right}; };
    const QList<TCharacterPlace> one = {at('1', 10, 9, 17), at('0', 16, 15, 23)};
    struct Case {
        QList<TCharacterPlace> After;
        std::pair<int, int> Columns;
    };
    const Case cases[] = {
        {one, {0, 0}},                                                           // nothing changed
        {{at('1', 10, 9, 17), at('5', 16, 15, 23)}, {15, 23}},                   // the last digit
        {{at('1', 10.5, 9, 18), at('0', 16, 15, 23)}, {9, 18}},                  // moved by half a pixel
        {{at('1', 10, 9, 17)}, {15, 23}},                                        // a digit less
        {{at('1', 4, 3, 11), at('0', 10, 9, 17), at('0', 16, 15, 23)}, {3, 23}}, // one more, all moved
        {{}, {0, 40}},                    // not laid out from the glyphs
        {{at('1', 34, 33, 44)}, {9, 40}}, // kept inside the control
    };
    for (const Case& c : cases) EXPECT_EQ(ChangedColumns(one, c.After, 40), c.Columns) << c.After.size();
    EXPECT_EQ(ChangedColumns({}, one, 40), std::pair(0, 40));
}

// The places of a drawn number follow its glyphs' advances and hold their ink.
TEST(CanvasTest, PlacedNumbersHoldEachGlyphsInk) {
    EnsureApplication();
    QFont bold("Arial");
    bold.setPixelSize(11);
    bold.setBold(true);
    const QString text = "01:27.5";
    QImage image(60, 16, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        TCanvas canvas(image);
        canvas.Font = bold;
        canvas.FontColor = clWhite;
        canvas.Brush.Style = bsClear;
        canvas.TextOut(5, 1, text);
    }
    TPlacedText placed = PlaceText(bold, text);
    placed.MoveTo(5);
    EXPECT_EQ(placed.Width, TextWidth(bold, text));
    const QList<TCharacterPlace>& places = placed.Places;
    ASSERT_EQ(places.size(), text.size());
    EXPECT_EQ(places.front().Pen, 5);
    EXPECT_NEAR(places.back().Pen - 5, TextWidth(bold, "01:27."), 1);
    QRect ink = BoundsOfNot(image, image.rect(), clBlack);
    EXPECT_GE(ink.left(), places.front().InkLeft);
    EXPECT_LT(ink.right(), places.back().InkRight);
    EXPECT_TRUE(PlaceText(bold, "Bar 7").Places.isEmpty());
}
