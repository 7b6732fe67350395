/*
 * Gives a derived display an off-screen image to draw into and copies it to the widget. Each
 * setter here marks the image stale and queues a repaint, so several changes in a row can share
 * one paint. A drawing takes BufferToDraw first, since that may replace the image, then sets its
 * canvas up with PrepareCanvas; MarkDrawn ends the stale state and ShowBuffer puts the result on
 * the screen.
 */
#include "controls/unitDisplayBase.h"

#include <QMouseEvent>
#include <QPainter>

TDisplayBase::TDisplayBase(QWidget* owner) : QWidget(owner) {
    // Qt no longer clears the background before a paint, so the paint has to cover every exposed
    // pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(100, 20);
}

void TDisplayBase::SetColor(TColor value) {
    FColor = value;
    FParentColor = false;
    Stale = true;
    update();
}

void TDisplayBase::SetParentColor(bool value) {
    FParentColor = value;
    Stale = true;
    update();
}

void TDisplayBase::SetFontColor(TColor value) {
    FFontColor = value;
    Stale = true;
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

void TDisplayBase::changeEvent(QEvent* event) {
    Stale = true;
    QWidget::changeEvent(event);
}

void TDisplayBase::ShowBuffer(const QRegion& region) {
    if (FBuffer.isNull()) return;
    QPainter painter(this);
    const qreal scale = FBuffer.devicePixelRatio();
    // The source rectangle is in image pixels: at scale 1.5, x 10 and width 20 read from x 15 and
    // width 30.
    for (const QRect& r : region)
        painter.drawImage(r, FBuffer,
                          QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale));
}

void TDisplayBase::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick)
        OnClick(this);
}

void TDisplayBase::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && OnDblClick) OnDblClick(this);
}
