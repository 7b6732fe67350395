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
    if (BufferToDraw().isNull()) return {0, 0};
    TBoxLayout layout = Layout();
    whole = whole || layout != DrawnLayout;
    const int values[3] = {FBar + 1, FBeat + 1, FTick};
    QString texts[3];
    std::array<QList<TCharacterPlace>, 3> places;
    int xs[3];
    std::pair<int, int> columns = whole ? std::pair(0, width()) : std::pair(width(), 0);
    for (int box = 0; box < 3; ++box) {
        texts[box] = QString::number(values[box]);
        xs[box] = AlignedTextLeft(Alignment(), layout.BoxLeft[box], layout.BoxRight(box),
                                  TextWidth(font(), texts[box]));
        places[size_t(box)] = CharacterPlaces(font(), texts[box], xs[box]);
        if (whole) continue;
        auto [left, right] = ChangedColumns(DrawnPlaces[size_t(box)], places[size_t(box)], width());
        if (left < right) columns = {std::min(columns.first, left), std::max(columns.second, right)};
    }
    if (columns.first >= columns.second) return columns;
    TCanvas canvas(BufferToDraw());
    PrepareCanvas(canvas);
    canvas.ClipTo({columns.first, 0, columns.second, height()});
    canvas.FillRect({0, 0, width(), height()});
    for (int box = 0; box < 3; ++box) canvas.TextOut(xs[box], layout.TextTop - 1, texts[box]);
    DrawnLayout = layout;
    DrawnPlaces = std::move(places);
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
