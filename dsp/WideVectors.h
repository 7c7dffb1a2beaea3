#pragma once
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
