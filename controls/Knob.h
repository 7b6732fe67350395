// A rotary knob: a face picture with an anti-aliased pointer sweeping 268 degrees, edited by
// mouse angle or vertical drag and by the arrow and page keys, optionally springing back to 0.
// Ranges are computed in 64 bits; in a layout it draws in the largest square of what it is given,
// outside one it squares itself. A face with an alpha channel gives its own soft edge; only a face
// without one is keyed on white.
#pragma once

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <cstdint>

#include "controls/KnobLogic.h"
#include "controls/unitGraphics.h"
#include "controls/unitHintWindow.h"

class TKnob : public QWidget {
public:
    explicit TKnob(QWidget* owner = nullptr);

    const QImage& Picture() const { return FPicture; }
    void SetPicture(const QImage& value);
    // A plain face: a grey disc with a darker rim on a transparent ground, drawn at the screen's
    // scale (side in the widget's own pixels).
    static QImage PlainFace(int side);
    int Min() const { return Logic.Min(); }
    void SetMin(int value) { SetParams(Position(), value, Max()); }
    int Max() const { return Logic.Max(); }
    void SetMax(int value) { SetParams(Position(), Min(), value); }
    int Position() const { return Logic.Position(); }
    void SetPosition(int value) { SetParams(value, Min(), Max()); }
    uint16_t PageSize() const { return FPageSize; }
    void SetPageSize(uint16_t value) { FPageSize = value; }
    bool SpringLoaded() const { return FSpringLoaded; }
    void SetSpringLoaded(bool value);
    TColor LineColor() const { return FLineColor; }
    void SetLineColor(TColor value);
    const QString& Caption() const { return FCaption; }
    void SetCaption(const QString& value);
    QLabel* PositionLabel() const { return FPositionLabel; }
    void SetPositionLabel(QLabel* value);

    TNotifyEvent OnChange;
    int Tag = 0;
    THintWindow* HintWindow;

    void SetParams(int position, int min, int max);
    int ValueFromAngle(int angle) const { return Logic.ValueFromAngle(angle); }
    void UpdatePositionLabel(int value);
    void DrawPointer();
    // Draws on a 24-bit image; two neighbouring pixels share each 8-bit fixed-point step.
    static void DrawAntialiasedLine(QImage& bitmap, int x1, int y1, int x2, int y2, TColor colour);

    float DegreesPerUnit() const { return Logic.DegreesPerUnit(); }
    int Angle() const { return Logic.Angle(); }
    int MouseAngle = 0;
    bool Dragging = false;
    int DragLastY = 0;
    int SideLength() const { return FSideLength; }
    int Radius() const { return FRadius; }
    // In device pixels: the control's size times its scale.
    const QImage& FaceBuffer() const { return FFaceBuffer; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Change();
    void ShowValueHint(int x, int y);
    void SizeFaceBuffer();
    bool InLayout() const;

    TKnobLogic Logic;
    QImage FPicture;
    uint16_t FPageSize = 10;
    bool FSpringLoaded = false;
    TColor FLineColor = clActiveCaption;
    QString FCaption;
    QPointer<QLabel> FPositionLabel;
    int FSideLength = 0;
    int FRadius = 20;
    // White pixels are transparent, so the parent shows through the face's corners; a face with
    // an alpha channel gives its own edges instead, without a light halo on dark parents.
    QImage FFaceBuffer;
};
