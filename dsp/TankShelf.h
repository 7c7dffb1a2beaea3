#pragma once
// The high shelf on each tank's output: tames the brightness that the network's dense echoes
// build up, a fixed −4.77 dB above 2.5 kHz (lower at low sample rates).

#include "dsp/Filters.h"

#include <algorithm>
#include <cmath>

namespace lumerand::dsp
{
struct TankShelf : BiquadOf<float>
{
    /** Shelf amplitude parameter: 20 log10(A²) = −4.77 dB above the corner. */
    static constexpr double kA = 0.7598887239023786;
    /** Corner frequency, Hz (limited to 0.45 of the sample rate). */
    static constexpr double kCornerHz = 2500.0;

    /** Designs the shelf for a sample rate (cookbook high shelf, slope 1) and zeroes the state. */
    void design (double sampleRate) noexcept
    {
        constexpr double pi = 3.14159265358979323846;
        const double f = std::min (0.45 * sampleRate, kCornerHz);
        const double w = 2.0 * pi * f / sampleRate;
        const double alpha = std::sin (w) * 0.7071067811865476;
        const double c = std::cos (w);
        const double A = kA;
        const double sa = 2.0 * std::sqrt (A) * alpha;
        const double a0 = (A + 1.0) - (A - 1.0) * c + sa;
        b0 = (float) (A * ((A + 1.0) + (A - 1.0) * c + sa) / a0);
        b1 = (float) (-2.0 * A * ((A - 1.0) + (A + 1.0) * c) / a0);
        b2 = (float) (A * ((A + 1.0) + (A - 1.0) * c - sa) / a0);
        a1 = (float) (2.0 * ((A - 1.0) - (A + 1.0) * c) / a0);
        a2 = (float) (((A + 1.0) - (A - 1.0) * c - sa) / a0);
        reset();
    }

    void reset() noexcept { s1 = s2 = 0.0f; }

    /** Power response |H|² at a frequency, from the single-precision coefficients. */
    double magnitudeSquared (double hz, double sampleRate) const noexcept
    {
        constexpr double pi = 3.14159265358979323846;
        const double w = 2.0 * pi * hz / sampleRate;
        const double c1 = std::cos (w), s1w = std::sin (w), c2 = std::cos (2.0 * w), s2w = std::sin (2.0 * w);
        const double nr = b0 + b1 * c1 + b2 * c2, ni = -(b1 * s1w + b2 * s2w);
        const double dr = 1.0 + a1 * c1 + a2 * c2, di = -(a1 * s1w + a2 * s2w);
        return (nr * nr + ni * ni) / std::max (dr * dr + di * di, 1e-30);
    }
};
} // namespace lumerand::dsp
