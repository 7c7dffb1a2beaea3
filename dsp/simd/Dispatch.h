#pragma once
// How a hot loop is built once per instruction set and run on the one the process chose.
//
// A hot loop is an always-inlined function template over a target tag (Baseline, Avx2, Avx512),
// called through dispatch: dispatch instantiates the caller's generic lambda inside three
// wrappers, each compiled for its set, and calls the wrapper of activeIsa(). Everything the lambda
// inlines is compiled for that set; what it calls out of line stays baseline code, so a 256-bit
// vector must never be passed by value to a function that is not inlined (a lambda included): a
// wide wrapper and a baseline callee disagree on how it is passed, and the program crashes only
// at some optimisation levels. Lane helpers are therefore LUMERAND_SIMD_INLINE and lambdas
// LUMERAND_SIMD_LAMBDA.
//
// Every set gives the same samples: the library is compiled without contracting multiplies and
// adds (cmake/Lumerand.cmake, lumerand_vector_code), so the sets that have fused multiply-add never
// use it, and no loop reorders a sum. The choice is the engine's own, made on first use after the
// program started, so sanitizer builds run and test every set like any other build.

#include "dsp/simd/InstructionSet.h"

/** For lane helpers: always inlined into the wrapper of the set that runs them. */
#define LUMERAND_SIMD_INLINE [[gnu::always_inline]] inline
/** For lambdas that take or return vectors, after the parameter list (GCC and Clang agree on no
    place for it next to noexcept, so such lambdas are not marked noexcept). */
#define LUMERAND_SIMD_LAMBDA __attribute__ ((always_inline))

#if defined(__x86_64__)
 #define LUMERAND_SIMD_TARGET_AVX512 __attribute__ ((target ("arch=x86-64-v4")))
 #define LUMERAND_SIMD_TARGET_AVX2 __attribute__ ((target ("avx2")))
#else
 #define LUMERAND_SIMD_TARGET_AVX512
 #define LUMERAND_SIMD_TARGET_AVX2
#endif

namespace lumerand::dsp::simd
{
/** The target tags a hot loop is instantiated with: the set, and how wide its registers are. A
    loop specialises on kWide where 512-bit vectors pay: the narrower builds lower them through
    memory. */
struct Baseline
{
    static constexpr Isa kIsa = Isa::baseline;
    static constexpr int kBits = 128;
    static constexpr bool kWide = false;
};

struct Avx2
{
    static constexpr Isa kIsa = Isa::avx2;
    static constexpr int kBits = 256;
    static constexpr bool kWide = false;
};

struct Avx512
{
    static constexpr Isa kIsa = Isa::avx512;
    static constexpr int kBits = 512;
    static constexpr bool kWide = true;
};

namespace detail
{
template <typename Body>
LUMERAND_SIMD_TARGET_AVX512 decltype (auto) runAvx512 (Body& body)
{
    return body (Avx512 {});
}

template <typename Body>
LUMERAND_SIMD_TARGET_AVX2 decltype (auto) runAvx2 (Body& body)
{
    return body (Avx2 {});
}

template <typename Body>
decltype (auto) runBaseline (Body& body)
{
    return body (Baseline {});
}
} // namespace detail

/** Runs body, a generic lambda taking a target tag, built for the process's instruction set. */
template <typename Body>
decltype (auto) dispatch (Body&& body)
{
    switch (activeIsa())
    {
        case Isa::avx512: return detail::runAvx512 (body);
        case Isa::avx2: return detail::runAvx2 (body);
        case Isa::baseline: break;
    }
    return detail::runBaseline (body);
}
} // namespace lumerand::dsp::simd
