// The on-screen piano: draws white and black keys from a C, shows the sounding notes and lets the
// user play with the mouse (left glides, middle latches, right names the note).
// Held keys stay drawn pressed over a redraw; BaseOctave is kept within 0..3 and no note outside
// 0..127 reaches OnNoteOn or OnNoteOff.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <bitset>
#include <functional>

#include "controls/KeyboardLogic.h"
#include "controls/unitGraphics.h"
#include "controls/unitHintWindow.h"

enum TKeyboardOrientation { kbHorizontal, kbVertical };

using TKeyboardNoteEvent = std::function<void(QWidget* Sender, int note, int velocity)>;

class TKeys : public QWidget {
public:
    explicit TKeys(QWidget* owner = nullptr);

    TKeyboardOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TKeyboardOrientation value);
    int NoteWidth() const { return FNoteWidth; }
    void SetNoteWidth(int value);
    int BaseOctave() const { return FBaseOctave; }
    void SetBaseOctave(int value);
    const TBrush& BlackBrush() const { return FBlackBrush; }
    void SetBlackBrush(const TBrush& value);
    const TBrush& WhiteBrush() const { return FWhiteBrush; }
    void SetWhiteBrush(const TBrush& value);
    const TPen& Pen() const { return FPen; }
    void SetPen(const TPen& value);
    bool VelocityMode() const { return FVelocityMode; }
    void SetVelocityMode(bool value) { FVelocityMode = value; }

    TKeyboardNoteEvent OnNoteOn;
    TKeyboardNoteEvent OnNoteOff;

    int KeyVelocity = 0;
    bool VelocityShading = false;
    std::bitset<128> HeldNotes;
    int LastNote = -1;
    int LastVelocity = 0;
    THintWindow* HintWindow;
    int Tag = 0;

    void NoteOnScaled(int note, int velocity, bool notify);
    void NoteOn(int note, int velocity, bool notify);
    void NoteOff(int note, int velocity, bool notify);
    void AllNotesOff(bool notify);
    void Redraw();
    TNoteAtPoint NoteFromPoint(int x, int y) const { return Layout().NoteFromPoint(x, y); }

    // The keyboard's own image, which every drawing operation paints into.
    const QImage& Picture() const { return FPicture; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TKeyboardLayout Layout() const;
    void DrawKeyLines(TCanvas& canvas, const TKeyboardLayout& layout);
    void DrawMiddleC(TCanvas& canvas, const TKeyboardLayout& layout, TColor fill);
    void DrawKey(TCanvas& canvas, const TKeyboardLayout& layout, int note, TColor colour);
    static QRect KeyArea(const TKeyboardLayout& layout, int note);
    void DrawKeyDown(TCanvas& canvas, const TKeyboardLayout& layout, int note, int velocity);
    void DrawKeyUp(TCanvas& canvas, const TKeyboardLayout& layout, int note);
    void ShowNoteHint(int note, int x, int y);

    TKeyboardOrientation FOrientation = kbHorizontal;
    int FNoteWidth = 11;
    int FBaseOctave = 1;
    TBrush FBlackBrush{clBlack};
    TBrush FWhiteBrush{clWhite};
    TPen FPen{clBlack};
    bool FVelocityMode = true;
    // The velocity each held note was drawn with, so a redraw can press it again.
    std::array<int, 128> HeldVelocities{};
    QImage FPicture;
};
