#pragma once
// The filter steps of the engine, each written once over its sample type: a float, a double, or
// lanes of floats (simd/Lanes.h) that run several filters side by side. A lane does exactly the
// arithmetic of the one-sample filter, in the same order, so a filter gives the same samples
// whether it runs alone or as a lane.

namespace lumerand::dsp
{
/** A biquad in transposed direct form II: coefficients b0, b1, b2 over 1, a1, a2, and its memory.
    (T {} + 1 is one in every lane.) */
template <typename T>
struct BiquadOf
{
    T b0 = T {} + 1, b1 {}, b2 {}, a1 {}, a2 {};
    T s1 {}, s2 {};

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
    T pole {}, gain = T {} + 1;
    T y1 {};

    /** One sample. */
    [[gnu::always_inline]] T process (const T& x) noexcept
    {
        const T y = pole * y1 + gain * x;
        y1 = y;
        return y;
    }
};

/** A state-variable filter with trapezoidal integrators: g is the prewarped gain of the corner, k
    the damping, ic1 and ic2 the integrators' memory. */
template <typename T>
struct StateVariableOf
{
    T g {}, k {};
    T ic1 {}, ic2 {};

    /** The coefficients of a sample, from g and k. */
    [[gnu::always_inline]] void coefficients (T& a1, T& a2, T& a3) const noexcept
    {
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    /** One sample: the band-pass and low-pass outputs, and what the integrators hold after it
        (left to the caller to take). The high-pass output is x − k · band − low. */
    [[gnu::always_inline]] void step (const T& x, const T& a1, const T& a2, const T& a3, T& band, T& low, T& next1,
                                      T& next2) const noexcept
    {
        const T u = x - ic2;
        band = a1 * ic1 + a2 * u;
        low = ic2 + a2 * ic1 + a3 * u;
        next1 = 2.0f * band - ic1;
        next2 = 2.0f * low - ic2;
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
