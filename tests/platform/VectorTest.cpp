/*
 * Checks vectorAdd and vectorClear on blocks of many lengths, with guard values around them so
 * that a write outside the block shows. Sums go to a separate output, then in place over either
 * input; then the output is cleared and the guards are read. The steps share their buffers, so
 * order matters: the second in-place sum reads what the first left in y.
 */
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lumerand::platform;

namespace
{
constexpr float kGuard = 123.0f;
constexpr size_t kPad = 8;

// Both inputs are multiples of 1/8, small enough that float holds them and their sums without
// rounding, so results are compared for equality: a (13) + b (13) is 0.25 + 0.75 = 1.
float a (size_t i) { return 0.25f * static_cast<float> (i) - 3.0f; }
float b (size_t i) { return 1.5f - 0.125f * static_cast<float> (i % 7); }
} // namespace

// Sizes across the vector widths and their tails, at aligned and unaligned starts.
TEST (Vector, ClearAndAddTouchExactlyTheBlock)
{
    for (size_t n : { 0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 64, 67, 256, 1031 })
    {
        for (size_t offset : { 0, 1, 3 })
        {
            std::vector<float> x (n + 2 * kPad, kGuard), y (n + 2 * kPad, kGuard), out (n + 2 * kPad, kGuard);
            for (size_t i = 0; i < n; ++i)
            {
                x[kPad + i] = a (i);
                y[kPad + i] = b (i);
            }
            // The offset moves only the output: with 3, dst starts at index 5, leaving 5 guards
            // before the block and 11 after.
            float* dst = out.data() + kPad - offset;
            const float* px = x.data() + kPad;
            const float* py = y.data() + kPad;

            // Separate output.
            vectorAdd (px, py, dst, n);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ (dst[i], a (i) + b (i)) << "n " << n << " i " << i;

            // In place over either input: y = a + b, then x = a + y.
            vectorAdd (px, y.data() + kPad, y.data() + kPad, n);
            vectorAdd (x.data() + kPad, py, x.data() + kPad, n);
            for (size_t i = 0; i < n; ++i)
            {
                ASSERT_EQ (y[kPad + i], a (i) + b (i)) << "n " << n << " i " << i;
                ASSERT_EQ (x[kPad + i], a (i) + (a (i) + b (i))) << "n " << n << " i " << i;
            }

            vectorClear (dst, n);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ (dst[i], 0.0f) << "n " << n << " i " << i;

            for (auto* v : { &x, &y })
                for (size_t i = 0; i < kPad; ++i)
                {
                    ASSERT_EQ ((*v)[i], kGuard);
                    ASSERT_EQ ((*v)[kPad + n + i], kGuard);
                }
            for (size_t i = 0; i < kPad - offset; ++i)
                ASSERT_EQ (out[i], kGuard) << "n " << n;
            for (size_t i = kPad - offset + n; i < out.size(); ++i)
                ASSERT_EQ (out[i], kGuard) << "n " << n;
        }
    }
}
