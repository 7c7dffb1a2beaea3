#pragma once
// Turning runs of samples into rows of lanes and back: eight vectors of eight samples become eight
// vectors of one sample each (an 8 × 8 transpose), and two vectors of four become one of pairs.
// On 16 lanes the transpose runs in each 256-bit half at once: with line j's eight samples in the
// lower half of vector j and line j + 8's in its upper half, row i holds sample i of all 16 lines.

#include "dsp/simd/Lanes.h"

#include <utility>

namespace lumerand::dsp::simd
{
namespace detail
{
/** Where lane k of step `step` of the transpose takes its value from: the three steps interleave
    single lanes, pairs and quadruples of two vectors, within each group of eight lanes, `high`
    taking the upper of the two groups it reads. Indices at or above `lanes` name the second
    vector, as __builtin_shufflevector counts them. */
constexpr int transposeSource (int step, bool high, int lanes, int k)
{
    const int group = k / 8 * 8, j = k % 8;
    int element = 0;
    bool second = false;
    if (step == 1)
    {
        element = (high ? 2 : 0) + (j / 2) % 2 + j / 4 * 4;
        second = j % 2 == 1;
    }
    else if (step == 2)
    {
        element = (high ? 2 : 0) + j % 2 + j / 4 * 4;
        second = (j / 2) % 2 == 1;
    }
    else
    {
        element = (high ? 4 : 0) + j % 4;
        second = j >= 4;
    }
    return (second ? lanes : 0) + group + element;
}

template <int step, bool high, typename V, int... k>
LUMERAND_SIMD_INLINE V transposeStep (const V& a, const V& b, std::integer_sequence<int, k...>) noexcept
{
    return __builtin_shufflevector (a, b, transposeSource (step, high, kLanes<V>, k)...);
}

template <int step, bool high, typename V>
LUMERAND_SIMD_INLINE V transposeStep (const V& a, const V& b) noexcept
{
    return transposeStep<step, high> (a, b, std::make_integer_sequence<int, kLanes<V>> {});
}
} // namespace detail

/** Transposes the 8 × 8 block in place (F8), or the two 8 × 8 blocks in the halves of eight F16. */
template <typename V>
LUMERAND_SIMD_INLINE void transpose8 (V (&m)[8]) noexcept
{
    using detail::transposeStep;
    const V t0 = transposeStep<1, false> (m[0], m[1]), t1 = transposeStep<1, true> (m[0], m[1]);
    const V t2 = transposeStep<1, false> (m[2], m[3]), t3 = transposeStep<1, true> (m[2], m[3]);
    const V t4 = transposeStep<1, false> (m[4], m[5]), t5 = transposeStep<1, true> (m[4], m[5]);
    const V t6 = transposeStep<1, false> (m[6], m[7]), t7 = transposeStep<1, true> (m[6], m[7]);

    const V u0 = transposeStep<2, false> (t0, t2), u1 = transposeStep<2, true> (t0, t2);
    const V u2 = transposeStep<2, false> (t1, t3), u3 = transposeStep<2, true> (t1, t3);
    const V u4 = transposeStep<2, false> (t4, t6), u5 = transposeStep<2, true> (t4, t6);
    const V u6 = transposeStep<2, false> (t5, t7), u7 = transposeStep<2, true> (t5, t7);

    m[0] = transposeStep<3, false> (u0, u4);
    m[1] = transposeStep<3, false> (u1, u5);
    m[2] = transposeStep<3, false> (u2, u6);
    m[3] = transposeStep<3, false> (u3, u7);
    m[4] = transposeStep<3, true> (u0, u4);
    m[5] = transposeStep<3, true> (u1, u5);
    m[6] = transposeStep<3, true> (u2, u6);
    m[7] = transposeStep<3, true> (u3, u7);
}

/** a[0], b[0], a[1], b[1], … a[3], b[3]. */
LUMERAND_SIMD_INLINE F8 interleave (const F4& a, const F4& b) noexcept
{
    return __builtin_shufflevector (a, b, 0, 4, 1, 5, 2, 6, 3, 7);
}

/** The lower (a[0], b[0], … a[3], b[3]) and upper (a[4], b[4], … a[7], b[7]) interleave of two. */
LUMERAND_SIMD_INLINE F8 interleaveLower (const F8& a, const F8& b) noexcept
{
    return __builtin_shufflevector (a, b, 0, 8, 1, 9, 2, 10, 3, 11);
}
LUMERAND_SIMD_INLINE F8 interleaveUpper (const F8& a, const F8& b) noexcept
{
    return __builtin_shufflevector (a, b, 4, 12, 5, 13, 6, 14, 7, 15);
}
} // namespace lumerand::dsp::simd
