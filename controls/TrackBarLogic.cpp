/*
 * Computes new track bar positions from steps, codes and wheel angles and returns them without
 * storing them; the wheel accumulator keeps the angle left over between calls.
 */
#include "controls/TrackBarLogic.h"

#include <algorithm>
#include <cmath>

int TTrackBarLogic::Limit(long long position) const {
    return int(std::max<long long>(Min, std::min<long long>(position, Max)));
}

int TTrackBarLogic::WheelStep(int position, int lines) const {
    // Widened before multiplying, so a large line count cannot overflow int.
    return Limit(position - (long long)lines * LineSize);
}

int TTrackBarLogic::StepFor(TScrollCode code, int position) const {
    switch (code) {
    case TB_LINEUP:
        return Limit((long long)position - LineSize);
    case TB_LINEDOWN:
        return Limit((long long)position + LineSize);
    case TB_PAGEUP:
        return Limit((long long)position - PageSize);
    case TB_PAGEDOWN:
        return Limit((long long)position + PageSize);
    case TB_TOP:
        return Min;
    case TB_BOTTOM:
        return Max;
    default:
        return Limit(position);
    }
}

int TTrackBarLogic::DoubleClickPosition() const {
    // The limit below matters when Min exceeds half of Max: 80..100 gives 50, which becomes 80.
    double middle = Min > 0 ? Max / 2.0 : (double(Max) + Min) / 2.0;
    return Limit(int(std::nearbyint(middle)));
}

int TWheelAccumulator::Add(int angle) {
    long long sum = (long long)FRest + angle;
    long long lines = sum / 120; // towards zero: a turn back first uses up what was kept
    // Angles 50, 50 and 50 return 0, 1 and... no line until the sum reaches 120: the third call
    // returns 1 and keeps 30.
    FRest = int(sum - lines * 120);
    return int(lines);
}
