// Peaking biquad of the parametric equaliser, and the FFT of BASS_ChannelGetData.
#include "platform/bass/BassEq.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "platform/bass/BassState.h"

namespace bass {

// Works on locals first, so the lock covers only the hand-over and Process seldom finds it taken.
// A gain of 0 leaves the default neutral coefficients.
void TEq::SetParameters(const BASS_DX8_PARAMEQ& p) {
    TCoeffs c;
    if (p.fGain != 0.0f) {
        // The square root of the linear gain: the response at the centre is A * A, so +12 dB gives
        // A = 1.995 and a peak of 3.98.
        double A = std::pow(10.0, p.fGain / 40.0);
        // The treble default 11000 Hz lies above Nyquist's reach at 22050 Hz.
        double centre = std::min<double>(p.fCenter, 0.45 * Rate);
        double w0 = 2 * std::numbers::pi * centre / Rate;
        // The bandwidth is in semitones: 12 make one octave.
        double octaves = p.fBandwidth / 12.0;
        double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * octaves * w0 / std::sin(w0));
        double a0 = 1 + alpha / A;
        c.b0 = (1 + alpha * A) / a0;
        c.b1 = -2 * std::cos(w0) / a0;
        c.b2 = (1 - alpha * A) / a0;
        c.a1 = -2 * std::cos(w0) / a0;
        c.a2 = (1 - alpha / A) / a0;
        c.Neutral = false;
    }
    std::lock_guard lock(Lock);
    Params = p;
    // A second call before the next block overwrites the first; the last one wins.
    Pending = c;
    HasPending = true;
    Changed.store(true, std::memory_order_release);
}

BASS_DX8_PARAMEQ TEq::Parameters() {
    std::lock_guard lock(Lock);
    return Params;
}

void TEq::Reset() {
    std::lock_guard lock(Lock);
    // Only a request: State belongs to the render thread, which clears it in Process.
    ResetPending = true;
    Changed.store(true, std::memory_order_release);
}

void TEq::Process(void* buffer, DWORD bytes, bool isFloat) {
    if (Changed.load(std::memory_order_acquire)) {
        // When the lock is taken, this block runs on the old coefficients and Changed stays set,
        // so the next block tries again.
        std::unique_lock lock(Lock, std::try_to_lock);
        if (lock.owns_lock()) {
            if (HasPending) Active = Pending;
            if (ResetPending) std::fill(&State[0][0], &State[0][0] + 8, 0.0);
            HasPending = ResetPending = false;
            Changed.store(false, std::memory_order_relaxed);
        }
    }
    if (Active.Neutral) return; // 0 dB is an exact pass-through
    // A frame is two floats or two int16 values; a trailing partial frame is left untouched.
    DWORD frames = bytes / (isFloat ? 8 : 4);
    const TCoeffs& c = Active;
    for (DWORD i = 0; i < frames; ++i)
        for (int side = 0; side < 2; ++side) {
            double x = isFloat ? static_cast<float*>(buffer)[2 * i + side]
                               : static_cast<int16_t*>(buffer)[2 * i + side] / 32768.0;
            double* s = State[side];
            double y = c.b0 * x + c.b1 * s[0] + c.b2 * s[1] - c.a1 * s[2] - c.a2 * s[3];
            s[1] = s[0];
            s[0] = x;
            s[3] = s[2];
            // The output is remembered before the int16 clipping, so clipping never feeds back
            // into the filter.
            s[2] = y;
            if (isFloat)
                static_cast<float*>(buffer)[2 * i + side] = static_cast<float>(y);
            else
                static_cast<int16_t*>(buffer)[2 * i + side] =
                    static_cast<int16_t>(std::lrint(std::clamp(y * 32768.0, -32768.0, 32767.0)));
        }
}

void Fft2048(const float* frames, float* magnitudes) {
    constexpr int N = 2048;
    static const std::vector<double> window = [] {
        std::vector<double> w(N);
        for (int i = 0; i < N; ++i) w[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (N - 1));
        return w;
    }();
    // About 1023.5. A sine splits its energy between bin k and its mirror, half this sum in each,
    // hence the factor 2 at the end.
    static const double windowSum = [] {
        double s = 0;
        for (double v : window) s += v;
        return s;
    }();
    std::vector<std::complex<double>> x(N);
    for (int i = 0; i < N; ++i) x[i] = 0.5 * (frames[2 * i] + frames[2 * i + 1]) * window[i];
    // j counts with its bits mirrored: i = 1, 2, 3 gives 1024, 512, 1536. Swapping only when i < j
    // keeps a pair from being swapped back.
    for (int i = 1, j = 0; i < N; ++i) { // bit reversal
        int bit = N >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    // Each stage joins pairs of half-length transforms in place; u and v are both read before
    // either slot is overwritten.
    for (int len = 2; len <= N; len <<= 1) {
        std::complex<double> wl = std::polar(1.0, -2 * std::numbers::pi / len);
        for (int i = 0; i < N; i += len) {
            std::complex<double> w = 1;
            for (int k = 0; k < len / 2; ++k, w *= wl) {
                auto u = x[i + k], v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
    // A full-scale sine at a bin centre gives 1.0.
    for (int k = 0; k < N / 2; ++k) magnitudes[k] = static_cast<float>(std::abs(x[k]) * 2 / windowSum);
}

} // namespace bass
