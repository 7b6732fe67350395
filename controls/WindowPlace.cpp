/*
 * Positions windows beside a main window and keeps them within a screen's available area. The
 * placement functions work on plain rectangles, and the QWidget functions feed them frame geometry
 * and then move the window. TDockMoves separately remembers requested places, so that a reported
 * move can be told from one that was not requested.
 */
#include "controls/WindowPlace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <vector>

QPoint PullInside(const QRect& frame, const QRect& area) {
    // QRect's right() is left + width - 1, hence the + 1. In an area 1920 wide, a frame of 300 at
    // 1800 moves to 1620. Taking the maximum last keeps the left edge visible when the frame is
    // wider than the area.
    const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    return {x, y};
}

QPoint PlaceBeside(QSize frame, const QRect& main, const QRect& area, TWindowSide side) {
    if (side == TWindowSide::Centre)
        return PullInside(QRect(main.center() - QRect(QPoint(), frame).center(), frame), area);
    // Each try is a place across one of the main window's edges; the frame slides along that edge.
    struct TTry {
        QPoint At;
        bool AlongX;
    };
    const TTry above{{main.left(), main.top() - frame.height()}, true},
        below{{main.left(), main.bottom() + 1}, true};
    const TTry left{{main.left() - frame.width(), main.top()}, false},
        right{{main.right() + 1, main.top()}, false};
    const std::vector<TTry> tries = side == TWindowSide::Above  ? std::vector{above, below, left, right}
                                    : side == TWindowSide::Left ? std::vector{left, right, above, below}
                                                                : std::vector{right, left, above, below};
    for (const TTry& t : tries) {
        const QPoint inside = PullInside(QRect(t.At, frame), area);
        // If pulling inside left the coordinate across the edge unchanged, the frame fits beside
        // the main window without covering it; sliding along the edge is allowed.
        if (t.AlongX && inside.y() == t.At.y()) return inside;
        if (!t.AlongX && inside.x() == t.At.x()) return inside;
    }
    // No side has room, so the preferred one is pulled inside and may overlap the main window.
    return PullInside(QRect(tries.front().At, frame), area);
}

namespace {

QRect ScreenAreaAt(QPoint point) {
    QScreen* screen = QGuiApplication::screenAt(point);
    // A point between or beyond the screens belongs to none; with no screen at all the empty
    // result makes callers leave the window where it is.
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

void OpenBesideMainWindow(QWidget& window, const QWidget& main, TWindowSide side) {
    OpenBesideMainWindow(window, main.frameGeometry(), side);
}

void OpenBesideMainWindow(QWidget& window, const QRect& main, TWindowSide side) {
    const QRect area = ScreenAreaAt(main.center());
    if (area.isEmpty()) return;
    window.move(PlaceBeside(window.frameGeometry().size(), main, area, side));
}

void KeepOnScreen(QWidget& window, const QWidget& main) {
    KeepOnScreen(window, main.frameGeometry().center());
}

void KeepOnScreen(QWidget& window, QPoint mainCentre) {
    const QRect frame = window.frameGeometry();
    // One screen must hold the whole frame, so a window straddling two screens is moved to the
    // main window's screen.
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(frame)) return;
    const QRect area = ScreenAreaAt(mainCentre);
    if (!area.isEmpty()) window.move(PullInside(frame, area));
}

void TDockMoves::Sent(QPoint to) {
    // A window manager that never reports some moves leaves no more than a drag's worth behind.
    if (FSent.size() >= 64) FSent.erase(FSent.begin());
    FSent.push_back(to);
}

// After sending A, B and C, a report of B drops A and keeps B and C. A later report of A then
// matches nothing, clears the list and returns false.
bool TDockMoves::Made(QPoint at) {
    const auto hit = std::find(FSent.begin(), FSent.end(), at);
    if (hit == FSent.end()) {
        FSent.clear();
        return false;
    }
    // Kept: the same place may be reported again.
    FSent.erase(FSent.begin(), hit);
    return true;
}
