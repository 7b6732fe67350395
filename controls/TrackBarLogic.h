// The detailed track bar's value rules: the scroll codes it reports, the limits, wheel and key
// steps and the double-click reset to the middle. Free of Qt, so the instrument plug-in's editor
// can share it.
#pragma once

#include <cstdint>

// The track bar's notification codes, as its change-detail event reports them.
enum TScrollCode : int16_t {
    TB_LINEUP = 0,
    TB_LINEDOWN = 1,
    TB_PAGEUP = 2,
    TB_PAGEDOWN = 3,
    TB_THUMBPOSITION = 4,
    TB_THUMBTRACK = 5,
    TB_TOP = 6,
    TB_BOTTOM = 7,
    TB_ENDTRACK = 8,
};

class TTrackBarLogic {
public:
    int Min = 0, Max = 10, LineSize = 1, PageSize = 2;

    // Sums in 64 bits, so a step past INT_MAX or INT_MIN stops at the end of the range.
    int Limit(long long position) const;
    // Moves by lines whole wheel lines; a turn towards the user (negative) moves towards Max.
    int WheelStep(int position, int lines) const;
    // Where a key's scroll code (line, page, top, bottom) moves the position.
    int StepFor(TScrollCode code, int position) const;
    // The middle of the range, halves to the even neighbour; a range above 0 takes half of Max.
    int DoubleClickPosition() const;
};

// Adds a wheel's angle in eighths of a degree and hands out whole lines of 120 each (a notch of
// a mouse wheel); a touchpad's small steps add up to the same lines a notch gives.
class TWheelAccumulator {
public:
    // The whole lines the angle completes, signed as the angle; the rest is kept.
    int Add(int angle);
    void Reset() { FRest = 0; }

private:
    int FRest = 0;
};
