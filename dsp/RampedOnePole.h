#pragma once
// A one-pole low-pass y = pole · y1 + gain · x whose coefficients glide like RampedBiquad's.

#include "dsp/Filters.h"

#include <cstdint>

namespace lumerand::dsp
{
/** Pole and gain of a one-pole low-pass; pole 0 and gain 1 pass the signal unchanged. */
struct OnePoleCoeffs
{
    float pole = 0.0f;
    float gain = 1.0f;

    bool operator== (const OnePoleCoeffs&) const = default;
};

struct RampedOnePole : OnePoleOf<float>
{
    OnePoleCoeffs target {};
    OnePoleCoeffs increment { 0.0f, 0.0f };
    OnePoleCoeffs start {};
    int32_t remaining = 0;
    int32_t length = 0;
    uint8_t exact = 0;

    OnePoleCoeffs current() const noexcept { return { pole, gain }; }

    void setExact (bool on) noexcept { exact = on ? 1 : 0; }

    /** Sets coefficients at once, ending any glide; the state is kept. */
    void setCoefficients (const OnePoleCoeffs& c) noexcept
    {
        pole = c.pole;
        gain = c.gain;
        target = c;
        remaining = 0;
    }

    /** Glides from the current coefficients to `c` over `samples` samples (at once when equal or
        when the length is below 1). */
    void glideTo (const OnePoleCoeffs& c, int samples) noexcept
    {
        if (c == current() || samples < 1)
        {
            setCoefficients (c);
            return;
        }
        target = c;
        start = current();
        const float len = static_cast<float> (samples);
        increment = { (c.pole - pole) / len, (c.gain - gain) / len };
        remaining = samples;
        length = samples;
    }

    void clearState() noexcept { y1 = 0.0f; }

    /** True when the filter passes its input unchanged and no glide runs. */
    bool isIdentity() const noexcept { return remaining == 0 && pole == 0.0f && gain == 1.0f; }

    bool gliding() const noexcept { return remaining > 0; }

    void advanceGlide() noexcept
    {
        if (remaining <= 0)
            return;
        if (--remaining == 0)
        {
            pole = target.pole;
            gain = target.gain;
            return;
        }
        if (exact)
        {
            const double t = static_cast<double> (length - remaining) / static_cast<double> (length);
            pole = static_cast<float> (start.pole + (static_cast<double> (target.pole) - start.pole) * t);
            gain = static_cast<float> (start.gain + (static_cast<double> (target.gain) - start.gain) * t);
        }
        else
        {
            pole += increment.pole;
            gain += increment.gain;
        }
    }

    float process (float x) noexcept
    {
        advanceGlide();
        return OnePoleOf<float>::process (x);
    }

    /** Filters a block in place; the glide advances per sample while it runs. */
    void processBlock (float* data, int n) noexcept
    {
        int i = 0;
        for (; i < n && remaining > 0; ++i)
            data[i] = process (data[i]);
        // Steady coefficients: keep them and the memory in registers for the rest of the block.
        OnePoleOf<float> steady = *this;
        for (; i < n; ++i)
            data[i] = steady.process (data[i]);
        y1 = steady.y1;
    }
};
} // namespace lumerand::dsp
