/*
 * Turns a pointer position into a hit by trying the most exact evidence first: rendered body
 * masks, then light pools on the floor plane, then upright lines. The renderer supplies the masks,
 * their order and the camera frame, and its masks share their index with the caller's targets, so
 * both must list the sources in the same order. The remaining functions are independent arithmetic
 * for placing and dragging sources and keep no state.
 */
#include "ui/stage/StagePointer.h"

#include "dsp/Cues.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumerand::ui::pointer
{
namespace
{
/** Coverage of a mask at a device pixel; 0 outside it. */
int coverageAt (const StageRenderer::Mask& mask, int x, int y) noexcept
{
    const auto& b = mask.bounds;
    if (b.isEmpty() || ! b.contains (x, y))
        return 0;
    // Rows are packed at the width of the bounds: with bounds at (100, 50) and width 20, pixel
    // (103, 52) gives 2 * 20 + 3 = 43.
    const size_t i = (size_t) (y - b.getY()) * (size_t) b.getWidth() + (size_t) (x - b.getX());
    return i < mask.alpha.size() ? mask.alpha[i] : 0;
}

int bodyAt (const StageRenderer& r, size_t count, int x, int y) noexcept
{
    // Walked from the end, so where bodies overlap the one later in the order wins.
    for (auto k = r.order.rbegin(); k != r.order.rend(); ++k)
    {
        const int i = *k;
        // The order may name a source that has no mask or no target; skipping it keeps the
        // returned index valid for the caller's targets.
        if (i < 0 || (size_t) i >= r.masks.size() || (size_t) i >= count)
            continue;
        if (coverageAt (r.masks[(size_t) i], x, y) > kMaskHit)
            return i;
    }
    return kNothing;
}

int poolAt (const std::vector<Target>& targets, const dsp::V3& hit) noexcept
{
    int best = kNothing;
    double nearest = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < targets.size(); ++i)
    {
        const double d = std::hypot (targets[i].position.x - hit.x, targets[i].position.y - hit.y);
        // Overlapping pools go to the nearer centre, not the larger radius; an exact tie keeps the
        // lower index, and a radius of 0 is never hit.
        if (d < targets[i].poolRadius && d < nearest)
        {
            nearest = d;
            best = (int) i;
        }
    }
    return best;
}

std::optional<juce::Point<float>> viewPoint (const StageRenderer& r, const dsp::V3& world)
{
    const auto device = r.frame.project (world);
    if (! device)
        return std::nullopt;
    return (*device / (double) r.displayScale).toFloat();
}

int lineAt (const StageRenderer& r, const std::vector<Target>& targets, juce::Point<float> p, double surfaceZ,
            double footDrop)
{
    int best = kNothing;
    // Starting at the reach makes one comparison test both limits; a line exactly 10 units away is
    // missed.
    float nearest = kLineReach;
    for (size_t i = 0; i < targets.size(); ++i)
    {
        const auto& at = targets[i].position;
        const double top = footDrop > 0.0 ? surfaceZ + footDrop : at.z;
        const auto a = viewPoint (r, { at.x, at.y, surfaceZ }), b = viewPoint (r, { at.x, at.y, top });
        if (! a || ! b)
            continue;
        const float d = distanceToSegment (p, *a, *b);
        if (d < nearest)
        {
            nearest = d;
            best = (int) i;
        }
    }
    return best;
}
} // namespace

int pick (const StageRenderer& renderer, const std::vector<Target>& targets, juce::Point<float> p, double surfaceZ,
          double footDrop)
{
    if (! renderer.image.isValid())
        return kNothing;
    const int x = (int) (p.x * renderer.displayScale), y = (int) (p.y * renderer.displayScale);
    if (coverageAt (renderer.listenerMask, x, y) > kMaskHit)
        return kListener;
    if (const int body = bodyAt (renderer, targets.size(), x, y); body != kNothing)
        return body;

    // Without a floor point the search ends here, so upright lines are not tried either.
    const auto floor = onPlane (renderer, p, surfaceZ);
    if (! floor || targets.empty())
        return kNothing;
    if (const int pool = poolAt (targets, *floor); pool != kNothing)
        return pool;
    return lineAt (renderer, targets, p, surfaceZ, footDrop);
}

std::optional<dsp::V3> onPlane (const StageRenderer& renderer, juce::Point<float> p, double h)
{
    if (! renderer.image.isValid())
        return std::nullopt;
    return renderer.frame.onPlane (p.toDouble(), h);
}

StagePoint stagePosition (const dsp::V3& world, const dsp::rooms::Model& room) noexcept
{
    constexpr double e = dsp::kDepthExponent; // stagePosition inverts depthFor
    const double x = (world.x - room.stageCentreX) / room.stageHalfWidth;
    const double front = std::pow (room.stageNearY - room.seatNearY, e);
    const double back = std::pow (room.stageFarY - room.seatNearY, e);
    // The floor of 1e-9 keeps the base positive, since a negative base with a fractional exponent
    // gives NaN, which the clamp below would let through. World y at stageNearY maps to 0 and at
    // stageFarY to 1.
    const double z = (std::pow (std::max (world.y - room.seatNearY, 1e-9), e) - front) / (back - front);
    return { std::clamp ((float) x, -1.0f, 1.0f), std::clamp ((float) z, 0.0f, 1.0f) };
}

StagePoint groupLimit (StagePoint d, const std::vector<StagePoint>& positions) noexcept
{
    // With all positions on the stage, every interval contains 0, so a later clamp only pulls d
    // toward 0 and cannot undo an earlier one. For x of 0.5 and -0.75, an offset of 1 becomes 0.5
    // and stays there.
    for (const auto& [x, z] : positions)
    {
        d[0] = std::clamp (d[0], -1.0f - x, 1.0f - x);
        d[1] = std::clamp (d[1], -z, 1.0f - z);
    }
    return d;
}

int roundHalfEven (double v) noexcept
{
    // Relies on the default rounding mode: 2.5 gives 2, still short of a drag, while 3.5 gives 4.
    return (int) std::nearbyint (v);
}

float distanceToSegment (juce::Point<float> p, juce::Point<float> a, juce::Point<float> b) noexcept
{
    const auto ab = b - a;
    const float length2 = ab.x * ab.x + ab.y * ab.y;
    // A segment of no length would divide by zero below.
    if (length2 <= 0.0f)
        return p.getDistanceFrom (a);
    // Position of the foot along a-b, 0 at a and 1 at b. For a (0, 0), b (10, 0) and p (13, 4) it
    // is 1.3, so the distance is taken to b: 5.
    const float t = ((p - a).x * ab.x + (p - a).y * ab.y) / length2;
    if (t <= 0.0f)
        return p.getDistanceFrom (a);
    if (t >= 1.0f)
        return p.getDistanceFrom (b);
    return p.getDistanceFrom (a + ab * t);
}
} // namespace lumerand::ui::pointer
