// The small hint window a control shows beside the mouse (the keyboard's note name, the knob's
// value): a borderless tool window at a rectangle the control computes.
#pragma once

#include <QLabel>

#include "controls/unitGraphics.h"

class THintWindow : public QLabel {
public:
    explicit THintWindow(QWidget* owner);

    // Shows the text in the screen rectangle (right and bottom exclusive).
    void ActivateHint(const TRect& rect, const QString& text);
    void ReleaseHandle();
    int TextWidth(const QString& text) const;
    int TextHeight(const QString& text) const;
};
