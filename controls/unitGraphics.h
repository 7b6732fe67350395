// The controls' drawing vocabulary: colours as 0x00BBGGRR values, pens, brushes, and a canvas on an
// image that keeps the drawing rules every control relies on (rectangles exclude their right and
// bottom edges, lines leave out their end pixel).
// Every control that draws into an image of its own makes it at the device pixel ratio
// (DeviceImage) and addresses it in widget pixels, so it is sharp at 150 and 200 %; a control
// without area draws nothing.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QString>
#include <climits>
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/windows/WinTypes.h"

class QWidget;

// Red in the low byte. Values with the top byte 0xFF name a system colour (the index in the low
// byte), which follows the application's palette.
using TColor = uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;

constexpr TColor clSystemColor = 0xFF000000;
constexpr TColor clActiveCaption = clSystemColor | 2;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;

// The one place a colour value becomes a Qt colour.
QColor ColorToQColor(TColor color);
// A Qt colour (a palette's, a pixel's) as a colour value.
constexpr TColor ColorFromRgb(int red, int green, int blue) {
    return TColor(red) | TColor(green) << 8 | TColor(blue) << 16;
}
inline TColor ColorFromQColor(const QColor& c) {
    return ColorFromRgb(c.red(), c.green(), c.blue());
}
// The grey with the given level (0..255) in all three channels.
constexpr TColor GreyColor(int level) {
    return TColor(level) * 0x010101;
}

using TNotifyEvent = std::function<void(QWidget* Sender)>;

// An image of the widget's size in device pixels, which a painter addresses in the widget's own
// pixels: the controls stay sharp at any scale factor. Empty while the widget has no area.
QImage DeviceImage(const QWidget& widget, QImage::Format format);
// Whether image still fits the widget's size and scale.
bool FitsDevice(const QImage& image, const QWidget& widget);

// Fills rect (in the image's own pixels at its device pixel ratio, as a canvas addresses it) of an
// RGB32 image with color, pixel for pixel as a canvas's FillRect: without the painter a canvas
// starts, which costs more than the few small fills of a meter's new level.
void FillImageRect(QImage& image, const TRect& rect, TColor color);

enum TBrushStyle { bsSolid, bsClear };

struct TPen {
    TColor Color = clBlack;
    bool operator==(const TPen&) const = default;
};

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
    bool operator==(const TBrush&) const = default;
};

// A text's width in font, as drawn by a canvas.
int TextWidth(const QFont& font, const QString& text);

// Where a character of a number drawn by a canvas lands: its pen position, and the pixel columns
// its ink may touch (antialiasing included).
struct TCharacterPlace {
    QChar Char;
    qreal Pen = 0;
    int InkLeft = 0, InkRight = 0; // right excluded
    bool operator==(const TCharacterPlace&) const = default;
};
// A text measured and laid out once, then compared with what a display shows and drawn: the
// displays place a new number many times a second.
struct TPlacedText {
    QString Text;
    int Left = 0, Width = 0; // the text's cell
    // Each character's place; empty where the text is not a number laid out from the font's glyphs.
    QList<TCharacterPlace> Places;
    void MoveTo(int left);
};
// The text in font with its cell's left edge at 0.
TPlacedText PlaceText(const QFont& font, const QString& text);
// The columns a change from one drawn text to another touches: every character that is new, gone,
// or moved, in both its old and its new place. Null when nothing changed; the whole width when
// either text has no places.
std::pair<int, int> ChangedColumns(const QList<TCharacterPlace>& before, const QList<TCharacterPlace>& after,
                                   int width);

// A canvas on an image for the time of one drawing operation. Pen, Brush and Font apply to the
// calls that follow, as on a device context.
class TCanvas {
public:
    explicit TCanvas(QImage& image);

    TPen Pen;
    TBrush Brush;
    QFont Font;
    TColor FontColor = clBlack;

    // Fills with the brush, no outline.
    void FillRect(const TRect& rect);
    // Outline with the pen, inside filled with the brush (unless clear).
    void Rectangle(int left, int top, int right, int bottom);
    void Ellipse(int left, int top, int right, int bottom);
    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    // The text's cell has its top left at (x, y); an opaque brush fills the cell first.
    void TextOut(int x, int y, const QString& text);
    // A text placed in the canvas's font, its cell's top at y.
    void TextOut(const TPlacedText& text, int y);
    int TextWidth(const QString& text) const;
    int TextHeight(const QString& text) const;
    void Draw(int x, int y, const QImage& image);
    // What follows draws only inside rect.
    void ClipTo(const TRect& rect);

private:
    void Fill(int left, int top, int width, int height, TColor color);
    QImage& Image;
    QPainter Painter;
    TRect Clip{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    int PenX = 0, PenY = 0;
    // The last text measured and its font: a text is often measured to be placed and then drawn,
    // and each measure shapes it anew.
    mutable QString MeasuredText;
    mutable QFont MeasuredFont;
    mutable int MeasuredWidth = -1;
};
