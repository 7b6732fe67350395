/*
 * A round knob widget that turns mouse and key input into a position and paints a face picture
 * with a pointer on it. Press, move and release share Dragging, MouseAngle and DragLastY, pass new
 * values to SetPosition and report through Change, while the label and the hint show the number.
 * Painting composes face and pointer in FFaceBuffer, an opaque image in device pixels, and then
 * restores the transparency on a copy. resizeEvent sets the side and radius that the buffer, the
 * size hint and the pointer depend on.
 */
#include "controls/Knob.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>

TKnob::TKnob(QWidget* owner) : QWidget(owner), HintWindow(new THintWindow(this)) {
    setFocusPolicy(Qt::StrongFocus);
    // Moves must arrive without a button held, because the label previews the value under the
    // mouse.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(31, 31);
    FFaceBuffer = QImage(31, 31, QImage::Format_RGB888);
    FFaceBuffer.fill(Qt::white);
}

QSize TKnob::sizeHint() const {
    int side = FSideLength > 0 ? FSideLength : 31;
    return {side, side};
}

// Keeps the buffer at the knob's side in device pixels: 31 at a ratio of 2 gives 62. DrawPointer
// calls this too, so a changed screen ratio is picked up without a resize. A new buffer is
// allocated only when size or ratio differ, and a side of 0 leaves it null.
void TKnob::SizeFaceBuffer() {
    qreal ratio = devicePixelRatioF();
    int side = FSideLength > 0 ? FSideLength : std::min(width(), height()); // before the first resize
    QSize device = (QSizeF(side, side) * ratio).toSize();
    if (FFaceBuffer.size() == device && FFaceBuffer.devicePixelRatio() == ratio) return;
    FFaceBuffer = QImage(device, QImage::Format_RGB888);
    FFaceBuffer.setDevicePixelRatio(ratio);
    FFaceBuffer.fill(Qt::white);
}

// A layout owns the geometry of its widgets: squaring the knob there would fight it.
bool TKnob::InLayout() const {
    QWidget* parent = parentWidget();
    if (!parent || !parent->layout()) return false;
    // The knob may sit in a layout nested inside the parent's, so the search descends; a
    // std::function is used because the lambda has to call itself.
    std::function<bool(const QLayout*)> holds = [&](const QLayout* layout) {
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            if (item->widget() == this || (item->layout() && holds(item->layout()))) return true;
        }
        return false;
    };
    return holds(parent->layout());
}

void TKnob::SetPicture(const QImage& value) {
    FPicture = value;
    update();
}

void TKnob::SetSpringLoaded(bool value) {
    FSpringLoaded = value;
    // Switching the spring on returns the knob to 0 at once; switching it off leaves the position
    // where it is.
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
    // The label is given the position read back from Logic, not the argument, so it shows the
    // value actually held.
    UpdatePositionLabel(Position());
    update();
}

// Takes the value as an argument because mouseMoveEvent also passes previews that are not the
// position. A value of 64 with the caption "Pan" reads "64 Pan".
void TKnob::UpdatePositionLabel(int value) {
    if (FPositionLabel) FPositionLabel->setText(QString::number(value) + " " + FCaption);
}

void TKnob::Change() {
    if (OnChange) OnChange(this);
}

