#pragma once
// A per-sample gain: a linear ramp set once per control block, followed by a 1 ms one-pole that
// rounds off the corners where one ramp meets the next.

#include <cmath>

namespace lumerand::dsp
{
struct GainRamp
{
    float value = 0.0f;  ///< the linear ramp
    float step = 0.0f;   ///< added to value every sample
    float target = 0.0f; ///< where the ramp ends
    float out = 0.0f;    ///< the gain applied
    float coeff = 1.0f;  ///< one-pole smoothing coefficient

    /** Sets the smoothing to a 1 ms one-pole at this sample rate. */
    void prepare (double sampleRate) noexcept { coeff = (float) (1.0 - std::exp (-1.0 / (0.001 * sampleRate))); }

    /** Jumps to a gain with no ramp and no smoothing. */
    void snap (float gain) noexcept { value = target = out = gain; step = 0.0f; }

    /** Stops the ramp at its target; the output finishes its 1 ms glide. */
    void stop() noexcept { value = target; step = 0.0f; }

    /** Ramps linearly from the previous target to a new one over a number of samples. */
    void rampTo (float newTarget, int samples) noexcept
    {
        value = target;
        step = samples > 0 ? (newTarget - value) / (float) samples : 0.0f;
        target = newTarget;
        if (samples <= 0)
            value = newTarget;
    }

    bool isSteady() const noexcept { return step == 0.0f && out == value; }

    /** Advances one sample and returns the gain to apply. */
    float next() noexcept
    {
        value += step;
        const float d = value - out;
        if (d == 0.0f || std::fabs (d) <= 1e-7f * std::fmax (std::fabs (value), 1.0f))
            out = value;
        else
        {
            // Near 1 a step of d × coeff can fall below half a float step and leave the output
            // stuck a few steps short for ever; then it lands on the value instead.
            const float moved = out + d * coeff;
            out = moved == out ? value : moved;
        }
        return out;
    }
};
} // namespace lumerand::dsp
