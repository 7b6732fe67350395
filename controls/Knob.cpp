#include "controls/Knob.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cstdlib>

TKnob::TKnob(QWidget* owner) : QWidget(owner), HintWindow(new THintWindow(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    resize(31, 31);
    FFaceBuffer = QImage(31, 31, QImage::Format_RGB888);
    FFaceBuffer.fill(Qt::white);
}

void TKnob::SetPicture(const QImage& value) {
    FPicture = value;
    update();
}

void TKnob::SetSpringLoaded(bool value) {
    FSpringLoaded = value;
    if (value) SetPosition(0);
}

void TKnob::SetLineColor(TColor value) {
    if (value == FLineColor || value == clBtnFace) return;
    FLineColor = value;
    update();
}

void TKnob::SetCaption(const QString& value) {
    FCaption = value;
    UpdatePositionLabel(Position());
}

void TKnob::SetPositionLabel(QLabel* value) {
    FPositionLabel = value;
    UpdatePositionLabel(Position());
}

void TKnob::SetParams(int position, int min, int max) {
    Logic.SetParams(position, min, max);
    UpdatePositionLabel(Position());
    update();
}

void TKnob::UpdatePositionLabel(int value) {
    if (FPositionLabel) FPositionLabel->setText(QString::number(value) + " " + FCaption);
}

void TKnob::Change() {
    if (OnChange) OnChange(this);
}

void TKnob::DrawAntialiasedLine(QImage& bitmap, int x1, int y1, int x2, int y2, TColor colour) {
    if (bitmap.format() != QImage::Format_RGB888) bitmap = bitmap.convertToFormat(QImage::Format_RGB888);
    const int channels[3] = {int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF)};
    // f is the weight kept of the old value, out of 256.
    auto blend = [&](int x, int y, int f) {
        uchar* p = bitmap.scanLine(y) + 3 * x;
        for (int i = 0; i < 3; ++i) p[i] = uchar((channels[i] * (256 - f) + p[i] * f) >> 8);
    };
    const long long width = bitmap.width(), height = bitmap.height();
    int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    if (dy < dx) {
        if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
        int step = dy * 256 / dx;
        if (y2 < y1) step = -step;
        int last = int(std::min<long long>(x2, width - 1));
        int y = y1 * 256;
        for (int x = x1; x <= last; ++x, y += step) {
            uint32_t row = uint32_t(y) >> 8;
            int f = y & 255;
            if (x >= 0 && row <= height - 2) {
                blend(x, int(row), f);
                blend(x, int(row) + 1, 256 - f);
            }
        }
    } else if (dy > 0) {
        if (y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
        int step = dx * 256 / dy;
        if (x2 < x1) step = -step;
        int last = int(std::min<long long>(y2, height - 1));
        int x = x1 * 256;
        for (int y = y1; y <= last; ++y, x += step) {
            uint32_t col = uint32_t(x) >> 8;
            int f = x & 255;
            if (y >= 0 && col <= width - 2) {
                blend(int(col), y, f);
                blend(int(col) + 1, y, 256 - f);
            }
        }
    }
}

void TKnob::DrawPointer() {
    {
        QPainter painter(&FFaceBuffer);
        painter.drawImage(0, 0, FPicture);
    }
    TPointerEnds ends = Logic.PointerEnds(FRadius);
    // The pointer is always navy, whatever LineColor holds.
    DrawAntialiasedLine(FFaceBuffer, ends.X1, ends.Y1, ends.X2, ends.Y2, clNavy);
}

void TKnob::paintEvent(QPaintEvent*) {
    if (FPicture.isNull()) return;
    DrawPointer();
    QImage shown = FFaceBuffer.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < shown.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(shown.scanLine(y));
        for (int x = 0; x < shown.width(); ++x)
            if ((line[x] & 0xFFFFFF) == 0xFFFFFF) line[x] = 0;
    }
    QPainter(this).drawImage(0, 0, shown);
}

void TKnob::ShowValueHint(int x, int y) {
    QString text = QString::number(Position());
    QPoint origin = mapToGlobal(QPoint(0, 0));
    int left = origin.x() + x, bottom = origin.y() + y - 5;
    HintWindow->ActivateHint(
        {left, bottom - HintWindow->TextHeight(text), left + HintWindow->TextWidth(text) + 6, bottom}, text);
}

