#include "controls/cmpTimeDisplay.h"

TTimeDisplay::TTimeDisplay(QWidget* owner) : TDisplayBase(owner) {}

void TTimeDisplay::SetTime(uint32_t ms) {
    if (ms == FTime) return;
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
    if (BufferToDraw().isNull()) return {0, 0};
    TRect area = TextArea();
    QString text = QString::fromStdString(FormatTime(Parts));
    int x = AlignedTextLeft(Alignment(), area.Left, area.Right, TextWidth(font(), text));
    QList<TCharacterPlace> places = CharacterPlaces(font(), text, x);
    std::pair<int, int> columns =
        whole ? std::pair(0, width()) : ChangedColumns(DrawnPlaces, places, width());
    if (columns.first >= columns.second) return columns;
    TCanvas canvas(BufferToDraw());
    PrepareCanvas(canvas);
    canvas.ClipTo({columns.first, 0, columns.second, height()});
    canvas.FillRect(area);
    canvas.TextOut(x, 1, text);
    DrawnPlaces = std::move(places);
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
