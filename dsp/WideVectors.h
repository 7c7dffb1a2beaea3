#pragma once
#include <cstring>

// Hot loops are built three times, for the 512-bit instruction set (whose 32 vector registers
// keep the tank network's and the bus filters' states out of memory), for 256-bit vectors and for
// the baseline, and the loader picks one for the processor at hand. All three give the same
// samples: the library is compiled without contracting multiplies and adds, so the builds that
// have fused multiply-add never use it. Sanitizer builds get only the baseline: the loader's
// choice runs before the sanitizer's runtime is up, which crashes the thread sanitizer at
// start-up.
//
// A 256-bit vector must never be passed by value to a function that is not inlined into its
// caller (a lambda included): a wide clone and a baseline callee disagree on how it is passed.

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define LUMERAND_WIDE_VECTORS
#else
 #define LUMERAND_WIDE_VECTORS __attribute__ ((target_clones ("arch=x86-64-v4", "avx2", "default")))
#endif

namespace lumerand::dsp
{
// Double-precision lanes for the control-rate figures. A 512-bit D8 only pays in code built for
// the 512-bit set; elsewhere the compiler lowers it, and comparisons on it go one lane at a time,
// so tests are written on 256-bit halves.
typedef double D4 __attribute__ ((vector_size (32)));
typedef double D8 __attribute__ ((vector_size (64)));

// Always inlined, so the vectors never cross a call and the ABI question the compiler warns about
// never arises.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

[[gnu::always_inline]] inline D8 load8 (const double* p) noexcept
{
    D8 v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store8 (double* p, const D8& v) noexcept { std::memcpy (p, &v, sizeof v); }
#pragma GCC diagnostic pop
} // namespace lumerand::dsp
