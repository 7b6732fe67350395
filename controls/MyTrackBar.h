// The track bar with the scroll code of every change, mouse-wheel steps by LineSize and a double
// click that returns it to the middle of its range (when its Tag is not 0).
// Only the left button pages, drags and ends a track (the Qt slider's middle-button jump would
// report a seek). Wheel angles add up in eighths of a degree, 120 to a line, and only a whole line
// moves the bar and reports code 8, also at a limit.
#pragma once

#include <QSlider>
#include <cstdint>
#include <functional>
#include <utility>

#include "controls/TrackBarLogic.h"
#include "controls/unitGraphics.h"

using Tchangedetail = std::function<void(QWidget* Sender, int16_t ScrollCode)>;

class TMyTrackBar : public QSlider {
public:
    explicit TMyTrackBar(QWidget* owner = nullptr);

    int Min() const { return minimum(); }
    void SetMin(int value) {
        TakeNotedPosition();
        setMinimum(value);
    }
    int Max() const { return maximum(); }
    void SetMax(int value) {
        TakeNotedPosition();
        setMaximum(value);
    }
    // Setting the position from code raises no event. The seek bar follows the song many times a
    // second and its thumb moves a pixel far less often: a position that leaves the thumb where it
    // is drawn is only noted, and the slider takes it over before its next event or range change.
    int Position() const { return Noted ? NotedPosition : QSlider::value(); }
    void SetPosition(int value);
    int value() const { return Position(); }
    void setValue(int value) {
        Noted = false;
        QSlider::setValue(value);
    }
    int LineSize() const { return singleStep(); }
    void SetLineSize(int value) { setSingleStep(value); }
    int PageSize() const { return pageStep(); }
    void SetPageSize(int value) { setPageStep(value); }
    int Frequency() const { return tickInterval(); }
    void SetFrequency(int value) { setTickInterval(value); }
    // A vertical bar has its minimum at the top.
    void SetVertical(bool vertical);

    // Shows the value beside the thumb while it is dragged.
    bool Tooltips() const { return FTooltips; }
    void SetTooltips(bool value) { FTooltips = value; }
    // Kept for the forms; the bar draws no selection range.
    bool Selection() const { return FSelection; }
    void SetSelection(bool value) { FSelection = value; }

    TNotifyEvent OnChange;
    Tchangedetail OnChangeDetail;
    TNotifyEvent OnDblClick;
    int Tag = 0;

    TTrackBarLogic Logic() const;

protected:
    // A new position that leaves the thumb where it was drawn draws nothing: the seek bar follows
    // the song many times a second, and its thumb moves a pixel far less often.
    void sliderChange(SliderChange change) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // A change the user made: the position is taken over (OnChange), then its code reported.
    void ChangeNotification(TScrollCode code);
    void Action(int action);
    static bool ScrollKey(int key, TScrollCode& code);
    QRect ThumbRect(int position) const;
    // Whether position leaves the thumb where the last paint drew it.
    bool ThumbStays(int position) const;
    void LearnThumbStay();
    void TakeNotedPosition();

    bool FTooltips = false;
    bool FSelection = false;
    bool Pressed = false;
    TWheelAccumulator Wheel;
    QRect DrawnThumb; // where the last paint put the thumb
    // What places the thumb; the positions Stay leave it where it is drawn while the bar is as
    // it was then. The seek bar is told the song's position many times a second, and the style,
    // asked where the thumb goes, costs more than the rest of a refresh of it.
    struct TThumbGeometry {
        int Min = 0, Max = 0;
        QSize Size;
        Qt::Orientation Orientation = Qt::Horizontal;
        bool Inverted = false;
        Qt::LayoutDirection Direction = Qt::LeftToRight;
        TickPosition Ticks = NoTicks;
        const QStyle* Style = nullptr;
        bool operator==(const TThumbGeometry&) const = default;
    };
    TThumbGeometry ThumbGeometry() const;
    TThumbGeometry DrawnGeometry;
    std::pair<int, int> Stay;
    bool Noted = false;
    int NotedPosition = 0;
};
