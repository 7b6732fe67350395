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

void TPosDisplay::RenderBoxes() {
    if (BufferToDraw().isNull()) return;
    TBoxLayout layout = Layout();
    TCanvas canvas(BufferToDraw());
    PrepareCanvas(canvas);
    canvas.FillRect({0, 0, width(), height()});
    const int values[3] = {FBar + 1, FBeat + 1, FTick};
    for (int box = 0; box < 3; ++box) {
        QString text = QString::number(values[box]);
        int x =
            AlignedTextLeft(Alignment(), layout.BoxLeft[box], layout.BoxRight(box), canvas.TextWidth(text));
        canvas.TextOut(x, layout.TextTop - 1, text);
    }
}

void TPosDisplay::DrawBoxes() {
    RenderBoxes();
    MarkFresh();
    update();
}

void TPosDisplay::paintEvent(QPaintEvent*) {
    if (!TakeFresh()) RenderBoxes();
    ShowBuffer();
}
