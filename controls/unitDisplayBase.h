// What the time display and the bar/beat/tick display share: they draw into their own image and
// copy it to the screen, so the frequent updates during playback do not flicker.
#pragma once

#include <QImage>
#include <QWidget>

#include "controls/DisplayLogic.h"
#include "controls/unitGraphics.h"

class TDisplayBase : public QWidget {
public:
    // With ParentColor (the default) the display takes its parent's background colour.
    TColor Color() const { return FColor; }
    void SetColor(TColor value);
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool value);
    TColor FontColor() const { return FFontColor; }
    void SetFontColor(TColor value);
    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut value) { Store(FBevelInner, value); }
    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut value) { Store(FBevelOuter, value); }
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle value) { Store(FBorderStyle, value); }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value) { Store(FAlignment, value); }

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;

    const QImage& Buffer() const { return FBuffer; }
    void Refresh() {
        Stale = true;
        repaint();
    }

protected:
    explicit TDisplayBase(QWidget* owner);
    // Sizes the buffer to the control and sets the canvas up with the colour and font of this
    // moment: a Color change shows at the next draw, not only after the window is re-created.
    void PrepareCanvas(TCanvas& canvas);
    // The buffer at the control's size and scale; null (nothing to draw) while it has no area.
    QImage& BufferToDraw();
    QColor BackgroundColour() const;
    int Inset() const { return BevelInset(FBevelInner, FBevelOuter); }
    void ShowBuffer(const QRegion& region);
    // A value set draws into the buffer at once, and only the characters it changed while the
    // buffer holds the last value in the current look; a colour, font, size or layout change
    // makes the next draw whole.
    bool BufferCurrent() const { return !Stale && FitsDevice(FBuffer, *this); }
    void MarkDrawn() { Stale = false; }

    void changeEvent(QEvent* event) override; // a font or palette change draws afresh
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    template <typename T> void Store(T& field, T value) {
        if (field == value) return;
        field = value;
        Refresh();
    }

    TColor FColor = clBtnFace;
    bool FParentColor = true;
    TColor FFontColor = clWindowText;
    TBevelCut FBevelInner = bvNone, FBevelOuter = bvNone;
    TBorderStyle FBorderStyle = bsNone;
    TAlignment FAlignment = taLeftJustify;
    QImage FBuffer;
    bool Stale = true;
};
