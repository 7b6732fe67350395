/*
 * Splits a millisecond count into parts, formats them and draws the text into a buffer, limited to
 * the columns that differ from the text drawn last. SetTime renders and requests an update of
 * those columns; paintEvent renders only when the buffer is not current, then shows it. Drawn
 * always holds the text last put into the buffer.
 */
#include "controls/cmpTimeDisplay.h"

TTimeDisplay::TTimeDisplay(QWidget* owner) : TDisplayBase(owner) {}

void TTimeDisplay::SetTime(uint32_t ms) {
    if (ms == FTime) return;
    // Must precede DrawTime, because RenderTime formats Parts and never looks at FTime.
    Parts = SplitTime(ms);
    FTime = ms;
    DrawTime();
}

TRect TTimeDisplay::TextArea() const {
    int a = Inset();
    return {a, a, width() - 2 * a, height() - 2 * a};
}

std::pair<int, int> TTimeDisplay::RenderTime() {
    const bool whole = !BufferCurrent();
    QImage& buffer = BufferToDraw();
    if (buffer.isNull()) return {0, 0};
    const QString shown = QString::fromStdString(FormatTime(Parts));
    if (!whole && shown == Drawn.Text) return {0, 0}; // the same hundredth
    TRect area = TextArea();
    TPlacedText text = PlaceText(font(), shown);
    text.MoveTo(AlignedTextLeft(Alignment(), area.Left, area.Right, text.Width));
    std::pair<int, int> columns =
        whole ? std::pair(0, width()) : ChangedColumns(Drawn.Places, text.Places, width());
    if (columns.first >= columns.second) return columns;
    TCanvas canvas(buffer);
    PrepareCanvas(canvas);
    canvas.ClipTo({columns.first, 0, columns.second, height()});
    canvas.FillRect(area);
    canvas.TextOut(text, 1);
    Drawn = std::move(text);
    MarkDrawn();
    return columns;
}

void TTimeDisplay::DrawTime() {
    auto [left, right] = RenderTime();
    if (left < right) update(left, 0, right - left, height());
}

void TTimeDisplay::paintEvent(QPaintEvent* event) {
    if (!BufferCurrent()) RenderTime();
    ShowBuffer(event->region());
}
