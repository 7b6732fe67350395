// The parametric equaliser (FX type 7): one peaking biquad per side.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/bass/include/bass.h"

namespace bass {

class TEq {
public:
    DWORD Rate = 44100;

    // Main thread: new coefficients, taken by the render thread at its next block.
    void SetParameters(const BASS_DX8_PARAMEQ& p);
    BASS_DX8_PARAMEQ Parameters();
    void Reset();
    // Render thread: the block in place (int16 converted and clipped, or float).
    void Process(void* buffer, DWORD bytes, bool isFloat);

private:
    struct TCoeffs {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        bool Neutral = true;
    };
    std::mutex Lock; // tried, never waited for, by the render thread, and only after Changed
    BASS_DX8_PARAMEQ Params{0, 12, 0};
    TCoeffs Pending, Active;
    bool HasPending = false, ResetPending = false;
    std::atomic<bool> Changed{false}; // HasPending or ResetPending; written under Lock
    double State[2][4] = {};          // x1, x2, y1, y2 per side
};

} // namespace bass