// Steps one pixel at a time along the longer axis and keeps the other coordinate in 1/256 pixels,
// sharing the colour between the two neighbouring pixels by the fraction. From (0,0) to (4,1) the
// step is 64, so at x = 1 row 0 gets three quarters of the colour and row 1 one quarter. Equal end
// points draw nothing.
void TKnob::DrawAntialiasedLine(QImage& bitmap, int x1, int y1, int x2, int y2, TColor colour) {
    if (bitmap.format() != QImage::Format_RGB888) bitmap = bitmap.convertToFormat(QImage::Format_RGB888);
    const int channels[3] = {int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF)};
    // f is the weight kept of the old value, out of 256.
    auto blend = [&](int x, int y, int f) {
        uchar* p = bitmap.scanLine(y) + 3 * x;
        for (int i = 0; i < 3; ++i) p[i] = uchar((channels[i] * (256 - f) + p[i] * f) >> 8);
    };
    // Held as long long so that height - 2 stays negative for a one-pixel image; as an int it
    // would become a huge unsigned number when compared with row.
    const long long width = bitmap.width(), height = bitmap.height();
    int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    if (dy < dx) {
        // Both ends are swapped together, so the loop can count upwards and the line keeps its
        // slope.
        if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
        int step = dy * 256 / dx;
        if (y2 < y1) step = -step;
        int last = int(std::min<long long>(x2, width - 1));
        int y = y1 * 256;
        for (int x = x1; x <= last; ++x, y += step) {
            // A negative y turns into a very large row, so the single upper test rejects both
            // sides; stopping at height - 2 leaves room for row + 1.
            uint32_t row = uint32_t(y) >> 8;
            int f = y & 255;
            if (x >= 0 && row <= height - 2) {
                blend(x, int(row), f);
                blend(x, int(row) + 1, 256 - f);
            }
        }
    } else if (dy > 0) {
        // Lines at exactly 45 degrees come here as well, with a step of 256; dy is above 0, so the
        // division below is valid.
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
    SizeFaceBuffer();
    if (FFaceBuffer.isNull()) return;
    {
        // The painter ends with this block, before the line code writes to the same image. Opaque
        // face pixels cover the previous pointer; paintEvent replaces the rest with the face's
        // own.
        QPainter painter(&FFaceBuffer);
        painter.drawImage(0, 0, FPicture);
    }
    // The pointer's ends in the control's pixels, then in the buffer's; at a larger scale the
    // line is drawn once per device pixel of its width, so it keeps its weight.
    TPointerEnds ends = Logic.PointerEnds(FRadius);
    qreal ratio = FFaceBuffer.devicePixelRatio();
    auto device = [ratio](int v) { return int(std::lround(v * ratio)); };
    int x1 = device(ends.X1), y1 = device(ends.Y1), x2 = device(ends.X2), y2 = device(ends.Y2);
    // Extra strokes are shifted across the line, down for a shallow one and right for a steep one;
    // shifting along it would lengthen it instead of thickening it. A ratio of 2 gives two
    // strokes, 1.25 gives one.
    bool shallow = std::abs(y2 - y1) < std::abs(x2 - x1);
    int strokes = std::max(1, int(std::lround(ratio)));
    // The pointer is always navy, whatever LineColor holds.
    for (int k = 0; k < strokes; ++k)
        DrawAntialiasedLine(FFaceBuffer, x1 + (shallow ? 0 : k), y1 + (shallow ? k : 0),
                            x2 + (shallow ? 0 : k), y2 + (shallow ? k : 0), clNavy);
}

void TKnob::paintEvent(QPaintEvent*) {
    if (FPicture.isNull()) return;
    DrawPointer();
    QImage shown = FFaceBuffer.convertToFormat(QImage::Format_ARGB32);
    if (FPicture.hasAlphaChannel()) {
        // The face's own coverage: its edge pixels keep their colour and alpha, rather than the
        // colour they take over white in the buffer.
        QImage face(FFaceBuffer.size(), QImage::Format_ARGB32);
        // The same ratio as the buffer makes the face scale identically, so the two images can be
        // compared pixel by pixel.
        face.setDevicePixelRatio(FFaceBuffer.devicePixelRatio());
        face.fill(Qt::transparent);
        QPainter(&face).drawImage(0, 0, FPicture);
        for (int y = 0; y < shown.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(shown.scanLine(y));
            const QRgb* own = reinterpret_cast<const QRgb*>(face.constScanLine(y));
            for (int x = 0; x < shown.width(); ++x)
                if (qAlpha(own[x]) < 255) line[x] = own[x];
        }
    } else {
        // Without an alpha channel pure white stands for the background and becomes fully
        // transparent, including any white inside the face; a nearly white pixel stays.
        for (int y = 0; y < shown.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(shown.scanLine(y));
            for (int x = 0; x < shown.width(); ++x)
                if ((line[x] & 0xFFFFFF) == 0xFFFFFF) line[x] = 0;
        }
    }
    // With the ratio set, 62 device pixels at a ratio of 2 are drawn 31 units wide.
    shown.setDevicePixelRatio(FFaceBuffer.devicePixelRatio());
    QPainter(this).drawImage(0, 0, shown);
}

