/*
 * Draws the close and minimise glyphs with a painter instead of loading them, and turns mouse
 * events into optional callbacks. SetImageIndex stores a picture number and schedules a repaint;
 * paintEvent then draws that picture afresh at the widget's current size. The mouse handlers leave
 * the index alone, so a hover or pressed look appears only when SetImageIndex is called.
 */
#include "player/FrameImage.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

QImage FrameImageListImage(int index, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(image.rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // Indexes below 4 get the cross; from 4 up, even past the list's end, the bar is drawn.
    const bool close = index < 4;
    // Under the mouse and pressed the button shows its face; otherwise only its glyph.
    QColor face = Qt::transparent, glyph(0x40, 0x40, 0x40);
    switch (index) {
    case 1:
        face = QColor(0xE8, 0x11, 0x23), glyph = Qt::white;
        break;
    case 2:
        face = QColor(0xA0, 0x0A, 0x14), glyph = Qt::white;
        break;
    case 3:
        glyph = QColor(0xA8, 0xA8, 0xA8);
        break;
    case 5:
        face = QColor(0xC8, 0xC8, 0xC8);
        break;
    default:
        break;
    }
    // Indexes 0, 3 and 4 keep the transparent face, whose alpha is 0, so they get no background.
    if (face.alpha()) {
        QPainterPath path;
        path.addRoundedRect(box, 3, 3);
        p.fillPath(path, face);
    }
    p.setPen(QPen(glyph, 2, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = box.center();
    // Half the glyph's width: an image 23 pixels wide leaves a box of 20, so r is 4.4.
    const qreal r = box.width() * 0.22;
    if (close) {
        p.drawLine(QPointF(c.x() - r, c.y() - r), QPointF(c.x() + r, c.y() + r));
        p.drawLine(QPointF(c.x() - r, c.y() + r), QPointF(c.x() + r, c.y() - r));
    } else {
        p.drawLine(QPointF(c.x() - r, c.y() + r * 0.6), QPointF(c.x() + r, c.y() + r * 0.6));
    }
    return image;
}

TFrameImage::TFrameImage(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void TFrameImage::SetImageIndex(int index) {
    if (index == FImageIndex) return;
    FImageIndex = index;
    update();
}

void TFrameImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, FrameImageListImage(FImageIndex, size()));
}

void TFrameImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    if (OnMouseDown) OnMouseDown();
}

void TFrameImage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // Qt sends the release here even when the mouse has left the button, so dragging off before
    // letting go cancels the click.
    if (rect().contains(event->position().toPoint()) && OnClick) OnClick();
}

void TFrameImage::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (OnMouseEnter) OnMouseEnter();
}

void TFrameImage::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (OnMouseLeave) OnMouseLeave();
}
