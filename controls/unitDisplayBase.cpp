#include "controls/unitDisplayBase.h"

#include <QMouseEvent>
#include <QPainter>

TDisplayBase::TDisplayBase(QWidget* owner) : QWidget(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(100, 20);
}

void TDisplayBase::SetColor(TColor value) {
    FColor = value;
    FParentColor = false;
    Fresh = false;
    update();
}

void TDisplayBase::SetParentColor(bool value) {
    FParentColor = value;
    Fresh = false;
    update();
}

void TDisplayBase::SetFontColor(TColor value) {
    FFontColor = value;
    Fresh = false;
    update();
}

QColor TDisplayBase::BackgroundColour() const {
    if (FParentColor && parentWidget())
        return parentWidget()->palette().color(parentWidget()->backgroundRole());
    return ColorToQColor(FColor);
}

QImage& TDisplayBase::BufferToDraw() {
    if (!FitsDevice(FBuffer, *this)) {
        FBuffer = DeviceImage(*this, QImage::Format_RGB32);
        FBuffer.fill(BackgroundColour());
    }
    return FBuffer;
}

void TDisplayBase::PrepareCanvas(TCanvas& canvas) {
    canvas.Brush = TBrush{ColorFromQColor(BackgroundColour())};
    canvas.Font = font();
    canvas.FontColor = FFontColor;
}

bool TDisplayBase::TakeFresh() {
    bool fresh = Fresh && FitsDevice(FBuffer, *this);
    Fresh = false;
    return fresh;
}

void TDisplayBase::changeEvent(QEvent* event) {
    Fresh = false;
    QWidget::changeEvent(event);
}

void TDisplayBase::ShowBuffer() {
    if (!FBuffer.isNull()) QPainter(this).drawImage(0, 0, FBuffer);
}

void TDisplayBase::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick)
        OnClick(this);
}

void TDisplayBase::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && OnDblClick) OnDblClick(this);
}
