// Where the windows around the main window open: beside it and wholly on its screen.
#pragma once

#include <QRect>
#include <vector>

class QWidget;

// The side of the main window a window opens at; Centre is over its middle.
enum class TWindowSide { Above, Left, Right, Centre };

// The top-left corner for a frame of this size with no place of its own: against the main window's
// frame on the given side, else on the side across, else above or below it, the first that lies
// wholly inside the screen's area; when none does, the given side pulled into the area. Along the
// main window's edge the frame starts at its left or top corner.
QPoint PlaceBeside(QSize frame, const QRect& main, const QRect& area, TWindowSide side);

// The least move that brings the frame wholly inside the area (its top-left corner when it is
// larger).
QPoint PullInside(const QRect& frame, const QRect& area);

// The window opens beside the main window's frame on its screen.
void OpenBesideMainWindow(QWidget& window, const QWidget& main, TWindowSide side);
void OpenBesideMainWindow(QWidget& window, const QRect& main, TWindowSide side);
// A stored place is kept where it lies wholly on a screen, else pulled onto the main window's
// (the screen at the point the main window is centred on).
void KeepOnScreen(QWidget& window, const QWidget& main);
void KeepOnScreen(QWidget& window, QPoint mainCentre);

// The places the main window sent a docked window to. The window's move events come later, and
// under a window manager more than once for one move: a move to one of them is the main window's,
// any other the user's.
class TDockMoves {
public:
    void Sent(QPoint to);
    // Whether a move that reached `at` is one that was sent; false forgets them all.
    bool Made(QPoint at);

private:
    std::vector<QPoint> FSent;
};
