#pragma once
// Filters side by side, one per lane of a vector (see Filters.h): a filter moved into a lane and
// back, and the glide of RampedBiquadOf and RampedOnePole (the mode that adds an increment per
// sample) for all lanes at once. For the engine's vector code only (its sources are compiled as
// simd/Dispatch.h asks).

#include "dsp/Filters.h"
#include "dsp/RampedBiquad.h"
#include "dsp/RampedOnePole.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <limits>

namespace lumerand::dsp
{
/** A filter's coefficients and memory into lane l. */
template <typename V, typename T>
LUMERAND_SIMD_INLINE void putLane (BiquadOf<V>& lanes, int l, const BiquadOf<T>& f) noexcept
{
    lanes.b0[l] = f.b0, lanes.b1[l] = f.b1, lanes.b2[l] = f.b2, lanes.a1[l] = f.a1, lanes.a2[l] = f.a2;
    lanes.s1[l] = f.s1, lanes.s2[l] = f.s2;
}

template <typename V, typename T>
LUMERAND_SIMD_INLINE void putLane (OnePoleOf<V>& lanes, int l, const OnePoleOf<T>& f) noexcept
{
    lanes.pole[l] = f.pole, lanes.gain[l] = f.gain, lanes.y1[l] = f.y1;
}

/** Lane l's memory back into its filter. */
template <typename V, typename T>
LUMERAND_SIMD_INLINE void takeMemory (const BiquadOf<V>& lanes, int l, BiquadOf<T>& f) noexcept
{
    f.s1 = lanes.s1[l], f.s2 = lanes.s2[l];
}

template <typename V, typename T>
LUMERAND_SIMD_INLINE void takeMemory (const OnePoleOf<V>& lanes, int l, OnePoleOf<T>& f) noexcept
{
    f.y1 = lanes.y1[l];
}

/** Lane l's coefficients back into its filter. */
template <typename V, typename T>
LUMERAND_SIMD_INLINE void takeCoefficients (const BiquadOf<V>& lanes, int l, BiquadOf<T>& f) noexcept
{
    f.b0 = lanes.b0[l], f.b1 = lanes.b1[l], f.b2 = lanes.b2[l], f.a1 = lanes.a1[l], f.a2 = lanes.a2[l];
}

template <typename V, typename T>
LUMERAND_SIMD_INLINE void takeCoefficients (const OnePoleOf<V>& lanes, int l, OnePoleOf<T>& f) noexcept
{
    f.pole = lanes.pole[l], f.gain = lanes.gain[l];
}

/** The coefficients a glide steps, in the order of its increments and targets. */
template <typename V>
LUMERAND_SIMD_INLINE void glidedCoefficients (BiquadOf<V>& f, V* (&c)[5]) noexcept
{
    c[0] = &f.b0, c[1] = &f.b1, c[2] = &f.b2, c[3] = &f.a1, c[4] = &f.a2;
}

template <typename V>
LUMERAND_SIMD_INLINE void glidedCoefficients (OnePoleOf<V>& f, V* (&c)[2]) noexcept
{
    c[0] = &f.pole, c[1] = &f.gain;
}

template <typename V>
LUMERAND_SIMD_INLINE void glidedCoefficients (StateVariableOf<V>& f, V* (&c)[2]) noexcept
{
    c[0] = &f.g, c[1] = &f.k;
}

/** The increment glide of kCount coefficients in every lane: a lane steps its coefficients by
    their increments until its samples run out and lands exactly on its targets with the last; a
    lane without a glide keeps its values bit for bit. Lane by lane the arithmetic of
    RampedBiquadOf::advanceGlide and RampedOnePole::advanceGlide. */
template <typename V, int kCount>
struct GlideLanes
{
    using Mask = decltype (V {} < V {});

    V increment[kCount] {};
    V target[kCount] {};
    Mask remaining {};
    /** The increments of the lanes that glide on, −0 elsewhere: adding −0 leaves every value,
        ±0 included, exactly as it is. */
    V run[kCount] {};

    /** A ramped filter's glide into lane l. */
    LUMERAND_SIMD_INLINE void putLane (int l, const RampedBiquadOf<float>& f) noexcept
    {
        static_assert (kCount == 5);
        const float inc[5] = { f.increment.b0, f.increment.b1, f.increment.b2, f.increment.a1, f.increment.a2 };
        const float end[5] = { f.target.b0, f.target.b1, f.target.b2, f.target.a1, f.target.a2 };
        for (int j = 0; j < 5; ++j)
        {
            increment[j][l] = inc[j];
            target[j][l] = end[j];
        }
        remaining[l] = f.remaining;
    }

    LUMERAND_SIMD_INLINE void putLane (int l, const RampedOnePole& f) noexcept
    {
        static_assert (kCount == 2);
        increment[0][l] = f.increment.pole, increment[1][l] = f.increment.gain;
        target[0][l] = f.target.pole, target[1][l] = f.target.gain;
        remaining[l] = f.remaining;
    }

    /** Samples from now on in which no lane's glide ends. */
    LUMERAND_SIMD_INLINE int stepsBeforeAnEnd() const noexcept
    {
        int steps = std::numeric_limits<int>::max();
        for (int l = 0; l < simd::kLanes<V>; ++l)
            if (remaining[l] > 0)
                steps = std::min (steps, remaining[l] - 1);
        return steps;
    }

    /** Readies `run` for samples in which no glide ends; whether any lane glides. */
    LUMERAND_SIMD_INLINE bool startRun() noexcept
    {
        const Mask on = remaining > 0;
        for (int j = 0; j < kCount; ++j)
            run[j] = on ? increment[j] : -V {};
        for (int l = 0; l < simd::kLanes<V>; ++l)
            if (on[l] != 0)
                return true;
        return false;
    }

    /** One sample in which no glide ends, after startRun. */
    template <typename Filter>
    LUMERAND_SIMD_INLINE void step (Filter& f) const noexcept
    {
        V* c[kCount];
        glidedCoefficients (f, c);
        for (int j = 0; j < kCount; ++j)
            *c[j] = *c[j] + run[j];
    }

    /** Counts off samples taken with step. */
    LUMERAND_SIMD_INLINE void consume (int samples) noexcept { remaining -= (remaining > 0) & samples; }

    /** One sample, in the lanes that take one now (`live`), glides that end included. */
    template <typename Filter>
    LUMERAND_SIMD_INLINE void advance (Filter& f, const Mask& live = Mask {} - 1) noexcept
    {
        const Mask on = (remaining > 0) & live;
        remaining += on; // on is −1 in gliding lanes
        const Mask lands = on & (remaining == 0);
        V* c[kCount];
        glidedCoefficients (f, c);
        for (int j = 0; j < kCount; ++j)
            *c[j] = lands ? target[j] : (on ? *c[j] + increment[j] : *c[j]);
    }
};
} // namespace lumerand::dsp
