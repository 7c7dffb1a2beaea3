#pragma once
// Hot loops are built twice, for 256-bit vectors and for the baseline, and the loader picks one
// for the processor at hand. Sanitizer builds get only the baseline: the loader's choice runs
// before the sanitizer's runtime is up, which crashes the thread sanitizer at start-up.

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define LUMERAND_WIDE_VECTORS
#else
 #define LUMERAND_WIDE_VECTORS __attribute__ ((target_clones ("avx2", "default")))
#endif
