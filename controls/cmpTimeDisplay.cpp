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

void TTimeDisplay::RenderTime() {
    if (BufferToDraw().isNull()) return;
    TCanvas canvas(BufferToDraw());
    PrepareCanvas(canvas);
    TRect area = TextArea();
    QString text = QString::fromStdString(FormatTime(Parts));
    int x = AlignedTextLeft(Alignment(), area.Left, area.Right, canvas.TextWidth(text));
    canvas.FillRect(area);
    canvas.TextOut(x, 1, text);
}

void TTimeDisplay::DrawTime() {
    RenderTime();
    MarkFresh();
    update();
}

void TTimeDisplay::paintEvent(QPaintEvent*) {
    if (!TakeFresh()) RenderTime();
    ShowBuffer();
}
