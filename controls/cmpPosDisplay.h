// Shows a musical position as bar, beat and tick, each in its own third of the control.
// The tick box widens when the tick's text is wider than its box (five digits and more: PPQN
// 19200), the bar and beat boxes giving way.
#pragma once

#include <functional>

#include "controls/unitDisplayBase.h"

using TBoxClicked =
    std::function<void(QWidget* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int box)>;

class TPosDisplay : public TDisplayBase {
public:
    explicit TPosDisplay(QWidget* owner = nullptr);

    // Counted from 0, shown from 1 (the tick as it is).
    int Bar() const { return FBar; }
    void SetBar(int value);
    int Beat() const { return FBeat; }
    void SetBeat(int value);
    int Tick() const { return FTick; }
    void SetTick(int value);
    // Draws at once, also when nothing changed.
    void SetBarBeatTick(int bar, int beat, int tick);
    int Spacing() const { return FSpacing; }
    void SetSpacing(int value);
    // The colour under the bitmap; the bitmap covers the whole control, so Color is what shows.
    TColor BackgroundColor() const { return FBackgroundColor; }
    void SetBackgroundColor(TColor value);
    // Declared for forms that assign it; the display never raises it.
    TBoxClicked OnBoxClicked;

    TBoxLayout Layout() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void DrawBoxes();
    // Draws into the buffer the characters that changed since the last draw, or all of it when
    // the buffer is not current or the boxes moved; returns the columns drawn.
    std::pair<int, int> RenderBoxes();

    int FBar = 0, FBeat = 0, FTick = 0;
    int FSpacing = 0;
    TColor FBackgroundColor = clBtnFace;
    TBoxLayout DrawnLayout;
    std::array<int, 3> DrawnValues{};
    std::array<TPlacedText, 3> Drawn;
};
