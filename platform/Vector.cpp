#include "platform/Platform.h"

namespace lumerand::platform
{
// Plain loops: the compiler vectorises both (with a run-time overlap check for vectorAdd, whose
// output may alias an input).
void vectorClear (float* dst, size_t n) noexcept
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = 0.0f;
}

void vectorAdd (const float* a, const float* b, float* dst, size_t n) noexcept
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = a[i] + b[i];
}
} // namespace lumerand::platform
