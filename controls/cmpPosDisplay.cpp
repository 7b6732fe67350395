/*
 * Draws three numbers into an off-screen buffer and repaints only the columns whose characters
 * changed. The setters end in DrawBoxes, which renders and asks Qt to update just the columns
 * returned; paintEvent renders only when the buffer is not current, then shows it. DrawnValues,
 * DrawnLayout and Drawn describe what the buffer holds, so they are stored together, after the
 * drawing and before MarkDrawn.
 */
#include "controls/cmpPosDisplay.h"

#include <QFontMetrics>

TPosDisplay::TPosDisplay(QWidget* owner) : TDisplayBase(owner) {}

void TPosDisplay::SetBar(int value) {
    if (value != FBar) SetBarBeatTick(value, FBeat, FTick);
}

void TPosDisplay::SetBeat(int value) {
    if (value != FBeat) SetBarBeatTick(FBar, value, FTick);
}

void TPosDisplay::SetTick(int value) {
    if (value != FTick) SetBarBeatTick(FBar, FBeat, value);
}

void TPosDisplay::SetBarBeatTick(int bar, int beat, int tick) {
    FBar = bar;
    FBeat = beat;
    FTick = tick;
    DrawBoxes();
}

void TPosDisplay::SetSpacing(int value) {
    if (value == FSpacing) return;
    FSpacing = value;
    Refresh();
}

void TPosDisplay::SetBackgroundColor(TColor value) {
    if (value == FBackgroundColor) return;
    FBackgroundColor = value;
    Refresh();
}

TBoxLayout TPosDisplay::Layout() const {
    QFontMetrics metrics(font());
    return BoxLayout(width(), height(), FSpacing, Inset(), metrics.height(),
                     TextWidth(font(), QString::number(FTick)));
}

std::pair<int, int> TPosDisplay::RenderBoxes() {
    bool whole = !BufferCurrent();
    QImage& buffer = BufferToDraw();
    if (buffer.isNull()) return {0, 0};
    const std::array<int, 3> values = {FBar + 1, FBeat + 1, FTick};
    // The same numbers in the same look: the boxes stay where they are, and nothing is drawn.
    if (!whole && values == DrawnValues) return {0, 0};
    TBoxLayout layout = Layout();
    whole = whole || layout != DrawnLayout;
    std::array<TPlacedText, 3> texts;
    // A partial draw starts from an empty range with its ends swapped, so the min and max below
    // take over the first change found. At width 66, changes at 10 to 14 and 50 to 60 turn (66, 0)
    // into (10, 60); without a change the range stays empty and nothing is drawn.
    std::pair<int, int> columns = whole ? std::pair(0, width()) : std::pair(width(), 0);
    for (size_t box = 0; box < 3; ++box) {
        texts[box] = PlaceText(font(), QString::number(values[box]));
        texts[box].MoveTo(
            AlignedTextLeft(Alignment(), layout.BoxLeft[box], layout.BoxRight(int(box)), texts[box].Width));
        if (whole) continue;
        auto [left, right] = ChangedColumns(Drawn[box].Places, texts[box].Places, width());
        if (left < right) columns = {std::min(columns.first, left), std::max(columns.second, right)};
    }
    if (columns.first >= columns.second) return columns;
    TCanvas canvas(buffer);
    PrepareCanvas(canvas);
    // Background and texts are drawn in full below; this clip is what leaves the unchanged columns
    // alone.
    canvas.ClipTo({columns.first, 0, columns.second, height()});
    canvas.FillRect({0, 0, width(), height()});
    canvas.Brush.Style = bsClear; // the numbers' cells are filled already
    for (const TPlacedText& text : texts) canvas.TextOut(text, layout.TextTop - 1);
    DrawnLayout = layout;
    DrawnValues = values;
    Drawn = std::move(texts);
    MarkDrawn();
    return columns;
}

void TPosDisplay::DrawBoxes() {
    auto [left, right] = RenderBoxes();
    if (left < right) update(left, 0, right - left, height());
}

void TPosDisplay::paintEvent(QPaintEvent* event) {
    if (!BufferCurrent()) RenderBoxes();
    ShowBuffer(event->region());
}
