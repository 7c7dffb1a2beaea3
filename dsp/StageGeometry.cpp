// Placing the source and the listener (see StageGeometry.h).

#include "dsp/StageGeometry.h"
#include "dsp/Constants.h"
#include "dsp/Cues.h"

#include <algorithm>
#include <cmath>

namespace lumerand::dsp
{
namespace
{
// Height is dropped, so the result lies in the horizontal plane; a zero-length input returns V3 {}
// instead of dividing by zero.
V3 normalisedHorizontal (double x, double y) noexcept
{
    const double len = std::sqrt (x * x + y * y);
    return len > 0.0 ? V3 { x / len, y / len, 0.0 } : V3 {};
}
} // namespace

void StageGeometry::lateralLimits (const rooms::Model& m, double depth, double& lower, double& upper) noexcept
{
    // Where the floor polygon crosses this depth bounds the channels, kept clear of the walls.
    double lo = 0.0, hi = 0.0;
    bool any = false;
    // The modulo closes the polygon. A vertex at exactly this depth is met by both its edges,
    // which min and max absorb.
    for (int i = 0; i < m.vertexCount; ++i)
    {
        const V3& p = m.vertices[i];
        const V3& q = m.vertices[(i + 1) % m.vertexCount];
        if (depth < std::min (p.y, q.y) || depth > std::max (p.y, q.y))
            continue;
        const double dy = q.y - p.y;
        double xs[2];
        int count = 0;
        if (std::fabs (dy) < 1e-12)
        {
            xs[count++] = p.x;
            xs[count++] = q.x;
        }
        else
            xs[count++] = p.x + (q.x - p.x) * (depth - p.y) / dy;
        for (int k = 0; k < count; ++k)
        {
            // The first crossing replaces the initial zeros: in a room from x = 2 to 8 they would
            // otherwise pull lo down to 0.
            lo = any ? std::min (lo, xs[k]) : xs[k];
            hi = any ? std::max (hi, xs[k]) : xs[k];
            any = true;
        }
    }
    lower = upper = 0.0;
    if (any)
    {
        lower = lo + kWallMargin;
        upper = hi - kWallMargin;
        // A floor from x = 0 to 0.4 gives 0.3 and 0.1, so both limits become 0.2; std::clamp in
        // place needs lower <= upper.
        if (upper < lower)
            lower = upper = 0.5 * (lower + upper);
    }
}

void StageGeometry::place (const rooms::Model& m, int inputChannels, double x, double z, double width, double seat,
                           StageGeometry& g) noexcept
{
    const double ly = m.seatNearY + (m.seatFarY - m.seatNearY) * seat;
    g.listener = { m.stageCentreX, ly, m.micHeight };

    const double depth = depthFor (m, z);
    const double hw = m.stageHalfWidth;
    g.source = { m.stageCentreX + x * hw, depth, m.sourceHeight };

    const double dz = m.sourceHeight - m.micHeight;
    g.distance = std::sqrt ((x * hw) * (x * hw) + (depth - ly) * (depth - ly) + dz * dz);
    g.referenceDistance = std::sqrt ((m.stageNearY - ly) * (m.stageNearY - ly) + dz * dz);
    g.azimuthDeg = std::atan2 (x * hw, depth - ly) * 180.0 / kPi;
    // The stage's half-angle at its near edge, where pan reaches ±1. With hw = 4 and the edge 4 m
    // away it is 45°, so a channel 2 m off-centre at that depth (26.6°) pans to about 0.59.
    const double phi = std::atan2 (hw, m.stageNearY - ly);

    double lower, upper;
    lateralLimits (m, depth, lower, upper);

    const int n = std::clamp (inputChannels, 0, 2);
    for (int c = 0; c < n; ++c)
    {
        double o = x * hw;
        if (n == 2)
            o = (c == 0 ? x - width : x + width) * hw;
        double pan = 0.0;
        // Taken from the offset before the wall clamp, so a channel held off a wall keeps its pan.
        if (o != 0.0)
            pan = std::clamp ((o > 0.0 ? 1.0 : -1.0) * std::atan2 (std::fabs (o), depth - ly) / phi, -1.0, 1.0);
        g.pans[c] = pan;
        g.channels[c] = { std::clamp (m.stageCentreX + o, lower, upper), depth, m.sourceHeight };
    }
}

Facing StageGeometry::facingFor (const StageGeometry& g, double x, double aim) noexcept
{
    const V3 u = normalisedHorizontal (g.listener.x - g.source.x, g.listener.y - g.source.y);
    // Picks the turn that sends the primary axis to the source's side: with x >= 0, u = (0, -1)
    // and aim = 0.5, s is 1 and the axis becomes (1, 0).
    const double s = (x >= 0.0) == (u.y <= 0.0) ? 1.0 : -1.0;
    const double A = kPi * aim;
    const double ca = std::cos (A), sa = std::sin (A);
    return { normalisedHorizontal (u.x * ca - s * u.y * sa, u.y * ca + s * u.x * sa),
             normalisedHorizontal (u.x * ca + s * u.y * sa, u.y * ca - s * u.x * sa) };
}
} // namespace lumerand::dsp
