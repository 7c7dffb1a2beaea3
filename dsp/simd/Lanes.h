#pragma once
// The engine's lane types and the few operations on them that plain operators do not spell:
// loads and stores anywhere in memory, halves, magnitudes and square roots. The types are the
// compilers' generic vectors (GCC and Clang share them): any width is written the same way for
// every instruction set, and a set whose registers are narrower runs a vector as halves. The
// arithmetic operators, comparisons (giving integer masks of −1 and 0), selections (mask ? a : b)
// and __builtin_shufflevector do the rest.
//
// Every helper is always inlined (see Dispatch.h).

#include "dsp/simd/Dispatch.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace lumerand::dsp::simd
{
using F4 = float __attribute__ ((vector_size (16)));
using F8 = float __attribute__ ((vector_size (32)));
using F16 = float __attribute__ ((vector_size (64)));
using I4 = int32_t __attribute__ ((vector_size (16)));
using I8 = int32_t __attribute__ ((vector_size (32)));
using I16 = int32_t __attribute__ ((vector_size (64)));
using D2 = double __attribute__ ((vector_size (16)));
using D4 = double __attribute__ ((vector_size (32)));
using D8 = double __attribute__ ((vector_size (64)));

namespace detail
{
template <int N> struct FloatLanes;
template <> struct FloatLanes<4> { using type = F4; };
template <> struct FloatLanes<8> { using type = F8; };
template <> struct FloatLanes<16> { using type = F16; };
template <int N> struct DoubleLanes;
template <> struct DoubleLanes<2> { using type = D2; };
template <> struct DoubleLanes<4> { using type = D4; };
template <> struct DoubleLanes<8> { using type = D8; };
} // namespace detail

/** The vector of n floats, or of n doubles, for code written once for every width. */
template <int N> using Floats = typename detail::FloatLanes<N>::type;
template <int N> using Doubles = typename detail::DoubleLanes<N>::type;

/** Lanes of a vector type. */
template <typename V>
inline constexpr int kLanes = (int) (sizeof (V) / sizeof (V {}[0]));

/** A vector from consecutive elements anywhere in memory (no alignment needed). */
template <typename V, typename T>
LUMERAND_SIMD_INLINE V load (const T* p) noexcept
{
    static_assert (sizeof (V) % sizeof (T) == 0);
    V v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

/** Stores a vector's lanes as consecutive elements anywhere in memory. */
template <typename T, typename V>
LUMERAND_SIMD_INLINE void store (T* p, const V& v) noexcept
{
    static_assert (sizeof (V) % sizeof (T) == 0);
    std::memcpy (p, &v, sizeof v);
}

/** Lower and upper half of a vector, and two halves joined. */
LUMERAND_SIMD_INLINE F4 lowerHalf (const F8& v) noexcept { return __builtin_shufflevector (v, v, 0, 1, 2, 3); }
LUMERAND_SIMD_INLINE F4 upperHalf (const F8& v) noexcept { return __builtin_shufflevector (v, v, 4, 5, 6, 7); }
LUMERAND_SIMD_INLINE F8 lowerHalf (const F16& v) noexcept { return __builtin_shufflevector (v, v, 0, 1, 2, 3, 4, 5, 6, 7); }
LUMERAND_SIMD_INLINE F8 upperHalf (const F16& v) noexcept
{
    return __builtin_shufflevector (v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}
LUMERAND_SIMD_INLINE F16 join (const F8& lo, const F8& hi) noexcept
{
    return __builtin_shufflevector (lo, hi, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
LUMERAND_SIMD_INLINE D2 lowerHalf (const D4& v) noexcept { return __builtin_shufflevector (v, v, 0, 1); }
LUMERAND_SIMD_INLINE D2 upperHalf (const D4& v) noexcept { return __builtin_shufflevector (v, v, 2, 3); }
LUMERAND_SIMD_INLINE D4 join (const D2& lo, const D2& hi) noexcept { return __builtin_shufflevector (lo, hi, 0, 1, 2, 3); }
LUMERAND_SIMD_INLINE D4 lowerHalf (const D8& v) noexcept { return __builtin_shufflevector (v, v, 0, 1, 2, 3); }
LUMERAND_SIMD_INLINE D4 upperHalf (const D8& v) noexcept { return __builtin_shufflevector (v, v, 4, 5, 6, 7); }
LUMERAND_SIMD_INLINE D8 join (const D4& lo, const D4& hi) noexcept
{
    return __builtin_shufflevector (lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
}

/** The doubles of the lower (Half 0) or upper (Half 1) half of a vector of floats: F4 gives D2, F8
    D4, F16 D8, each value exact. GCC 12 spells the 512-bit conversion as two 256-bit ones and a
    join, so the 512-bit build of T names its one instruction. */
template <typename T, int Half, typename F>
LUMERAND_SIMD_INLINE auto widen (const F& f) noexcept
{
    constexpr int n = kLanes<F> / 2;
    using D = Doubles<n>;
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
    if constexpr (n == 8 && T::kIsa == Isa::avx512)
        return __builtin_ia32_cvtps2pd512_mask (Half == 0 ? lowerHalf (f) : upperHalf (f), D {}, (unsigned char) -1, 4);
    else
#endif
    {
        D d;
        for (int i = 0; i < n; ++i)
            d[i] = (double) f[Half * n + i];
        return d;
    }
}

/** a and b, from here on read from registers. Where a value loaded from memory has several uses,
    the compilers like to read it from memory again for each; when loads are what a loop is short
    of, that costs more than the registers it saves. (One statement for the pair: held apart, GCC
    moves them out of the loop again.) */
template <typename V>
LUMERAND_SIMD_INLINE void inRegisters ([[maybe_unused]] V& a, [[maybe_unused]] V& b) noexcept
{
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
    asm ("" : "+v"(a), "+v"(b));  // Clang checks the operands against the caller's set, not the inlined one's
#endif
}

/** f applied to each 256-bit half of eight doubles. Comparisons and selections go this way: on
    whole 512-bit vectors the narrower builds fall back to one lane at a time, on halves every
    build keeps them in vector code. */
template <typename F>
LUMERAND_SIMD_INLINE D8 byHalves (const D8& v, F&& f) noexcept
{
    return join (f (lowerHalf (v)), f (upperHalf (v)));
}

/** |v| lane by lane, by clearing the sign bits (what std::fabs does, NaNs included). */
LUMERAND_SIMD_INLINE F8 magnitude (const F8& v) noexcept
{
    const I8 noSign = ~(I8 {} + INT32_MIN);
    return (F8) ((I8) v & noSign);
}

/** Correctly rounded square roots lane by lane, as std::sqrt gives them. Without errno (the
    library is compiled so) the compiler takes the widest root instruction of the build. */
template <typename V>
LUMERAND_SIMD_INLINE V sqrt (const V& v) noexcept
{
    V r;
    for (int i = 0; i < kLanes<V>; ++i)
        r[i] = std::sqrt (v[i]);
    return r;
}
} // namespace lumerand::dsp::simd
