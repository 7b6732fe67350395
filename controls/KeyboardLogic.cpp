/*
 * Converts between note numbers and pixel positions on a piano keyboard. KeyFills goes from note
 * to rectangles through SplitNote and GetGeometry, and NoteFromPoint goes back from a point to a
 * note with the same offsets and widths, so a change to one must be matched in the other.
 * ScaleVelocity reads no layout state.
 */
#include "controls/KeyboardLogic.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// Leaving a gap after E makes white keys even and black keys odd: F sharp, 6 above C, becomes 7,
// which is white key 3 with Black set.
TKeyPlace TKeyboardLayout::SplitNote(int note) const {
    int r = note - BaseOctave * 12;
    int cls = r % 12;
    if (cls > 4) ++cls;
    return {r / 12, cls / 2, cls % 2 == 1};
}

TKeyGeometry TKeyboardLayout::GetGeometry() const {
    int bw = NoteWidth * 3 / 5;
    // An odd width centres on a key line: 11 * 3 / 5 = 6 becomes 7, three pixels each side.
    if (bw % 2 == 0) ++bw;
    return {Width, Height, Height * 3 / 5, bw};
}

TKeyFills TKeyboardLayout::KeyFills(int note) const {
    TKeyPlace place = SplitNote(note);
    TKeyGeometry g = GetGeometry();
    int x = WhiteKeyLeft(place), w = place.White;
    int r = x + NoteWidth + BlackKeyOffsets[w] - g.BlackWidth / 2;
    int l = x + BlackKeyOffsets[w == 0 ? 6 : w - 1] - g.BlackWidth / 2;
    TKeyFills fills;
    if (place.Black) {
        fills.Fills[fills.Count++] = {r + 1, 1, g.BlackWidth - 2, g.BlackHeight - 2};
        return fills;
    }
    fills.Fills[fills.Count++] = {x + 2, g.BlackHeight + 1, NoteWidth - 3, Height - g.BlackHeight - 3};
    TKeyFill upper{0, 2, 0, g.BlackHeight - 1};
    switch (w) {
    case 0:
    case 3: // C, F: a black key on the right only
        upper.Left = x + 2;
        upper.Width = r - x - 3;
        break;
    case 2:
    case 6: // E, B: a black key on the left only
        upper.Left = l + g.BlackWidth + 1;
        upper.Width = x + NoteWidth - l - g.BlackWidth - 2;
        break;
    default: // D, G, A: between two black keys
        upper.Left = l + g.BlackWidth + 1;
        upper.Width = r - l - g.BlackWidth - 2;
    }
    fills.Fills[fills.Count++] = upper;
    return fills;
}

TNoteAtPoint TKeyboardLayout::NoteFromPoint(int x, int y) const {
    TKeyGeometry g = GetGeometry();
    uint16_t ux = uint16_t(x), uy = uint16_t(y);
    int nw = std::max(NoteWidth, 1);
    int k = ux / nw, dx = ux % nw;
    int octave = k / 7, w = k % 7, wl = w == 0 ? 6 : w - 1;
    bool black = false;
    if (uy < g.BlackHeight) {
        // At the default sizes the first black key covers columns 7 to 10 of C and, through the
        // next branch, 0 to 2 of D.
        if (dx >= nw + BlackKeyOffsets[w] - g.BlackWidth / 2) {
            // C, D, F, G and A have a black key on their right, when its line is drawn.
            black = w != 2 && w != 6 && LineDrawn(k + 1);
        } else if (dx < g.BlackWidth - g.BlackWidth / 2 + BlackKeyOffsets[wl]) {
            if (w != 0 && w != 3 && LineDrawn(k)) {
                black = true;
                w = wl;
            }
        }
    }
    // Closes the gap SplitNote opens: white key 3 gives 6, then 5, and its black key 6.
    int cls = 2 * w;
    if (cls >= 6) --cls;
    if (black) ++cls;
    int keyHeight = black ? g.BlackHeight : Height;
    int velocity = 127;
    if (VelocityMode) velocity = keyHeight > 0 ? uy * 127 / keyHeight : 0;
    return {cls + (octave + BaseOctave) * 12, velocity};
}

int TKeyboardLayout::ScaleVelocity(int velocity, int keyVelocity) {
    if (velocity == keyVelocity) return velocity;
    // With keyVelocity 90, a velocity of 50 gives 80 + 90 - 100 = 70; from 63 up the cap of 100
    // yields keyVelocity itself.
    int v = std::min(int(std::nearbyint(velocity * 1.6)), 100) + keyVelocity - 100;
    return std::max(v, 0);
}
