#include "controls/MyTrackBar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>

TMyTrackBar::TMyTrackBar(QWidget* owner) : QSlider(Qt::Horizontal, owner) {
    setRange(0, 10);
    setSingleStep(1);
    setPageStep(2);
    setTickInterval(1);
    setTickPosition(TicksBelow); // tick marks unless a form turns them off
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) { Action(action); });
    connect(this, &QAbstractSlider::sliderMoved, this, [this](int value) {
        if (FTooltips) QToolTip::showText(QCursor::pos(), QString::number(value), this);
    });
}

QRect TMyTrackBar::ThumbRect(int position) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.sliderPosition = option.sliderValue = position;
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

TMyTrackBar::TThumbGeometry TMyTrackBar::ThumbGeometry() const {
    return {minimum(),         maximum(),      size(), orientation(), invertedAppearance(),
            layoutDirection(), tickPosition(), style()};
}

// A style places the thumb at the pixel QStyle::sliderPositionFromValue gives a position on the
// span between the thumb's places at the two ends. That rule gives the positions that share the
// drawn thumb's pixel, and the style itself confirms the ends; where it does not, only the
// position drawn is known to stay.
void TMyTrackBar::LearnThumbStay() {
    DrawnGeometry = ThumbGeometry();
    const int drawn = sliderPosition();
    Stay = {drawn, drawn};
    auto along = [this](const QRect& r) { return orientation() == Qt::Horizontal ? r.x() : r.y(); };
    const int first = along(ThumbRect(minimum())), last = along(ThumbRect(maximum()));
    auto pixel = [&](int position) {
        return QStyle::sliderPositionFromValue(minimum(), maximum(), position, std::abs(last - first),
                                               first > last);
    };
    // The farthest position from drawn towards end with the drawn pixel; the pixel is monotonic.
    auto farthest = [&](int end) {
        int64_t same = drawn, other = end;
        if (pixel(end) == pixel(drawn)) return end;
        while (std::abs(other - same) > 1) {
            const int64_t middle = (same + other) / 2;
            (pixel(int(middle)) == pixel(drawn) ? same : other) = middle;
        }
        return int(same);
    };
    const int low = farthest(minimum()), high = farthest(maximum());
    auto confirmed = [this](int end, int beyond, bool atLimit) {
        return ThumbRect(end) == DrawnThumb && (atLimit || ThumbRect(beyond) != DrawnThumb);
    };
    if (confirmed(low, low - 1, low == minimum()) && confirmed(high, high + 1, high == maximum()))
        Stay = {low, high};
}

bool TMyTrackBar::ThumbStays(int position) const {
    if (DrawnThumb.isNull()) return false;
    if (position >= Stay.first && position <= Stay.second && ThumbGeometry() == DrawnGeometry) return true;
    return ThumbRect(position) == DrawnThumb;
}

void TMyTrackBar::SetPosition(int value) {
    value = std::clamp(value, minimum(), maximum());
    Noted = !isSliderDown() && ThumbStays(value);
    if (Noted)
        NotedPosition = value;
    else
        setValue(value);
}

void TMyTrackBar::TakeNotedPosition() {
    if (!Noted) return;
    Noted = false;
    setValue(NotedPosition);
}

bool TMyTrackBar::event(QEvent* event) {
    TakeNotedPosition(); // a paint, a resize or the user's hand works on the position shown
    return QSlider::event(event);
}

void TMyTrackBar::sliderChange(SliderChange change) {
    if (change == SliderValueChange && !isSliderDown() && ThumbStays(sliderPosition())) return;
    QSlider::sliderChange(change);
}

void TMyTrackBar::paintEvent(QPaintEvent* event) {
    DrawnThumb = ThumbRect(sliderPosition());
    LearnThumbStay();
    QSlider::paintEvent(event);
}

void TMyTrackBar::SetVertical(bool vertical) {
    setOrientation(vertical ? Qt::Vertical : Qt::Horizontal);
    setInvertedAppearance(vertical);
}

