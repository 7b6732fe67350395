#include "controls/TrackBarLogic.h"

#include <algorithm>
#include <cmath>

int TTrackBarLogic::Limit(int position) const {
    return std::max(Min, std::min(position, Max));
}

int TTrackBarLogic::WheelStep(int position, int wheelDelta) const {
    if (wheelDelta < 0) return Limit(position + LineSize);
    if (wheelDelta > 0) return Limit(position - LineSize);
    return Limit(position);
}

int TTrackBarLogic::StepFor(TScrollCode code, int position) const {
    switch (code) {
    case TB_LINEUP:
        return Limit(position - LineSize);
    case TB_LINEDOWN:
        return Limit(position + LineSize);
    case TB_PAGEUP:
        return Limit(position - PageSize);
    case TB_PAGEDOWN:
        return Limit(position + PageSize);
    case TB_TOP:
        return Min;
    case TB_BOTTOM:
        return Max;
    default:
        return Limit(position);
    }
}

int TTrackBarLogic::DoubleClickPosition() const {
    double middle = Min > 0 ? Max / 2.0 : (double(Max) + Min) / 2.0;
    return Limit(int(std::nearbyint(middle)));
}
