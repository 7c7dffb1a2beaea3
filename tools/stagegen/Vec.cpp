#include "tools/stagegen/Vec.h"

#include <array>

namespace lumerand::stagegen
{
namespace
{
/** Steps of the table; fine enough that neighbouring codes are never skipped. */
constexpr int kSteps = 1 << 14;

std::array<uint8_t, kSteps + 1> makeTable()
{
    std::array<uint8_t, kSteps + 1> t {};
    for (int i = 0; i <= kSteps; ++i)
    {
        const double c = (double) i / kSteps;
        const double s = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow (c, 1.0 / 2.4) - 0.055;
        t[(size_t) i] = (uint8_t) std::lround (s * 255.0);
    }
    return t;
}
} // namespace

int toSrgbCode (float linear)
{
    static const auto table = makeTable();
    const float c = std::clamp (linear, 0.0f, 1.0f);
    return table[(size_t) std::lround (c * kSteps)];
}
} // namespace lumerand::stagegen
