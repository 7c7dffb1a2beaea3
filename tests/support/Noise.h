#pragma once
// Reproducible white noise for engine tests: the same seed gives the same samples on every
// machine and build.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumerand::test
{
/** n samples, uniform in [-scale, scale), from a linear congruential generator seeded by seed. */
inline std::vector<float> noise (size_t n, uint32_t seed, float scale = 0.5f)
{
    std::vector<float> v (n);
    uint32_t s = seed * 2654435761u + 1u;
    for (float& x : v)
    {
        s = s * 1664525u + 1013904223u;
        x = (float) ((double) (s >> 8) / 8388608.0 - 1.0) * scale;
    }
    return v;
}
} // namespace lumerand::test
