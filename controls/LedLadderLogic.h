// The LED ladder's colours and its clip indicator. Free of Qt; colours are 0x00BBGGRR values.
#pragma once

#include <array>
#include <cstdint>

// On the 0..240 hue, lightness and saturation scale; every division truncates.
uint32_t HLSToRGB(int h, int l, int s);
int HueToRGB(int m1, int m2, int h);

class TLedLadderLogic {
public:
    static constexpr int ColourCount = 20;
    static constexpr uint32_t Unlit = 0x606060;
    static constexpr uint32_t ClipRed = 0x0000FF;

    TLedLadderLogic();

    // Bottom (index 0) green through yellow to red at the top.
    std::array<uint32_t, ColourCount> LedColors;
    int PaintCount = 0;
    bool Clipping = false;

    // The lit count on the fixed 0..100 scale: 20 at full scale.
    static int LitCount(int position);
    // One paint of the level: the clip indicator comes on at once at full scale, falls at most
    // every 16 paints after the level dropped, and goes off at once when nothing is lit.
    void CountPaint(int position);
    uint32_t LedColour(int led, int lit) const;
};
