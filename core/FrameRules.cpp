#include "core/FrameRules.h"

#include <algorithm>

namespace {

constexpr int DragMargin = 8;         // pixels the mouse stays inside the work area
constexpr int TitleKept = 64;         // pixels of the title's width that stay inside it
constexpr int LeastHeightBelow = 244; // how far below its created height the window may shrink

} // namespace

TFramePoint DragWindowPosition(TFramePoint mouse, TFramePoint startMouse, TFramePoint startForm,
                               const TRect& workArea, int monitorCount, const TRect& title) {
    if (monitorCount != 1)
        return {mouse.X - startMouse.X + startForm.X, mouse.Y - startMouse.Y + startForm.Y};
    // A work area narrower than the margins keeps the mouse at its left or top margin.
    mouse.X = std::max(workArea.Left + DragMargin, std::min(mouse.X, workArea.Right - DragMargin));
    mouse.Y = std::max(workArea.Top + DragMargin, std::min(mouse.Y, workArea.Bottom - DragMargin));
    TFramePoint to{mouse.X - startMouse.X + startForm.X, mouse.Y - startMouse.Y + startForm.Y};
    if (title.Width() <= 0 || title.Height() <= 0) return to;
    // Where the area is too small for it, the title's top left corner wins.
    const int kept = std::min(TitleKept, title.Width());
    to.X = std::max(workArea.Left + kept - title.Right, std::min(to.X, workArea.Right - kept - title.Left));
    to.Y = std::max(workArea.Top - title.Top, std::min(to.Y, workArea.Bottom - title.Bottom));
    return to;
}

bool FrameCanResize(bool detailsShown, bool programResizing, int width, int newWidth, int newHeight,
                    int createdHeight) {
    if (!detailsShown) return false;
    if (programResizing) return true;
    return newWidth == width && newHeight >= createdHeight - LeastHeightBelow;
}

uint32_t InactiveTitleColor(uint32_t windowText) {
    uint32_t color = 0;
    for (int shift = 0; shift < 24; shift += 8)
        color |= std::min<uint32_t>((windowText >> shift & 0xFF) + 0x66, 0xFF) << shift;
    return color;
}