TTrackBarLogic TMyTrackBar::Logic() const {
    TTrackBarLogic logic;
    logic.Min = minimum();
    logic.Max = maximum();
    logic.LineSize = singleStep();
    logic.PageSize = pageStep();
    return logic;
}

void TMyTrackBar::ChangeNotification(TScrollCode code) {
    if (OnChange) OnChange(this);
    if (OnChangeDetail) OnChangeDetail(this, code);
}

// The slider's own mouse handling: clicks beside the thumb page, dragging tracks.
void TMyTrackBar::Action(int action) {
    TScrollCode code;
    switch (action) {
    case SliderSingleStepAdd:
        code = TB_LINEDOWN;
        break;
    case SliderSingleStepSub:
        code = TB_LINEUP;
        break;
    case SliderPageStepAdd:
        code = TB_PAGEDOWN;
        break;
    case SliderPageStepSub:
        code = TB_PAGEUP;
        break;
    case SliderToMinimum:
        code = TB_TOP;
        break;
    case SliderToMaximum:
        code = TB_BOTTOM;
        break;
    case SliderMove:
        code = TB_THUMBTRACK;
        break;
    default:
        return;
    }
    // The slider applies the new position only after this signal; take it over first.
    setValue(sliderPosition());
    ChangeNotification(code);
}

// A step of a whole line reports the end of tracking, also at a limit where the value cannot
// move; the small steps of a touchpad add up to lines first, and report nothing on their own.
void TMyTrackBar::wheelEvent(QWheelEvent* event) {
    int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    int lines = Wheel.Add(delta);
    if (lines != 0) {
        setValue(Logic().WheelStep(value(), lines));
        if (OnChangeDetail) OnChangeDetail(this, TB_ENDTRACK);
    }
    event->accept();
}

void TMyTrackBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QSlider::mouseDoubleClickEvent(event);
    // Bars with Tag 0 (the song position) ignore double clicks altogether.
    if (Tag == 0) return;
    setValue(Logic().DoubleClickPosition());
    if (OnChangeDetail) OnChangeDetail(this, TB_ENDTRACK);
    if (OnDblClick) OnDblClick(this);
    event->accept();
}

// Only the left button pages, drags and ends a track: the slider's own middle-button jump and a
// right click would report a seek the user never asked for.
void TMyTrackBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    Pressed = true;
    QSlider::mousePressEvent(event);
}

void TMyTrackBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    bool dragged = isSliderDown();
    QSlider::mouseReleaseEvent(event);
    if (!Pressed) return;
    Pressed = false;
    if (dragged) ChangeNotification(TB_THUMBPOSITION);
    ChangeNotification(TB_ENDTRACK);
}

bool TMyTrackBar::ScrollKey(int key, TScrollCode& code) {
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        code = TB_LINEUP;
        return true;
    case Qt::Key_Right:
    case Qt::Key_Down:
        code = TB_LINEDOWN;
        return true;
    case Qt::Key_PageUp:
        code = TB_PAGEUP;
        return true;
    case Qt::Key_PageDown:
        code = TB_PAGEDOWN;
        return true;
    case Qt::Key_Home:
        code = TB_TOP;
        return true;
    case Qt::Key_End:
        code = TB_BOTTOM;
        return true;
    default:
        return false;
    }
}

// Keys move as the common track bar does: Left and Up towards Min, whatever the orientation.
void TMyTrackBar::keyPressEvent(QKeyEvent* event) {
    TScrollCode code;
    if (!ScrollKey(event->key(), code)) return QSlider::keyPressEvent(event);
    setValue(Logic().StepFor(code, value()));
    ChangeNotification(code);
    event->accept();
}

void TMyTrackBar::keyReleaseEvent(QKeyEvent* event) {
    TScrollCode code;
    if (!ScrollKey(event->key(), code)) return QSlider::keyReleaseEvent(event);
    if (!event->isAutoRepeat()) ChangeNotification(TB_ENDTRACK);
    event->accept();
}
