#include "controls/DisplayLogic.h"

#include <cstdio>

TTimeParts SplitTime(uint32_t ms) {
    uint32_t s = ms / 1000;
    TTimeParts parts;
    parts.CS = uint16_t((ms % 1000) / 10);
    parts.Mins = uint16_t(s / 60);
    parts.Secs = uint16_t(s % 60);
    parts.Hours = parts.Mins / 60;
    parts.Mins = parts.Mins % 60;
    return parts;
}

std::string FormatTime(const TTimeParts& parts) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", parts.Hours, parts.Mins, parts.Secs, parts.CS);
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

TBoxLayout BoxLayout(int clientWidth, int clientHeight, int spacing, int inset, int textHeight) {
    TBoxLayout layout;
    layout.Inset = inset;
    layout.BoxWidth = (clientWidth - 2 * spacing) / 3 - 2 * inset;
    layout.BoxHeight = clientHeight - 2 * inset;
    layout.BoxLeft[0] = inset;
    for (int box = 1; box < 3; ++box) layout.BoxLeft[box] = layout.BoxRight(box - 1) + spacing + 2 * inset;
    layout.TextTop = (layout.BoxHeight - textHeight) / 2 + inset + 1;
    return layout;
}
