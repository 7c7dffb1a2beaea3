#pragma once
// The filter steps of the engine, each written once over its sample type: a float, a double, or
// lanes of floats (simd/Lanes.h) that run several filters side by side. A lane does exactly the
// arithmetic of the one-sample filter, in the same order, so a filter gives the same samples
// whether it runs alone or as a lane.

namespace lumerand::dsp
{
/** A biquad in transposed direct form II: coefficients b0, b1, b2 over 1, a1, a2, and its memory. */
template <typename T>
struct BiquadOf
{
    T b0 = T (1), b1 = T (0), b2 = T (0), a1 = T (0), a2 = T (0);
    T s1 = T (0), s2 = T (0);

    /** One sample. */
    [[gnu::always_inline]] T process (const T& x) noexcept
    {
        const T y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

/** A one-pole low-pass y = pole · y₋₁ + gain · x; pole 0 and gain 1 pass the signal unchanged. */
template <typename T>
struct OnePoleOf
{
    T pole = T (0), gain = T (1);
    T y1 = T (0);

    /** One sample. */
    [[gnu::always_inline]] T process (const T& x) noexcept
    {
        const T y = pole * y1 + gain * x;
        y1 = y;
        return y;
    }
};

/** One step of an allpass stage on its delay line: `delayed` is what the line gives now, `written`
    receives what goes into it, and the stage's output is returned. */
template <typename T, typename G>
[[gnu::always_inline]] inline T allpassStep (const G& gain, const T delayed, const T& in, T& written) noexcept
{
    written = gain * delayed + in;
    return delayed - gain * written;
}
} // namespace lumerand::dsp
