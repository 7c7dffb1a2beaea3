#pragma once
// A biquad (transposed direct form II) whose coefficients glide to new values, so that filter
// changes made once per control block never click. Two glide modes: increments added per sample
// (cheap; fine up to 96 kHz) or exact interpolation from the start values in double precision
// (long glides at high rates would otherwise drift in single precision). Both end exactly on the
// target.

#include "dsp/Filters.h"

#include <cstdint>

namespace lumerand::dsp
{
/** The five coefficients of a normalised biquad: b0, b1, b2 over 1, a1, a2. */
template <typename T>
struct BiquadCoeffsOf
{
    T b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    bool operator== (const BiquadCoeffsOf&) const = default;
};

using BiquadCoeffs = BiquadCoeffsOf<float>;

template <typename T>
struct RampedBiquadOf : BiquadOf<T>
{
    using Coeffs = BiquadCoeffsOf<T>;
    using BiquadOf<T>::b0, BiquadOf<T>::b1, BiquadOf<T>::b2, BiquadOf<T>::a1, BiquadOf<T>::a2;
    using BiquadOf<T>::s1, BiquadOf<T>::s2;

    Coeffs target {};
    Coeffs start {};
    Coeffs increment { 0, 0, 0, 0, 0 };
    int32_t remaining = 0;
    int32_t length = 0;
    uint8_t exact = 0;

    Coeffs current() const noexcept { return { b0, b1, b2, a1, a2 }; }

    /** Chooses the glide mode of later glides. */
    void setExact (bool on) noexcept { exact = on ? 1 : 0; }

    /** Sets coefficients at once, ending any glide; the state is kept. */
    void setCoefficients (const Coeffs& c) noexcept
    {
        assign (c);
        target = c;
        remaining = 0;
    }

    /** Starts a glide from the current coefficients to `c` over `samples` samples. A target equal
        to the current coefficients, or a length below 1, takes effect at once. */
    void glideTo (const Coeffs& c, int samples) noexcept
    {
        if (c == current() || samples < 1)
        {
            setCoefficients (c);
            return;
        }
        target = c;
        start = current();
        const T len = static_cast<T> (samples);
        increment = { (c.b0 - b0) / len, (c.b1 - b1) / len, (c.b2 - b2) / len, (c.a1 - a1) / len, (c.a2 - a2) / len };
        remaining = samples;
        length = samples;
    }

    /** Zeroes the filter's memory; coefficients and glide are kept. */
    void clearState() noexcept { s1 = s2 = 0; }

    /** True when the filter passes its input unchanged and no glide runs. */
    bool isIdentity() const noexcept
    {
        return remaining == 0 && b0 == T (1) && b1 == T (0) && b2 == T (0) && a1 == T (0) && a2 == T (0);
    }

    bool gliding() const noexcept { return remaining > 0; }

    /** Advances the glide by one sample. */
    void advanceGlide() noexcept
    {
        if (remaining <= 0)
            return;
        if (--remaining == 0)
        {
            assign (target);
            return;
        }
        if (exact)
        {
            const double t = static_cast<double> (length - remaining) / static_cast<double> (length);
            b0 = lerp (start.b0, target.b0, t);
            b1 = lerp (start.b1, target.b1, t);
            b2 = lerp (start.b2, target.b2, t);
            a1 = lerp (start.a1, target.a1, t);
            a2 = lerp (start.a2, target.a2, t);
        }
        else
        {
            b0 += increment.b0;
            b1 += increment.b1;
            b2 += increment.b2;
            a1 += increment.a1;
            a2 += increment.a2;
        }
    }

    /** Filters one sample without touching the glide. */
    T filter (T x) noexcept { return BiquadOf<T>::process (x); }

    /** One sample: glide step, then filter. */
    T process (T x) noexcept
    {
        advanceGlide();
        return filter (x);
    }

    /** Filters a block in place; the glide advances per sample while it runs. */
    void processBlock (T* data, int n) noexcept
    {
        int i = 0;
        for (; i < n && remaining > 0; ++i)
            data[i] = process (data[i]);
        // Steady coefficients: keep them and the memory in registers for the rest of the block.
        BiquadOf<T> steady = *this;
        for (; i < n; ++i)
            data[i] = steady.process (data[i]);
        s1 = steady.s1;
        s2 = steady.s2;
    }

private:
    void assign (const Coeffs& c) noexcept
    {
        b0 = c.b0;
        b1 = c.b1;
        b2 = c.b2;
        a1 = c.a1;
        a2 = c.a2;
    }

    static T lerp (T from, T to, double t) noexcept
    {
        return static_cast<T> (static_cast<double> (from) + (static_cast<double> (to) - static_cast<double> (from)) * t);
    }
};

/** The single-precision filter used throughout the engine. */
using RampedBiquad = RampedBiquadOf<float>;
/** Double-precision instance for filters whose poles sit too close to 1 for floats at high rates;
    it always glides by increments. */
using RampedBiquadPrecise = RampedBiquadOf<double>;
} // namespace lumerand::dsp