void TKnob::ShowValueHint(int x, int y) {
    QString text = QString::number(Position());
    QPoint origin = mapToGlobal(QPoint(0, 0));
    // The hint is placed in screen coordinates, its lower edge 5 pixels above the mouse so that
    // the pointer does not cover it.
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
        // Mode 2 works from the vertical distance since the last move, so DragLastY must advance
        // on every move, dragging or not.
        candidate = Logic.LinearCandidate(p.y(), DragLastY);
        DragLastY = p.y();
    }
    // A drag reports only moves that give another value, whereas press and release report even
    // when the value stays the same.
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
    // Tests the pixel's centre against the ellipse inscribed in the widget. At 31 by 31 the corner
    // pixel gives about -0.97 on both axes, a sum of 1.87, so a press there shows the hint but
    // starts no drag.
    double ex = (p.x() + 0.5 - rx) / rx, ey = (p.y() + 0.5 - ry) / ry;
    if (event->button() == Qt::LeftButton && ex * ex + ey * ey <= 1.0) {
        setFocus(Qt::MouseFocusReason);
        Dragging = true;
        DragLastY = p.y();
        // Outside mode 2 the knob jumps to the angle pressed; in mode 2 it keeps its value and
        // only the starting height is noted.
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
        // The spring acts before Change, so an OnChange handler that reads the position after
        // release finds the resting value. Dragging is still true while that handler runs.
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
    // The base class marks the event as ignored, so keys not handled below go on to the parent;
    // handled ones are accepted at the end, which must therefore come after this call.
    QWidget::keyPressEvent(event);
    long long p = Position(); // a page past INT_MAX stops at the end of the range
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
    SetPosition(int(std::clamp<long long>(p, INT_MIN, INT_MAX)));
    Change(); // also when the value could not move
    event->accept();
}

void TKnob::resizeEvent(QResizeEvent* event) {
    int h = height(), w = width(), s = FSideLength;
    int side = s;
    // If either dimension outgrew the old side the larger one wins, otherwise the smaller: from
    // 31, a resize to 31 by 50 gives 50 and one to 20 by 31 gives 20.
    if (h > s || w > s)
        side = std::max(w, h);
    else if (h < s || w < s)
        side = std::min(w, h);
    // Inside a layout the knob takes what it is given and draws in the largest square of it.
    if (InLayout()) side = std::min(w, h);
    bool changed = side != FSideLength;
    // Stored before resize is called below, so the resize event that follows finds width, height
    // and side equal and goes no further.
    FSideLength = side;
    FRadius = side / 2;
    SizeFaceBuffer();
    // The size policy is fixed, so a layout has to be told that sizeHint now returns another side.
    if (changed) updateGeometry();
    if (!InLayout() && (w != side || h != side)) resize(side, side);
    QWidget::resizeEvent(event);
}

void TKnob::showEvent(QShowEvent* event) {
    // The label is a separate widget, so it has to be shown and hidden along with the knob
    // explicitly.
    if (FPositionLabel) FPositionLabel->show();
    QWidget::showEvent(event);
}

void TKnob::hideEvent(QHideEvent* event) {
    if (FPositionLabel) FPositionLabel->hide();
    QWidget::hideEvent(event);
}

// Draws a grey disc on a transparent ground for a knob of the given side, at the application's
// pixel ratio, or 1 when there is no application object. Its alpha channel makes paintEvent keep
// the smooth edge.
QImage TKnob::PlainFace(int side) {
    qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QImage face((QSizeF(side, side) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    face.setDevicePixelRatio(ratio);
    face.fill(Qt::transparent);
    QPainter painter(&face);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(90, 90, 90), 1.5));
    painter.setBrush(QColor(200, 200, 205));
    // The inset of 1 leaves room for the outer half of the 1.5 wide pen, 0.75, so the outline is
    // not cut off at the border.
    painter.drawEllipse(QRectF(1, 1, side - 2, side - 2));
    return face;
}
