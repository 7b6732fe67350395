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

void TMyTrackBar::SetPosition(int value) {
    value = std::clamp(value, minimum(), maximum());
    Noted = !isSliderDown() && !DrawnThumb.isNull() && ThumbRect(value) == DrawnThumb;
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
    if (change == SliderValueChange && !isSliderDown() && ThumbRect(sliderPosition()) == DrawnThumb) return;
    QSlider::sliderChange(change);
}

void TMyTrackBar::paintEvent(QPaintEvent* event) {
    DrawnThumb = ThumbRect(sliderPosition());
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
