/*
 * Keeps a picture of the piano keys in FPicture and copies it to the window when Qt asks for a
 * paint. Notes from callers and from the mouse meet in NoteOn and NoteOff, which paint the one
 * key, record it in HeldNotes and then tell the listener. A changed setting goes through Redraw
 * instead, which builds the picture anew and presses the held notes again. Positions come from a
 * TKeyboardLayout made on the spot by Layout, so drawing and hit testing share one geometry.
 */
#include "controls/cmpKeyboard.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "sequence/unitMidiGlobals.h"

TKeys::TKeys(QWidget* owner) : QWidget(owner), HintWindow(new THintWindow(this)) {
    // Qt no longer erases the background before a paint, so paintEvent has to cover the whole
    // exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(594, 48);
    Redraw();
}

void TKeys::SetOrientation(TKeyboardOrientation value) {
    if (value == FOrientation) return;
    FOrientation = value;
    Redraw();
}

void TKeys::SetNoteWidth(int value) {
    value = std::max(value, 1); // the key lines step by it
    if (value == FNoteWidth) return;
    FNoteWidth = value;
    Redraw();
}

// Octaves 0 to 3 keep every key a MIDI note: at 3 the last key is 127.
void TKeys::SetBaseOctave(int value) {
    value = std::clamp(value, 0, 3);
    if (value == FBaseOctave) return;
    FBaseOctave = value;
    Redraw();
}

void TKeys::SetBlackBrush(const TBrush& value) {
    FBlackBrush = value;
    Redraw();
}

void TKeys::SetWhiteBrush(const TBrush& value) {
    FWhiteBrush = value;
    Redraw();
}

void TKeys::SetPen(const TPen& value) {
    FPen = value;
    Redraw();
}

// A fresh snapshot of the settings and the widget's size; take one after a change, not before, or
// the drawing uses old geometry.
TKeyboardLayout TKeys::Layout() const {
    TKeyboardLayout layout;
    layout.NoteWidth = FNoteWidth;
    layout.BaseOctave = FBaseOctave;
    layout.Width = width();
    layout.Height = height();
    layout.VelocityMode = FVelocityMode;
    return layout;
}

void TKeys::DrawKeyLines(TCanvas& canvas, const TKeyboardLayout& layout) {
    TKeyGeometry g = layout.GetGeometry();
    canvas.Pen = FPen;
    canvas.Brush = FBlackBrush;
    // b is the right edge of a white key and i its place in the octave, 0 for C. With a width of
    // 11 the first line is at x = 11, between C and D, and carries C sharp.
    for (int b = FNoteWidth, i = 0; b < layout.Width; b += FNoteWidth, i = (i + 1) % 7) {
        canvas.MoveTo(b, 0);
        canvas.LineTo(b, layout.Height);
        // E (2) and B (6) have no black key at their right edge.
        if (i != 2 && i != 6) {
            int c = layout.BlackKeyLeft(b, i);
            canvas.Rectangle(c, 0, c + g.BlackWidth, g.BlackHeight);
        }
    }
}

void TKeys::DrawMiddleC(TCanvas& canvas, const TKeyboardLayout& layout, TColor fill) {
    // The dot's place is fixed, whatever the height.
    int x0 = layout.MiddleCLeft();
    canvas.Pen = FPen;
    canvas.Brush = TBrush{fill};
    canvas.Ellipse(x0 + 3, 36, x0 + 8, 41);
}

void TKeys::Redraw() {
    // The order matters: background, lines with black keys, the dot, then held keys, since each
    // step paints over the one before.
    TKeyboardLayout layout = Layout();
    if (!FitsDevice(FPicture, *this)) FPicture = DeviceImage(*this, QImage::Format_RGB32);
    if (!FPicture.isNull()) {
        TCanvas canvas(FPicture);
        canvas.Pen = FPen;
        canvas.Brush = FWhiteBrush;
        canvas.Rectangle(0, 0, layout.Width, layout.Height);
        DrawKeyLines(canvas, layout);
        DrawMiddleC(canvas, layout, FBlackBrush.Color);
        // Keys still sounding stay pressed; otherwise a later note-on of a held key would not show.
        for (int note = 0; note < 128; ++note)
            if (HeldNotes[note] && layout.InShownRange(note))
                DrawKeyDown(canvas, layout, note, HeldVelocities[note]);
    }
    update();
}

