/*
 * Samples the sRGB curves into lookup tables once, so later conversions are array reads. The
 * 16-bit table is derived from the float one, so asking for it first builds both.
 */
#include "ui/stage/SrgbTables.h"

#include <algorithm>
#include <cmath>

namespace lumerand::ui::raster
{
namespace
{
// The decoding and encoding curves of the sRGB standard (IEC 61966-2-1).
constexpr double kDecodeKnee = 0.04045;
constexpr double kEncodeKnee = 0.0031308;
constexpr double kLinearSlope = 12.92;
constexpr double kOffset = 0.055;
constexpr double kGamma = 2.4;
constexpr int kLinearSteps = 65536;

double decode (double v) { return v <= kDecodeKnee ? v / kLinearSlope : std::pow ((v + kOffset) / (1.0 + kOffset), kGamma); }

double encode (double v) { return v <= kEncodeKnee ? kLinearSlope * v : (1.0 + kOffset) * std::pow (v, 1.0 / kGamma) - kOffset; }
} // namespace

SrgbTables::SrgbTables()
    : toSrgb ((size_t) kLinearSteps)
{
    for (int c = 0; c < 256; ++c)
        toLinear[(size_t) c] = (float) decode (c / 255.0);
    // Dividing by 65535 makes the last of the 65536 entries exactly full light, which encodes to
    // 255.
    for (int i = 0; i < kLinearSteps; ++i)
        toSrgb[(size_t) i] = (std::uint8_t) std::clamp (std::lround (255.0 * encode (i / 65535.0)), 0L, 255L);
}

const SrgbTables& srgb()
{
    // A function-local static is initialised once; other threads calling meanwhile wait for it.
    static const SrgbTables tables;
    return tables;
}

const Dec16& dec16()
{
    static const Dec16 table = []
    {
        Dec16 t {};
        const auto& linear = srgb().toLinear;
        // Code 255 gives 65535, the last index of toSrgb, so these values can index that table
        // directly.
        for (size_t c = 0; c < t.size(); ++c)
            t[c] = (int) std::lroundf (linear[c] * 65535.0f);
        return t;
    }();
    return table;
}
} // namespace lumerand::ui::raster
