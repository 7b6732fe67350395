// The piano keyboard's key arithmetic: where each key lies, which note a point falls on and how a
// mouse velocity is mapped. Free of Qt, so any editor can share it.
#pragma once

#include <array>

// Shifts the black key that follows a white key (0 C ... 6 B); E and B have none.
constexpr std::array<int, 7> BlackKeyOffsets = {-1, 1, 0, -1, 0, 1, 0};

struct TKeyPlace {
    int Octave = 0;
    int White = 0; // white-key index 0..6
    bool Black = false;
};

struct TKeyGeometry {
    int Width = 0, Height = 0, BlackHeight = 0, BlackWidth = 0;
};

struct TNoteAtPoint {
    int Note = 0;
    int Velocity = 0;
};

// A solid fill given as left, top, width, height.
struct TKeyFill {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};

struct TKeyFills {
    int Count = 0;
    std::array<TKeyFill, 2> Fills;
};

class TKeyboardLayout {
public:
    int NoteWidth = 11;
    int BaseOctave = 1;
    int Width = 594, Height = 48;
    bool VelocityMode = true;

    TKeyPlace SplitNote(int note) const;
    TKeyGeometry GetGeometry() const;
    // Left edge of the white key of the place.
    int WhiteKeyLeft(const TKeyPlace& place) const { return (place.Octave * 7 + place.White) * NoteWidth; }
    // Left edge of the black key drawn at the line x that follows white key w.
    int BlackKeyLeft(int lineX, int w) const {
        return lineX + BlackKeyOffsets[w] - GetGeometry().BlackWidth / 2;
    }
    // The 92 notes from the first C; keys beyond them are not drawn pressed.
    bool InShownRange(int note) const { return note >= BaseOctave * 12 && note <= BaseOctave * 12 + 91; }
    // Left edge of the white key of note 60, whose dot marks middle C.
    int MiddleCLeft() const { return NoteWidth * 7 * (5 - BaseOctave); }
    // The inside of a key, leaving its outline and one pixel inside each line untouched.
    TKeyFills KeyFills(int note) const;
    TNoteAtPoint NoteFromPoint(int x, int y) const;
    // Maps a mouse velocity 0..127 into keyVelocity - 100 .. keyVelocity.
    static int ScaleVelocity(int velocity, int keyVelocity);

private:
    // The key lines run at NoteWidth, 2 * NoteWidth, ... below Width; a black key exists only at
    // a drawn line.
    bool LineDrawn(int whiteKey) const { return whiteKey >= 1 && whiteKey * NoteWidth < Width; }
};
