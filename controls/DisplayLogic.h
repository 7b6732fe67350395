// The arithmetic of the time and bar/beat/tick displays: splitting milliseconds, the readout's
// text, the text's place in its area and the three boxes. Free of Qt.
#pragma once

#include <array>
#include <cstdint>
#include <string>

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TBorderStyle { bsNone, bsSingle };

// The parts are 16-bit, so the readout is exact below 65 536 minutes.
struct TTimeParts {
    uint16_t Hours = 0, Mins = 0, Secs = 0, CS = 0;
};

TTimeParts SplitTime(uint32_t ms);
// As in 00:03:25.40.
std::string FormatTime(const TTimeParts& parts);

// Bevels draw nothing; they only narrow the text area: 2 with an inner bevel, else 1 with an outer.
int BevelInset(TBevelCut inner, TBevelCut outer);

// Left edge of a text of the given width placed in left..right.
int AlignedTextLeft(TAlignment alignment, int left, int right, int textWidth);

struct TBoxLayout {
    // BoxWidth is the width of the bar and beat boxes, and of the tick box unless it was widened.
    int Inset = 0, BoxWidth = 0, TickWidth = 0, BoxHeight = 0, TextTop = 0;
    std::array<int, 3> BoxLeft{};
    int Width(int box) const { return box == 2 ? TickWidth : BoxWidth; }
    int BoxRight(int box) const { return BoxLeft[box] + Width(box); }
    bool operator==(const TBoxLayout&) const = default;
};

// The three boxes of bar, beat and tick across the client area, spacing pixels apart. A tick
// text wider than its box and the margin right of it (five digits at the main window's size)
// widens the tick box to hold it whole, taking the room from the other two boxes.
TBoxLayout BoxLayout(int clientWidth, int clientHeight, int spacing, int inset, int textHeight,
                     int tickTextWidth = 0);
