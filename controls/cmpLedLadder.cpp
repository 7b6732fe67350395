#include "controls/cmpLedLadder.h"

#include <QMouseEvent>
#include <QPainter>
#include <optional>

TLedLadder::TLedLadder(QWidget* owner) : QWidget(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(21, 102);
}

void TLedLadder::SetPosition(int value) {
    if (value == FPosition) return;
    FPosition = value;
    Logic.CountPaint(FPosition);
    // The meters get a level 25 times a second: only a change of the LEDs is drawn.
    if (TLedLadderLogic::LitCount(FPosition) == DrawnLit && Logic.Clipping == DrawnClipping) return;
    PaintLEDs();
}

void TLedLadder::SetLedCount(int value) {
    Store(FLedCount, std::max(value, 1));
}

QRect TLedLadder::RenderLEDs() {
    int lit = TLedLadderLogic::LitCount(FPosition);
    DrawnLit = lit;
    DrawnClipping = Logic.Clipping;
    if (!FitsDevice(FPicture, *this)) {
        FPicture = DeviceImage(*this, QImage::Format_RGB32);
        DrawnColours.clear();
    }
    if (FPicture.isNull()) return {}; // no area: nothing to draw
    const bool whole = DrawnColours.empty();
    // The frames once through a canvas; a new level, 25 times a second, only fills LEDs, straight
    // into the picture.
    std::optional<TCanvas> canvas;
    if (whole) {
        DrawnColours.assign(size_t(FLedCount), 0);
        canvas.emplace(FPicture);
        canvas->Brush = TBrush{clBtnFace};
        canvas->FillRect({0, 0, width(), height()});
    }
    QRect changed = whole ? rect() : QRect();
    // Every LED is 5 pixels high whatever the height, LED 0 at the bottom.
    for (int i = 0; i < FLedCount; ++i) {
        int l = 1, r = width() - 1, t = (FLedCount - i - 1) * 5, b = (FLedCount - i) * 5 - FSpacing;
        const uint32_t colour = Logic.LedColour(i, lit);
        if (!whole && DrawnColours[size_t(i)] == colour) continue;
        DrawnColours[size_t(i)] = colour;
        if (whole) {
            // A one-pixel sunken frame: shadow on the top and left, highlight on the bottom and right.
            canvas->Pen = TPen{clBtnShadow};
            canvas->MoveTo(l, b - 1);
            canvas->LineTo(l, t);
            canvas->LineTo(r - 1, t);
            canvas->Pen = TPen{clBtnHighlight};
            canvas->LineTo(r - 1, b - 1);
            canvas->LineTo(l - 1, b - 1);
            canvas->Brush = TBrush{colour};
            canvas->FillRect({l + 1, t + 1, r - 1, b - 1});
        } else {
            FillImageRect(FPicture, {l + 1, t + 1, r - 1, b - 1}, colour);
        }
        changed |= QRect(l + 1, t + 1, r - l - 2, b - t - 2);
    }
    return changed;
}

void TLedLadder::PaintLEDs() {
    // Only the LEDs that changed go to the screen.
    const QRect changed = RenderLEDs();
    Fresh = true;
    update(changed);
}

void TLedLadder::paintEvent(QPaintEvent*) {
    if (!Fresh) RenderLEDs();
    Fresh = false;
    if (!FPicture.isNull()) QPainter(this).drawImage(0, 0, FPicture);
}

void TLedLadder::changeEvent(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange ||
        type == QEvent::StyleChange) {
        DrawnColours.clear();
        Fresh = false;
        update();
    }
    QWidget::changeEvent(event);
}

void TLedLadder::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick)
        OnClick(this);
}
