// Shows a time in milliseconds as hours, minutes, seconds and hundredths.
// The colour and font are read at every draw, so a change shows with the next value.
#pragma once

#include "controls/unitDisplayBase.h"

class TTimeDisplay : public TDisplayBase {
public:
    explicit TTimeDisplay(QWidget* owner = nullptr);

    uint32_t Time() const { return FTime; }
    // A different value is split and drawn at once.
    void SetTime(uint32_t ms);
    uint16_t Hours() const { return Parts.Hours; }
    uint16_t Mins() const { return Parts.Mins; }
    uint16_t Secs() const { return Parts.Secs; }
    uint16_t CS() const { return Parts.CS; }
    // The rectangle the text is placed in.
    TRect TextArea() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void DrawTime();
    // Draws into the buffer what changed since the last draw, or all of it when the buffer is not
    // current; returns the columns drawn.
    std::pair<int, int> RenderTime();

    uint32_t FTime = 0;
    TTimeParts Parts;
    TPlacedText Drawn;
};
