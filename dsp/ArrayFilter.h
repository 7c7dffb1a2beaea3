#pragma once
// A gliding state-variable filter (trapezoidal integrators). Two in series with k = √2 make one
// half of a fourth-order crossover whose halves sum flat: the late field below the array's
// crossover is shared by both outputs, above it the two tanks are mixed to the array's
// correlation.

namespace lumerand::dsp
{
struct ArrayFilter
{
    int highPass = 0; ///< non-zero: high-pass output, else low-pass
    float g = 0.0f, k = 1.41421356f;
    float ic1 = 0.0f, ic2 = 0.0f;
    float targetG = 0.0f, targetK = 1.41421356f;
    float stepG = 0.0f, stepK = 0.0f;
    int remaining = 0;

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
        const float a1 = 1.0f / (1.0f + g * (g + k));
        const float a2 = g * a1;
        const float a3 = g * a2;
        const float u = x - ic2;
        const float band = a1 * ic1 + a2 * u;
        const float low = ic2 + a2 * ic1 + a3 * u;
        ic1 = 2.0f * band - ic1;
        ic2 = 2.0f * low - ic2;
        return highPass ? x - k * band - low : low;
    }
};
} // namespace lumerand::dsp