void TKeys::DrawKey(TCanvas& canvas, const TKeyboardLayout& layout, int note, TColor colour) {
    // A key may need several rectangles, because black keys cut into the white ones beside them.
    TKeyFills fills = layout.KeyFills(note);
    canvas.Brush = TBrush{colour};
    for (int i = 0; i < fills.Count; ++i) {
        const TKeyFill& f = fills.Fills[i];
        canvas.FillRect({f.Left, f.Top, f.Left + f.Width, f.Top + f.Height});
    }
    // The fill has just covered middle C's dot, so it is drawn again on top.
    if (note == 60) DrawMiddleC(canvas, layout, clBlack);
}

// What a key's drawing touches: its fills, and middle C's dot. A played note repaints only this,
// so the window sends the screen a key rather than the whole keyboard.
QRect TKeys::KeyArea(const TKeyboardLayout& layout, int note) {
    TKeyFills fills = layout.KeyFills(note);
    QRect area;
    for (int i = 0; i < fills.Count; ++i) {
        const TKeyFill& f = fills.Fills[i];
        area |= QRect(f.Left, f.Top, f.Width, f.Height);
    }
    // The dot spans x0 + 3 to x0 + 8 and 36 to 41; this rectangle leaves a margin around it for
    // the pen.
    if (note == 60) area |= QRect(layout.MiddleCLeft() + 2, 35, 8, 8);
    return area;
}

void TKeys::DrawKeyDown(TCanvas& canvas, const TKeyboardLayout& layout, int note, int velocity) {
    bool black = layout.SplitNote(note).Black;
    TColor colour = black ? 0xBFBFBF : 0x4F4F4F;
    // A harder note moves further from the key's resting colour: velocity 100 gives grey 180 on a
    // black key and 90 on a white one. The mask keeps the result within a byte.
    if (VelocityShading) colour = GreyColor(black ? (velocity + 80) & 255 : (190 - velocity) & 255);
    DrawKey(canvas, layout, note, colour);
}

void TKeys::DrawKeyUp(TCanvas& canvas, const TKeyboardLayout& layout, int note) {
    DrawKey(canvas, layout, note, layout.SplitNote(note).Black ? FBlackBrush.Color : FWhiteBrush.Color);
}

void TKeys::NoteOnScaled(int note, int velocity, bool notify) {
    NoteOn(note, TKeyboardLayout::ScaleVelocity(velocity, KeyVelocity), notify);
}

void TKeys::NoteOn(int note, int velocity, bool notify) {
    bool valid = note >= 0 && note < 128;
    // A held key struck again is painted only if shading is on and the velocity differs from the
    // last one recorded; the listener is told either way.
    if (!(valid && HeldNotes[note]) || (VelocityShading && velocity != LastVelocity)) {
        TKeyboardLayout layout = Layout();
        if (layout.InShownRange(note) && !FPicture.isNull()) {
            TCanvas canvas(FPicture);
            DrawKeyDown(canvas, layout, note, velocity);
            update(KeyArea(layout, note));
        }
        // Recorded even when the key is out of view or there is no picture, so that a later
        // Redraw, after a change of octave for instance, can show it pressed.
        if (valid) {
            HeldNotes[note] = true;
            HeldVelocities[note] = velocity;
        }
        LastVelocity = velocity;
    }
    if (notify && OnNoteOn && valid) OnNoteOn(this, note, velocity);
}

// The release velocity is ignored and listeners get 0. They are told even if the note was not
// held, and after the state has changed, so a handler that looks at HeldNotes sees the key up.
void TKeys::NoteOff(int note, int, bool notify) {
    bool valid = note >= 0 && note < 128;
    if (valid && HeldNotes[note]) {
        TKeyboardLayout layout = Layout();
        if (layout.InShownRange(note) && !FPicture.isNull()) {
            TCanvas canvas(FPicture);
            DrawKeyUp(canvas, layout, note);
            update(KeyArea(layout, note));
        }
        HeldNotes[note] = false;
    }
    if (notify && OnNoteOff && valid) OnNoteOff(this, note, 0);
}

