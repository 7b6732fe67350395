// The main window's frame arithmetic that needs no window: where a hand-made drag puts the
// window, which heights a resize may take, and the title's colour while the window is inactive.
#pragma once

#include <cstdint>

#include "platform/windows/WinTypes.h"

struct TFramePoint {
    int X = 0, Y = 0;
    bool operator==(const TFramePoint&) const = default;
};

// The window's new top left for a drag that began with the mouse at startMouse and the window at
// startForm. On a single monitor the mouse counts as if it stayed 8 pixels inside the work area
// (its Right and Bottom exclusive), and the title (its place in the window; none when empty) keeps
// its whole height and at least 64 pixels of its width inside the area, so that it can always be
// grabbed again; with more monitors the desktop spans them and nothing is clamped.
TFramePoint DragWindowPosition(TFramePoint mouse, TFramePoint startMouse, TFramePoint startForm,
                               const TRect& workArea, int monitorCount, const TRect& title = {});

// Whether the window may take newWidth x newHeight. Without the details panel it keeps its size;
// while the program lays it out any size goes; the user changes only the height, and never to
// less than the height it was created with minus 244.
bool FrameCanResize(bool detailsShown, bool programResizing, int width, int newWidth, int newHeight,
                    int createdHeight);

// The inactive title's colour: every channel of the window-text colour (0x00BBGGRR) lightened by
// 0x66, each on its own and at most 0xFF, so no channel carries into the next.
uint32_t InactiveTitleColor(uint32_t windowText);
