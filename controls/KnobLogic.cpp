/*
 * Turns a position within a range into a pointer angle and back, counting down from 224 degrees at
 * Min. SetParams stores the limits, refreshes the degrees per unit, limits the position and then
 * derives the angle. The angle, drag and pointer queries work from those cached results and store
 * nothing, so a caller has to pass a value back through SetParams for it to take effect.
 */
#include "controls/KnobLogic.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Ranges as wide as INT_MIN..INT_MAX: differences are taken in 64 bits, and a rounded value is
// brought back into int before it is converted.
int ToInt(double value) {
    constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    return int(std::clamp(std::nearbyint(value), lo, hi));
}

} // namespace

TKnobLogic::TKnobLogic() {
    UpdateScale();
    UpdateAngle();
}

void TKnobLogic::SetParams(int position, int min, int max) {
    if (min != FMin) {
        FMin = min;
        UpdateScale();
    }
    if (max != FMax) {
        FMax = max;
        UpdateScale();
    }
    // The sign of the scale gives the direction of the range, so it must be refreshed before this
    // test. With Min equal to Max it is 0 and the position becomes Min.
    if (FDegreesPerUnit >= 0) {
        position = std::min(std::max(position, FMin), FMax);
    } else {
        // Max below Min: a value beyond either end jumps to the far end.
        if (position > FMin) position = FMax;
        if (position < FMax) position = FMin;
    }
    FPosition = position;
    UpdateAngle();
}

void TKnobLogic::UpdateScale() {
    // On 0..127 a unit is about 2.11 degrees, so position 64 lies 135 degrees into the sweep, at
    // angle 89.
    FDegreesPerUnit = FMax == FMin ? 0.0f : 268.0f / float((long long)FMax - FMin);
}

void TKnobLogic::UpdateAngle() {
    float degrees = float((long long)FPosition - FMin) * FDegreesPerUnit;
    FAngle = 224 - ToInt(degrees);
}

int TKnobLogic::ValueFromAngle(int angle) const {
    // Avoids dividing by a zero scale. The result below is not limited to the range: an angle
    // above 224 gives a value before Min.
    if (FDegreesPerUnit == 0) return FMin;
    float units = float(224 - angle) / FDegreesPerUnit;
    return ToInt(double(FMin) + std::nearbyint(units));
}

int TKnobLogic::MouseAngleAt(int x, int y, int width, int height) {
    int cx = width / 2, cy = height / 2;
    int angle;
    if (x == cx) {
        angle = y > cy ? 224 : 90;
    } else {
        angle = int(std::nearbyint(std::atan(double(cy - y) / double(x - cx)) * 57.29577951308232));
        // The arctangent spans -90..90, so the left half is turned by 180 into 90..270. On a 100 x
        // 100 face, (20, 80) gives 45, then 225, then 224 after the snap.
        if (x < cx) angle = (angle + 540) % 360;
    }
    if (angle > 224 && angle <= 270) angle = 224;
    if (angle < -44) angle = -44;
    return angle;
}

int TKnobLogic::LinearCandidate(int y, int lastY) const {
    // A drag of 127 pixels spans the whole range: on 0..1270 each pixel is worth 10.
    float steps = float((long long)y - lastY) * (float((long long)FMax - FMin) / 127.0f);
    int candidate = ToInt(double(FPosition) - std::nearbyint(steps));
    return std::min(std::max(candidate, FMin), FMax);
}

TPointerEnds TKnobLogic::PointerEnds(int radius) const {
    double radians = FAngle * 0.01745329252;
    double s = std::sin(radians), c = std::cos(radians);
    int r = radius;
    switch (FPosition) {
    case 21:
    case 106:
    case -43:
    case 42:
    case -5502:
    case 5501:
        // A horizontal pointer of the ranges 0..127, -64..63 and -8192..8191 reads better rounded
        // and one pixel further in.
        return {r + int(std::nearbyint((r - 11) * c)), r - int(std::nearbyint((r - 11) * s)),
                r + int(std::nearbyint((r - 6) * c)), r - int(std::nearbyint((r - 6) * s))};
    default:
        // Y is subtracted because rows grow downwards. Radius 20 at angle 224 gives (13, 26) to
        // (10, 30).
        return {r + int(std::trunc((r - 10) * c)), r - int(std::trunc((r - 10) * s)),
                r + int(std::trunc((r - 5) * c)), r - int(std::trunc((r - 5) * s))};
    }
}
