// A vertical level meter drawn as a column of LEDs, with a clip indicator that turns the top LED
// red at full scale.
#pragma once

#include <QImage>
#include <QWidget>
#include <vector>

#include "controls/DisplayLogic.h"
#include "controls/LedLadderLogic.h"
#include "controls/unitGraphics.h"

enum TTrackBarOrientation { trHorizontal, trVertical };

class TLedLadder : public QWidget {
public:
    explicit TLedLadder(QWidget* owner = nullptr);

    // The level, 0 to 100; a different value paints at once.
    int Position() const { return FPosition; }
    void SetPosition(int value);
    int LedCount() const { return FLedCount; }
    void SetLedCount(int value);
    // Pixels taken off the bottom of every LED.
    int Spacing() const { return FSpacing; }
    void SetSpacing(int value) { Store(FSpacing, value); }
    // The drawing is always vertical and its scale fixed; these are kept for the forms.
    TTrackBarOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TTrackBarOrientation value) { Store(FOrientation, value); }
    int Min() const { return FMin; }
    void SetMin(int value) { Store(FMin, value); }
    int Max() const { return FMax; }
    void SetMax(int value) { Store(FMax, value); }
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle value) { Store(FBorderStyle, value); }
    bool Ctl3D() const { return FCtl3D; }
    void SetCtl3D(bool value) { Store(FCtl3D, value); }

    TNotifyEvent OnClick;

    void PaintLEDs();
    int PaintCount() const { return Logic.PaintCount; }
    bool Clipping() const { return Logic.Clipping; }
    const std::array<uint32_t, TLedLadderLogic::ColourCount>& LedColors() const { return Logic.LedColors; }
    // The ladder's own image, which every paint draws into.
    const QImage& Picture() const { return FPicture; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override; // a palette or style change draws the frames afresh
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    template <typename T> void Store(T& field, T value) {
        field = value;
        DrawnColours.clear();
        update();
    }
    QRect RenderLEDs(); // what it drew

    int FPosition = 0;
    int FLedCount = 20;
    int FSpacing = 0;
    TTrackBarOrientation FOrientation = trVertical;
    int FMin = 0, FMax = 0;
    TBorderStyle FBorderStyle = bsNone;
    bool FCtl3D = true;
    TLedLadderLogic Logic;
    QImage FPicture;
    // Set when PaintLEDs drew the picture, so the paint that shows it does not draw again.
    bool Fresh = false;
    // What the picture shows, so that a level that lights the same LEDs draws nothing.
    int DrawnLit = -1;
    bool DrawnClipping = false;
    // Each LED's fill as the picture shows it, so that a new level fills only the LEDs it changes;
    // empty when the picture is to be drawn whole.
    std::vector<uint32_t> DrawnColours;
};
