/*
 * Builds a table of 20 LED colours once, then picks each LED's colour from the lit count and a
 * clip flag kept between paints. CountPaint has to run before LedColour in a paint, since it
 * updates that flag.
 */
#include "controls/LedLadderLogic.h"

#include <algorithm>
#include <cmath>

int HueToRGB(int m1, int m2, int h) {
    while (h > 240) h -= 240;
    while (h < 0) h += 240;
    // Adding 20, half the divisor, rounds the ramp to nearest instead of down.
    if (h < 40) return m1 + ((m2 - m1) * h + 20) / 40;
    if (h < 120) return m2;
    if (h < 160) return m1 + ((m2 - m1) * (160 - h) + 20) / 40;
    return m1;
}

uint32_t HLSToRGB(int h, int l, int s) {
    if (s == 0) return uint32_t(l * 255 / 240) * 0x010101;
    int m2 = l <= 120 ? (l * (240 + s) + 120) / 240 : l + s - (l * s + 120) / 240;
    int m1 = 2 * l - m2;
    uint32_t red = (HueToRGB(m1, m2, h + 80) * 255 + 120) / 240;
    uint32_t green = (HueToRGB(m1, m2, h) * 255 + 120) / 240;
    uint32_t blue = (HueToRGB(m1, m2, h - 80) * 255 + 120) / 240;
    return red | green << 8 | blue << 16;
}

TLedLadderLogic::TLedLadderLogic() {
    // Hue falls from 86 to 10: the first LED gets red 0, green 247, the last red 247, green 62.
    for (int i = 0; i < ColourCount; ++i) LedColors[i] = HLSToRGB(86 - 4 * i, 116, 240);
}

int TLedLadderLogic::LitCount(int position) {
    return int(std::nearbyint(position * 0.2));
}

void TLedLadderLogic::CountPaint(int position) {
    int lit = LitCount(position);
    ++PaintCount;
    if (position > 99) Clipping = true;
    // Position 100 lights the clip at paint 5; a drop to 50 clears it at paint 16.
    if (PaintCount % 16 == 0) Clipping = position > 99;
    if (lit == 0) Clipping = false;
}

uint32_t TLedLadderLogic::LedColour(int led, int lit) const {
    if (Clipping && led > 18) return ClipRed;
    // Above the 20th LED the top colour goes on.
    if (led < lit) return LedColors[std::min(led, ColourCount - 1)];
    return Unlit;
}
