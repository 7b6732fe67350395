/*
 * Works out the figures behind a time readout and a row of three boxes, from the arguments alone
 * and with no shared state. SplitTime's parts are what FormatTime prints, and BevelInset gives an
 * inset of the kind BoxLayout takes.
 */
#include "controls/DisplayLogic.h"

#include <algorithm>
#include <utility>

TTimeParts SplitTime(uint32_t ms) {
    uint32_t s = ms / 1000;
    TTimeParts parts;
    parts.CS = uint16_t((ms % 1000) / 10);
    parts.Mins = uint16_t(s / 60);
    parts.Secs = uint16_t(s % 60);
    // Mins holds the total minutes here, so the hours must be taken before it is cut: 3,725,450 ms
    // gives 62, then 1 h 2 min.
    parts.Hours = parts.Mins / 60;
    parts.Mins = parts.Mins % 60;
    return parts;
}

std::string FormatTime(const TTimeParts& parts) {
    // By hand rather than through a format: the readout takes a new time many times a second.
    std::string text = parts.Hours < 10 ? "0" + std::to_string(parts.Hours) : std::to_string(parts.Hours);
    for (auto [separator, value] : {std::pair{':', parts.Mins}, {':', parts.Secs}, {'.', parts.CS}}) {
        text += separator;
        text += char('0' + value / 10 % 10);
        text += char('0' + value % 10);
    }
    return text;
}

int BevelInset(TBevelCut inner, TBevelCut outer) {
    if (inner != bvNone) return 2;
    return outer != bvNone ? 1 : 0;
}

int AlignedTextLeft(TAlignment alignment, int left, int right, int textWidth) {
    switch (alignment) {
    case taLeftJustify:
        return left + 1;
    case taRightJustify:
        return right - textWidth - 1;
    default:
        return (right - left - textWidth) / 2 + left;
    }
}

TBoxLayout BoxLayout(int clientWidth, int clientHeight, int spacing, int inset, int textHeight,
                     int tickTextWidth) {
    TBoxLayout layout;
    layout.Inset = inset;
    layout.BoxWidth = (clientWidth - 2 * spacing) / 3 - 2 * inset;
    layout.TickWidth = layout.BoxWidth;
    // A centred text may spill over its box as far as the control's edge on each side.
    int rightMargin =
        std::max(0, clientWidth - inset - (inset + 3 * layout.BoxWidth + 2 * (spacing + 2 * inset)));
    if (tickTextWidth > layout.BoxWidth + 2 * rightMargin) {
        // With a width of 200, spacing 4 and inset 1 the boxes start out 62 wide. A tick text of
        // 70 makes the tick box 72, and the room of 186 leaves the others 57.
        int room = clientWidth - 2 * spacing - 6 * inset;
        layout.TickWidth = std::min(tickTextWidth + 2, std::max(room, 0));
        layout.BoxWidth = std::max(0, (room - layout.TickWidth) / 2);
    }
    layout.BoxHeight = clientHeight - 2 * inset;
    layout.BoxLeft[0] = inset;
    // Needs the final widths, as BoxRight adds them to the left edges.
    for (int box = 1; box < 3; ++box) layout.BoxLeft[box] = layout.BoxRight(box - 1) + spacing + 2 * inset;
    layout.TextTop = (layout.BoxHeight - textHeight) / 2 + inset + 1;
    return layout;
}