void TKeys::AllNotesOff(bool notify) {
    if (HeldNotes.none()) return;
    // The notes are copied and cleared first: Redraw would otherwise press them again, and a
    // handler would still find them held.
    std::bitset<128> held = HeldNotes;
    HeldNotes.reset();
    Redraw();
    if (notify && OnNoteOff)
        for (int note = 0; note < 128; ++note)
            if (held[note]) OnNoteOff(this, note, 0);
}

void TKeys::paintEvent(QPaintEvent* event) {
    // A move to a screen of another scale draws the keys again at that scale.
    if (FPicture.devicePixelRatio() != devicePixelRatioF() && !FPicture.isNull()) Redraw();
    QPainter painter(this);
    // A picture that does not fit the widget may leave part of it uncovered, so the white colour
    // goes underneath first.
    if (!FitsDevice(FPicture, *this)) painter.fillRect(rect(), ColorToQColor(FWhiteBrush.Color));
    const qreal scale = FPicture.devicePixelRatio();
    // Copies only the exposed parts. The source is in image pixels: at scale 1.5 a strip 10 wide
    // at x = 20 is read from 30 to 45.
    for (const QRect& r : event->region())
        painter.drawImage(r, FPicture,
                          QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale));
}

void TKeys::ShowNoteHint(int note, int x, int y) {
    QString text = QString::fromStdString(NoteToName(uint16_t(note))) + " (" + QString::number(note) + ")";
    QPoint origin = mapToGlobal(QPoint(0, 0));
    int left = origin.x() + x + 4, top = origin.y() + y + 20;
    HintWindow->ActivateHint(
        {left, top, left + HintWindow->TextWidth(text) + 6, top + HintWindow->TextHeight(text) + 2}, text);
}

// Qt keeps delivering a pressed button's moves to this widget, which stands in for confining the
// cursor to the keyboard while a button is down.
void TKeys::mousePressEvent(QMouseEvent* event) {
    QPoint p = event->position().toPoint();
    TNoteAtPoint hit = NoteFromPoint(p.x(), p.y());
    // Left and middle start a note the same way; they part in the move and release handlers, where
    // only the left button lets it go.
    if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton) {
        if (hit.Note < 128) {
            LastNote = hit.Note;
            NoteOnScaled(hit.Note, hit.Velocity, true);
        }
    } else if (event->button() == Qt::RightButton) {
        ShowNoteHint(hit.Note, p.x(), p.y());
        if (hit.Note < 128) LastNote = hit.Note;
    }
}

void TKeys::mouseMoveEvent(QMouseEvent* event) {
    Qt::MouseButtons buttons = event->buttons();
    if (!(buttons & (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton))) return;
    QPoint p = event->position().toPoint();
    // Positions outside the keyboard or on its last pixel column or row are ignored, so a drag
    // that leaves it keeps the last note.
    if (p.x() < 0 || p.y() < 0 || p.x() >= width() - 1 || p.y() >= height() - 1) return;
    TNoteAtPoint hit = NoteFromPoint(p.x(), p.y());
    // Moves within one key stop here, so a glide strikes each key once as it enters it.
    if (hit.Note >= 128 || hit.Note == LastNote) return;
    if (buttons & Qt::RightButton) {
        ShowNoteHint(hit.Note, p.x(), p.y());
        LastNote = hit.Note;
    } else if (buttons & Qt::LeftButton) {
        // The left button releases the old key before striking the new one; the middle branch
        // below omits this, which leaves its notes latched.
        if (LastNote >= 0) NoteOff(LastNote, 0, true);
        LastNote = hit.Note;
        NoteOnScaled(hit.Note, hit.Velocity, true);
    } else {
        LastNote = hit.Note;
        NoteOnScaled(hit.Note, hit.Velocity, true);
    }
}

void TKeys::mouseReleaseEvent(QMouseEvent* event) {
    // The middle button has no branch: its notes sound on until a NoteOff or AllNotesOff.
    if (event->button() == Qt::RightButton) {
        HintWindow->ReleaseHandle();
    } else if (event->button() == Qt::LeftButton) {
        // Before any mouse note there is nothing to release.
        if (LastNote >= 0) NoteOff(LastNote, 0, true);
    }
}
