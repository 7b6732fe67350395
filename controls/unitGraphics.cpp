/*
 * Converts colour values and draws shapes, text and images on a QImage, with right and bottom
 * edges excluded. Text takes one of two ways: strings made only of digits and a few separators are
 * measured, placed and drawn from one cached glyph table, the rest through Qt's font metrics and
 * drawText. PlaceText lays a text out at 0, its MoveTo shifts it, ChangedColumns tells what
 * differs from an earlier layout, and a canvas clipped to those columns need redraw no more than
 * that. The table is static and holds one font at a time, so alternating fonts rebuild it.
 */
#include "controls/unitGraphics.h"

#include <QFontMetrics>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPalette>
#include <QRawFont>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

QColor ColorToQColor(TColor color) {
    // A top byte of 0xFF means the rest is an index, not blue, green and red. Indexes without a
    // case of their own, clBtnFace among them, take the button colour.
    if ((color & 0xFF000000) == clSystemColor) {
        QPalette palette = QGuiApplication::palette();
        switch (color) {
        case clActiveCaption:
        case clHighlight:
            return palette.color(QPalette::Highlight);
        case clWindow:
            return palette.color(QPalette::Base);
        case clWindowText:
            return palette.color(QPalette::Text);
        case clBtnShadow:
            return palette.color(QPalette::Dark);
        case clBtnText:
            return palette.color(QPalette::ButtonText);
        case clBtnHighlight:
            return palette.color(QPalette::Light);
        case clInfoText:
            return palette.color(QPalette::ToolTipText);
        case clInfoBk:
            return palette.color(QPalette::ToolTipBase);
        default:
            return palette.color(QPalette::Button);
        }
    }
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

TCanvas::TCanvas(QImage& image) : Image(image), Painter(&image) {
    Painter.setRenderHint(QPainter::Antialiasing, false);
}

void TCanvas::Fill(int left, int top, int width, int height, TColor color) {
    if (width > 0 && height > 0) Painter.fillRect(left, top, width, height, ColorToQColor(color));
}

void TCanvas::FillRect(const TRect& rect) {
    if (Brush.Style == bsSolid) Fill(rect.Left, rect.Top, rect.Width(), rect.Height(), Brush.Color);
}

void TCanvas::Rectangle(int left, int top, int right, int bottom) {
    // The inside stops one pixel short of the outline on each side. Rectangle(0, 0, 10, 5) fills
    // columns 1..8 and rows 1..3; the outline takes columns 0 and 9 and rows 0 and 4. Each side
    // leaves out its end corner, which the next side draws as its start.
    FillRect({left + 1, top + 1, right - 1, bottom - 1});
    MoveTo(left, top);
    LineTo(right - 1, top);
    LineTo(right - 1, bottom - 1);
    LineTo(left, bottom - 1);
    LineTo(left, top);
}

void TCanvas::Ellipse(int left, int top, int right, int bottom) {
    Painter.setPen(ColorToQColor(Pen.Color));
    if (Brush.Style == bsSolid)
        Painter.setBrush(ColorToQColor(Brush.Color));
    else
        Painter.setBrush(Qt::NoBrush);
    // An aliased one-pixel outline of QRect(x, y, w, h) covers x .. x + w.
    Painter.drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
}

void TCanvas::MoveTo(int x, int y) {
    PenX = x;
    PenY = y;
}

void TCanvas::LineTo(int x, int y) {
    if (x == PenX || y == PenY) {
        // Straight lines are the common case: one fill from the start up to the pixel before the end.
        int left = std::min(PenX, x), top = std::min(PenY, y);
        // The length excludes the end pixel, while the other direction needs a thickness of 1.
        // From (2, 0) to (5, 0) this gives width 3, height 1: columns 2..4. A line to its own
        // start gets 0 by 0 and draws nothing.
        int width = std::abs(x - PenX) + (y == PenY ? 0 : 1),
            height = std::abs(y - PenY) + (x == PenX ? 0 : 1);
        // Drawn backwards, the end pixel is the leftmost or topmost one, so the fill starts one
        // further on: from 5 to 2 it covers 3..5.
        if (x < PenX) ++left;
        if (y < PenY) ++top;
        Fill(left, top, width, height, Pen.Color);
    } else {
        // Bresenham, the end pixel left out.
        int dx = std::abs(x - PenX), dy = -std::abs(y - PenY);
        int sx = PenX < x ? 1 : -1, sy = PenY < y ? 1 : -1, err = dx + dy;
        // From (0, 0) to (3, 1), dx is 3, dy is -1 and err starts at 2. The steps draw (0, 0), (1,
        // 0) and (2, 1), then reach the end and stop before drawing it.
        for (int cx = PenX, cy = PenY; cx != x || cy != y;) {
            Fill(cx, cy, 1, 1, Pen.Color);
            int e2 = 2 * err;
            if (e2 >= dy) err += dy, cx += sx;
            if (e2 <= dx) err += dx, cy += sy;
        }
    }
    PenX = x;
    PenY = y;
}

namespace {

// The time and position displays draw a new number every frame while a song plays. Digits and
// their separators neither kern nor join, so they are laid out from the font's glyphs directly:
// shaping them anew each frame cost the window more than all of its drawing.
class TNumberGlyphs {
public:
    // The glyphs of font, or nullptr where a character needs shaping or the font lacks it.
    static const TNumberGlyphs* For(const QFont& font, const QString& text) {
        if (text.isEmpty()) return nullptr;
        // One foreign character sends the whole text the other way: "1:23 x" is shaped by Qt.
        // Width, Places and Draw rely on this check, because they use Slot's result as an index
        // without testing for -1.
        for (QChar c : text)
            if (Slot(c) < 0) return nullptr;
        static TNumberGlyphs cache; // the displays draw on the window's thread only
        // Made covers the first call, when the default Font could equal the wanted one although
        // the tables are still empty. The pointer returned refers to the shared table, so it is
        // good only until a call with another font.
        if (!cache.Made || cache.Font != font) cache.Make(font);
        return cache.Usable ? &cache : nullptr;
    }

    qreal Width(const QString& text) const {
        qreal width = 0;
        for (QChar c : text) width += Advance[size_t(Slot(c))];
        return width;
    }

    QList<TCharacterPlace> Places(const QString& text) const {
        QList<TCharacterPlace> places;
        places.reserve(text.size());
        qreal pen = 0;
        for (QChar c : text) {
            const size_t slot = size_t(Slot(c));
            // One spare column on each side takes the antialiased edge. With the pen at 10.4 and
            // ink from 0 to 6.2, the columns run from 10 - 1 = 9 to 17 + 1 = 18, the last
            // excluded.
            places.append({c, pen, int(std::floor(pen + Ink[slot].first)) - 1,
                           int(std::ceil(pen + Ink[slot].second)) + 1});
            pen += Advance[slot];
        }
        return places;
    }

    // The font's, for the text's cell.
    int Height = 0, Ascent = 0;

    // Characters whose ink lies wholly outside left..right (the clip) are left out.
    void Draw(QPainter& painter, qreal baseline, const QList<TCharacterPlace>& places, int left,
              int right) const {
        QList<quint32> indexes;
        QList<QPointF> positions;
        indexes.reserve(places.size());
        positions.reserve(places.size());
        for (const TCharacterPlace& place : places) {
            if (place.InkRight <= left || place.InkLeft >= right) continue;
            indexes.append(Index[size_t(Slot(place.Char))]);
            // Places already hold the text's left edge in Pen, so the run is drawn from x 0 and
            // only the baseline is added.
            positions.append({place.Pen, 0});
        }
        if (indexes.isEmpty()) return;
        QGlyphRun run;
        run.setRawFont(Raw);
        run.setGlyphIndexes(indexes);
        run.setPositions(positions);
        painter.drawGlyphRun(QPointF(0, baseline), run);
    }

private:
    // A character's position here is its slot in Index, Advance and Ink: '0' is 0, ':' is 10, '-'
    // is 13. The closing zero ends Slot's loop and also counts in the size of the arrays.
    static constexpr char16_t Characters[] = u"0123456789:. -";
    static int Slot(QChar c) {
        for (int i = 0; Characters[i]; ++i)
            if (c.unicode() == Characters[i]) return i;
        return -1;
    }

    void Make(const QFont& font) {
        // Set before the outcome is known, so a font that proves unusable is tried once and not
        // again at each draw.
        Made = true;
        Font = font;
        const QFontMetrics metrics(font);
        Height = metrics.height();
        Ascent = metrics.ascent();
        Raw = QRawFont::fromFont(font);
        const QString all = QString::fromUtf16(Characters);
        const QList<quint32> indexes = Raw.isValid() ? Raw.glyphIndexesForString(all) : QList<quint32>();
        const QList<QPointF> advances = Raw.advancesForGlyphIndexes(indexes);
        // The loop below pairs glyphs and advances with characters by index, so it needs exactly
        // one of each per character.
        Usable = indexes.size() == all.size() && advances.size() == all.size();
        for (qsizetype i = 0; Usable && i < all.size(); ++i) {
            // Glyph 0 is the font's sign for a missing character. A space may have it, as it shows
            // no ink. The first failure ends the loop, and the half-filled tables stay unused
            // because For then returns nullptr.
            Usable = indexes[i] != 0 || all[i] == u' ';
            Index[size_t(i)] = indexes[i];
            Advance[size_t(i)] = advances[i].x();
            const QRectF ink = Raw.boundingRect(indexes[i]);
            // Never narrower than the advance: the cell's own columns belong to the character.
            Ink[size_t(i)] = {std::min(0.0, ink.left()), std::max(Advance[size_t(i)], ink.right())};
        }
    }

    bool Made = false, Usable = false;
    QFont Font;
    QRawFont Raw;
    std::array<quint32, std::size(Characters)> Index{};
    std::array<qreal, std::size(Characters)> Advance{};
    std::array<std::pair<qreal, qreal>, std::size(Characters)> Ink{}; // from the pen, left and right
};

} // namespace

int TextWidth(const QFont& font, const QString& text) {
    const TNumberGlyphs* glyphs = TNumberGlyphs::For(font, text);
    // The sum is rounded once, not each advance: eight characters of 7.3 give 58.4 and so 58,
    // where rounding each would give 56. PlaceText rounds alike, so both report the same width.
    return glyphs ? int(std::lround(glyphs->Width(text))) : QFontMetrics(font).horizontalAdvance(text);
}

TPlacedText PlaceText(const QFont& font, const QString& text) {
    const TNumberGlyphs* glyphs = TNumberGlyphs::For(font, text);
    // Empty Places tell TextOut to draw the text as a whole.
    if (!glyphs) return {text, 0, QFontMetrics(font).horizontalAdvance(text), {}};
    return {text, 0, int(std::lround(glyphs->Width(text))), glyphs->Places(text)};
}

void TPlacedText::MoveTo(int left) {
    // Whole pixels: the ink's columns move with the pen, exactly.
    const int by = left - Left;
    for (TCharacterPlace& place : Places) place.Pen += by, place.InkLeft += by, place.InkRight += by;
    Left = left;
}

std::pair<int, int> ChangedColumns(const QList<TCharacterPlace>& before, const QList<TCharacterPlace>& after,
                                   int width) {
    if (before == after) return {0, 0};
    if (before.isEmpty() || after.isEmpty()) return {0, width};
    // Starting from the far ends lets the first differing character set both limits.
    int left = width, right = 0;
    for (qsizetype i = 0; i < std::max(before.size(), after.size()); ++i) {
        const bool inBefore = i < before.size(), inAfter = i < after.size();
        // Characters are compared by index and exact place. From "1:23" to "1:24" at 0, with
        // advances of 8 and no ink beyond them, only index 3 differs; its pen is at 24, so columns
        // 23 up to 33 are touched.
        if (inBefore && inAfter && before[i] == after[i]) continue;
        for (const TCharacterPlace* place : {inBefore ? &before[i] : nullptr, inAfter ? &after[i] : nullptr})
            if (place) left = std::min(left, place->InkLeft), right = std::max(right, place->InkRight);
    }
    // The spare column can reach outside the display: a first character at 0 has InkLeft -1.
    return {std::max(0, left), std::min(width, right)};
}

void TCanvas::TextOut(int x, int y, const QString& text) {
    TPlacedText placed = PlaceText(Font, text);
    placed.MoveTo(x);
    TextOut(placed, y);
}

void TCanvas::TextOut(const TPlacedText& text, int y) {
    // Pen positions come from the placed text but glyphs and ascent from Font as it is now, so the
    // two must belong to the same font.
    const TNumberGlyphs* glyphs = text.Places.isEmpty() ? nullptr : TNumberGlyphs::For(Font, text.Text);
    const QFontMetrics metrics(Font);
    const int height = glyphs ? glyphs->Height : metrics.height(),
              ascent = glyphs ? glyphs->Ascent : metrics.ascent();
    // This wipes the cell alone, from Left over Width; ink that overhangs the cell is not cleared
    // by it.
    if (Brush.Style == bsSolid) Fill(text.Left, y, text.Width, height, Brush.Color);
    Painter.setFont(Font);
    Painter.setPen(ColorToQColor(FontColor));
    if (glyphs)
        glyphs->Draw(Painter, y + ascent, text.Places, Clip.Left, Clip.Right);
    else
        Painter.drawText(text.Left, y + ascent, text.Text);
}

int TCanvas::TextWidth(const QString& text) const {
    // Font is a public field that can change without notice, so it is compared along with the
    // text. A width of -1 means nothing has been measured yet.
    if (MeasuredWidth < 0 || text != MeasuredText || Font != MeasuredFont) {
        // The :: is needed: inside the class the plain name finds this member instead of the free
        // function.
        MeasuredWidth = ::TextWidth(Font, text);
        MeasuredText = text;
        MeasuredFont = Font;
    }
    return MeasuredWidth;
}

int TCanvas::TextHeight(const QString&) const {
    return QFontMetrics(Font).height();
}

void TCanvas::Draw(int x, int y, const QImage& image) {
    Painter.drawImage(x, y, image);
}

void TCanvas::ClipTo(const TRect& rect) {
    // Kept beside the painter's own clip so that number drawing can skip characters outside it.
    // Until the first call the limits are the int extremes and let all characters through.
    Clip = rect;
    Painter.setClipRect(rect.Left, rect.Top, rect.Width(), rect.Height());
}

void FillImageRect(QImage& image, const TRect& rect, TColor color) {
    // A painter rounds each scaled edge to the nearest pixel boundary.
    const qreal ratio = image.devicePixelRatio();
    // The limits are clamped because the loop writes straight into the scan lines, where no
    // painter cuts off the excess. At ratio 1.5, Left 1 and Right 3 become 2 and 5, so columns
    // 2..4 are filled. Rectangles sharing an edge round it alike and neither overlap nor leave a
    // gap.
    const int left = std::max(0, int(std::lround(rect.Left * ratio))),
              top = std::max(0, int(std::lround(rect.Top * ratio))),
              right = std::min(image.width(), int(std::lround(rect.Right * ratio))),
              bottom = std::min(image.height(), int(std::lround(rect.Bottom * ratio)));
    if (left >= right || top >= bottom) return;
    const QRgb pixel = ColorToQColor(color).rgb();
    for (int y = top; y < bottom; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill(line + left, line + right, pixel);
    }
}

QImage DeviceImage(const QWidget& widget, QImage::Format format) {
    if (widget.size().isEmpty()) return {};
    qreal ratio = widget.devicePixelRatioF();
    // The size is rounded to whole device pixels: 101 wide at ratio 1.25 is 126.25 and becomes
    // 126.
    QImage image((QSizeF(widget.size()) * ratio).toSize(), format);
    image.setDevicePixelRatio(ratio);
    return image;
}

bool FitsDevice(const QImage& image, const QWidget& widget) {
    // For a widget without area the null image is the fitting one, so it is not made again at each
    // call.
    if (widget.size().isEmpty()) return image.isNull();
    // The size is compared after rounding back, since a fractional ratio rarely divides evenly:
    // 126 / 1.25 is 100.8, which rounds to the widget's 101.
    return !image.isNull() && image.deviceIndependentSize().toSize() == widget.size() &&
           image.devicePixelRatio() == widget.devicePixelRatioF();
}
