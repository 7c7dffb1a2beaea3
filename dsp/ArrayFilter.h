#pragma once
// A gliding state-variable filter (trapezoidal integrators). Two in series with k = √2 make one
// half of a fourth-order crossover whose halves sum flat: the late field below the array's
// crossover is shared by both outputs, above it the two tanks are mixed to the array's
// correlation.

#include "dsp/Filters.h"

namespace lumerand::dsp
{
struct ArrayFilter : StateVariableOf<float>
{
    int highPass = 0; ///< non-zero: high-pass output, else low-pass
    float targetG = 0.0f, targetK = 1.41421356f;
    float stepG = 0.0f, stepK = 0.0f;
    int remaining = 0;

    ArrayFilter() noexcept { k = 1.41421356f; }

    void resetState() noexcept { ic1 = ic2 = 0.0f; }

    /** Sets the coefficients at once. */
    void set (float newG, float newK) noexcept
    {
        g = targetG = newG;
        k = targetK = newK;
        stepG = stepK = 0.0f;
        remaining = 0;
    }

    /** Glides the coefficients to new values over a number of samples. */
    void glideTo (float newG, float newK, int samples) noexcept
    {
        if (samples <= 0)
            return set (newG, newK);
        targetG = newG;
        targetK = newK;
        stepG = (newG - g) / (float) samples;
        stepK = (newK - k) / (float) samples;
        remaining = samples;
    }

    float process (float x) noexcept
    {
        if (remaining > 0)
        {
            if (--remaining == 0)
            {
                g = targetG;
                k = targetK;
            }
            else
            {
                g += stepG;
                k += stepK;
            }
        }
        float a1, a2, a3, band, low, next1, next2;
        coefficients (a1, a2, a3);
        step (x, a1, a2, a3, band, low, next1, next2);
        ic1 = next1;
        ic2 = next2;
        return highPass ? x - k * band - low : low;
    }
};
} // namespace lumerand::dsp
