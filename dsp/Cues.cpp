// The depth law (see Cues.h).

#include "dsp/Cues.h"

#include <algorithm>
#include <cmath>

namespace lumerand::dsp
{
double depthFor (const rooms::Model& m, double z) noexcept
{
    // The negated test also sends NaN to the stage front, not just zero and negative depths.
    // Depths above 1 stop at the far line.
    if (! (z > 0.0))
        return m.stageNearY;
    const double y0 = m.seatNearY;
    const double a = std::pow (m.stageNearY - y0, kDepthExponent);
    const double b = std::pow (m.stageFarY - y0, kDepthExponent);
    return y0 + std::pow (a + (b - a) * std::min (z, 1.0), 1.0 / kDepthExponent);
}
} // namespace lumerand::dsp
