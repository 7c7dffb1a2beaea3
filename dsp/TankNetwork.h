#pragma once
// The tank's network on lanes of lines, for the tank's own sources: the per-sample path and the
// chunk loops (Tank.cpp, TankChunk.cpp) run the same arithmetic through these helpers. Eight lines
// go to a half (the 256-bit vector where the processor has one, a pair of 128-bit vectors
// elsewhere, with the same results); the 512-bit build takes all 16 lines in one vector.

#include "dsp/Filters.h"
#include "dsp/Tank.h"
#include "dsp/simd/Transpose.h"

#include <cstdint>

namespace lumerand::dsp::tanknet
{
using simd::F16;
using simd::F4;
using simd::F8;
using simd::I16;
using simd::I8;

constexpr int kLines = Tank::kLines;

/** The per-line coefficients and filter states of one half of eight lines. The high shelf's input
    is the low shelf's output, so its last input (highX1) always equals the low shelf's last output
    (lowY1): the lanes keep that value once. */
struct Half
{
    F8 apGain, lowB0, lowB1, lowA1, highB0, highB1, highA1, gain;
    F8 lowX1, lowY1, highY1;
};

/** The same for all 16 lines in one vector (the allpass gains stay with the runs). */
struct Lanes
{
    F16 lowB0, lowB1, lowA1, highB0, highB1, highA1, gain;
    F16 lowX1, lowY1, highY1;
};

LUMERAND_SIMD_INLINE void loadHalf (const Tank& t, Half& l, int q) noexcept
{
    const int o = 8 * q;
    l.apGain = simd::load<F8> (t.lineAllpassGains + o);
    l.lowB0 = simd::load<F8> (t.lowB0 + o);
    l.lowB1 = simd::load<F8> (t.lowB1 + o);
    l.lowA1 = simd::load<F8> (t.lowA1 + o);
    l.highB0 = simd::load<F8> (t.highB0 + o);
    l.highB1 = simd::load<F8> (t.highB1 + o);
    l.highA1 = simd::load<F8> (t.highA1 + o);
    l.gain = simd::load<F8> (t.lineGain + o);
    l.lowX1 = simd::load<F8> (t.lowX1 + o);
    l.lowY1 = simd::load<F8> (t.lowY1 + o);
    l.highY1 = simd::load<F8> (t.highY1 + o);
}

LUMERAND_SIMD_INLINE void storeState (Tank& t, const Half& l, int q) noexcept
{
    const int o = 8 * q;
    simd::store (t.lowX1 + o, l.lowX1);
    simd::store (t.lowY1 + o, l.lowY1);
    simd::store (t.highX1 + o, l.lowY1);
    simd::store (t.highY1 + o, l.highY1);
}

LUMERAND_SIMD_INLINE void loadLanes (const Tank& t, Lanes& l) noexcept
{
    l.lowB0 = simd::load<F16> (t.lowB0);
    l.lowB1 = simd::load<F16> (t.lowB1);
    l.lowA1 = simd::load<F16> (t.lowA1);
    l.highB0 = simd::load<F16> (t.highB0);
    l.highB1 = simd::load<F16> (t.highB1);
    l.highA1 = simd::load<F16> (t.highA1);
    l.gain = simd::load<F16> (t.lineGain);
    l.lowX1 = simd::load<F16> (t.lowX1);
    l.lowY1 = simd::load<F16> (t.lowY1);
    l.highY1 = simd::load<F16> (t.highY1);
}

LUMERAND_SIMD_INLINE void storeLanes (Tank& t, const Lanes& l) noexcept
{
    simd::store (t.lowX1, l.lowX1);
    simd::store (t.lowY1, l.lowY1);
    simd::store (t.highX1, l.lowY1);
    simd::store (t.highY1, l.highY1);
}

/** Each line's low and high shelf and its loss, for either lane record, on the line allpass's
    output y: out receives what is written back to the main line (no vector is returned by value,
    see simd/Dispatch.h). */
template <typename L, typename V>
LUMERAND_SIMD_INLINE void shelves (L& l, const V& y, V& out) noexcept
{
    const V lastS = l.lowY1; // also the high shelf's last input
    const V s = l.lowB0 * y + l.lowB1 * l.lowX1 - l.lowA1 * lastS;
    l.lowX1 = y;
    l.lowY1 = s;
    const V t = l.highB0 * s + l.highB1 * lastS - l.highA1 * l.highY1;
    l.highY1 = t;
    out = t * l.gain;
}

/** The tank's output from the 16 main-line reads m (two halves): the lines tapped with the signs of
    Hadamard row 4, (+ + + + − − − − + + + + − − − −). The chunk does the same sums for eight
    samples at once, in the same order. */
LUMERAND_SIMD_INLINE float tapOut (const F8* m) noexcept
{
    const F8 h0 = m[0], h1 = m[1];
    const F4 tap = simd::lowerHalf (h0) - simd::upperHalf (h0) + simd::lowerHalf (h1) - simd::upperHalf (h1);
    return 0.25f * (tap[0] + tap[1] + tap[2] + tap[3]);
}

// The Hadamard mix is a fast Walsh-Hadamard transform: span 8 runs across the halves, span 4
// across the quarters of each half (swap and add with the upper quarter negated), spans 2 and 1
// inside each quarter. Signs are applied by flipping sign bits, which is exactly a multiplication
// by ±1.

/** The span-4 step of the mix within one half. */
LUMERAND_SIMD_INLINE void mixQuarters (F8& h) noexcept
{
    constexpr int32_t n = INT32_MIN;
    const I8 signHalf = { 0, 0, 0, 0, n, n, n, n };
    h = __builtin_shufflevector (h, h, 4, 5, 6, 7, 0, 1, 2, 3) + (F8) ((I8) h ^ signHalf);
}

/** The 16 main-line reads (two halves) through the span-8 and span-4 steps: the span-8 step is
    the only one that couples the halves. */
LUMERAND_SIMD_INLINE void mixHalves (F8& h0, F8& h1) noexcept
{
    const F8 s = h0 + h1, d = h0 - h1;
    h0 = s;
    h1 = d;
    mixQuarters (h0);
    mixQuarters (h1);
}

/** The diffused input as it enters the lines of a half: its signs repeat (+1, −1). */
LUMERAND_SIMD_INLINE void injection (float c, F8& inject) noexcept
{
    constexpr int32_t n = INT32_MIN;
    const I8 sign1 = { 0, n, 0, n, 0, n, 0, n };
    const F8 cs = { c, c, c, c, c, c, c, c };
    inject = (F8) ((I8) cs ^ sign1);
}

/** One sample of one half after the diffuser, given its mixed main-line reads m (through the
    span-8 and span-4 steps) and its line allpasses' reads a: m receives what is written back to
    the main lines, a the line allpasses' writes. */
LUMERAND_SIMD_INLINE void halfNetwork (Half& l, F8& m, F8& a, const F8& inject) noexcept
{
    constexpr int32_t n = INT32_MIN;
    const I8 sign2 = { 0, 0, n, n, 0, 0, n, n };
    const I8 sign1 = { 0, n, 0, n, 0, n, 0, n };
    F8 h = m;
    h = __builtin_shufflevector (h, h, 2, 3, 0, 1, 6, 7, 4, 5) + (F8) ((I8) h ^ sign2);
    h = __builtin_shufflevector (h, h, 1, 0, 3, 2, 5, 4, 7, 6) + (F8) ((I8) h ^ sign1);
    const F8 u = 0.25f * (h + inject);
    const F8 y = allpassStep (l.apGain, a, u, a);
    shelves (l, y, m);
}

/** Copies a short run, eight samples a step without a library call. */
LUMERAND_SIMD_INLINE void copyRun (float* to, const float* from, int n) noexcept
{
    int t = 0;
    for (; t + 8 <= n; t += 8)
        simd::store (to + t, simd::load<F8> (from + t));
    for (; t < n; ++t)
        to[t] = from[t];
}
} // namespace lumerand::dsp::tanknet