void TKnob::mouseMoveEvent(QMouseEvent* event) {
    QPoint p = event->position().toPoint();
    int candidate;
    if (EditKnobMode != 2) {
        MouseAngle = TKnobLogic::MouseAngleAt(p.x(), p.y(), width(), height());
        candidate = ValueFromAngle(MouseAngle);
    } else {
        candidate = Logic.LinearCandidate(p.y(), DragLastY);
        DragLastY = p.y();
    }
    if (Dragging && candidate != Position()) {
        SetPosition(candidate);
        Change();
    }
    // Without a button the label previews the value under the mouse; leaving restores it.
    UpdatePositionLabel(candidate);
    if (event->buttons() & Qt::LeftButton) ShowValueHint(p.x(), p.y());
    QWidget::mouseMoveEvent(event);
    update();
}

void TKnob::mousePressEvent(QMouseEvent* event) {
    QPoint p = event->position().toPoint();
    double rx = width() / 2.0, ry = height() / 2.0;
    double ex = (p.x() + 0.5 - rx) / rx, ey = (p.y() + 0.5 - ry) / ry;
    if (event->button() == Qt::LeftButton && ex * ex + ey * ey <= 1.0) {
        setFocus(Qt::MouseFocusReason);
        Dragging = true;
        DragLastY = p.y();
        if (EditKnobMode != 2) {
            // The press point is where the last move left the mouse.
            MouseAngle = TKnobLogic::MouseAngleAt(p.x(), p.y(), width(), height());
            SetPosition(ValueFromAngle(MouseAngle));
        }
        Change();
    }
    ShowValueHint(p.x(), p.y());
    QWidget::mousePressEvent(event);
    update();
}

void TKnob::mouseReleaseEvent(QMouseEvent* event) {
    HintWindow->ReleaseHandle();
    if (Dragging) {
        if (FSpringLoaded)
            SetPosition(0);
        else if (EditKnobMode != 2 && ValueFromAngle(MouseAngle) != Position())
            SetPosition(ValueFromAngle(MouseAngle));
        Change();
        Dragging = false;
    }
    QWidget::mouseReleaseEvent(event);
    update();
}

void TKnob::leaveEvent(QEvent* event) {
    UpdatePositionLabel(Position());
    HintWindow->ReleaseHandle();
    QWidget::leaveEvent(event);
    update();
}

void TKnob::keyPressEvent(QKeyEvent* event) {
    QWidget::keyPressEvent(event);
    int p = Position();
    switch (event->key()) {
    case Qt::Key_PageUp:
        p += FPageSize;
        break;
    case Qt::Key_PageDown:
        p -= FPageSize;
        break;
    case Qt::Key_End:
        p = Max();
        break;
    case Qt::Key_Home:
        p = Min();
        break;
    case Qt::Key_Left:
    case Qt::Key_Down:
        p -= 1;
        break;
    case Qt::Key_Up:
    case Qt::Key_Right:
        p += 1;
        break;
    default:
        return;
    }
    SetPosition(p);
    Change(); // also when the value could not move
    event->accept();
}

void TKnob::resizeEvent(QResizeEvent* event) {
    int h = height(), w = width(), s = FSideLength;
    int side = s;
    if (h > s || w > s)
        side = std::max(w, h);
    else if (h < s || w < s)
        side = std::min(w, h);
    FSideLength = side;
    FRadius = side / 2;
    if (FFaceBuffer.size() != QSize(side, side)) {
        FFaceBuffer = QImage(side, side, QImage::Format_RGB888);
        FFaceBuffer.fill(Qt::white);
    }
    if (w != side || h != side) resize(side, side);
    QWidget::resizeEvent(event);
}

void TKnob::showEvent(QShowEvent* event) {
    if (FPositionLabel) FPositionLabel->show();
    QWidget::showEvent(event);
}

void TKnob::hideEvent(QHideEvent* event) {
    if (FPositionLabel) FPositionLabel->hide();
    QWidget::hideEvent(event);
}

QImage TKnob::PlainFace(int side) {
    QImage face(side, side, QImage::Format_RGB32);
    face.fill(Qt::white);
    QPainter painter(&face);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(90, 90, 90), 1.5));
    painter.setBrush(QColor(200, 200, 205));
    painter.drawEllipse(QRectF(1, 1, side - 2, side - 2));
    return face;
}
