// The knob's value arithmetic: limits, the 268-degree sweep between Min and Max, the value under
// a mouse angle or a vertical drag, and the pointer's ends. Free of Qt, so the instrument
// plug-in's editor can share it.
#pragma once

// 2 selects linear (vertical-drag) editing of every knob, any other value rotary editing.
inline int EditKnobMode = 0;

struct TPointerEnds {
    int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
};

class TKnobLogic {
public:
    TKnobLogic();

    int Min() const { return FMin; }
    int Max() const { return FMax; }
    int Position() const { return FPosition; }
    float DegreesPerUnit() const { return FDegreesPerUnit; }
    // Degrees counter-clockwise from 3 o'clock: 224 at Min, -44 at Max.
    int Angle() const { return FAngle; }

    // The one way values change; the position is limited to the range.
    void SetParams(int position, int min, int max);
    void UpdateScale();
    void UpdateAngle();
    int ValueFromAngle(int angle) const;
    // The mouse's angle seen from the centre of a width x height face, snapped out of the lower
    // dead zone (its left half to Min, its right half to Max).
    static int MouseAngleAt(int x, int y, int width, int height);
    // The value a vertical drag from lastY to y gives: moving up raises it.
    int LinearCandidate(int y, int lastY) const;
    // The pointer's ends on a face of the given radius.
    TPointerEnds PointerEnds(int radius) const;

private:
    int FMin = 0, FMax = 127, FPosition = 0;
    float FDegreesPerUnit = 0;
    int FAngle = 224;
};
