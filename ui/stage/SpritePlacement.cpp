/*
 * Fits sprites into the projected room by matching three points of the picture with three device
 * points and solving for the affine map between them. An upright sprite uses its anchor, a
 * horizontal step and its top; a pool uses its centre and two points on its rim. Perspective is
 * thus met exactly at those points and only approximated between them. Sprites without a usable
 * top take a plain uniform scale instead.
 */
#include "ui/stage/SpritePlacement.h"

#include <cmath>
#include <optional>

namespace lumerand::ui::raster
{
namespace
{
using Point = juce::Point<double>;

/** Source triangles thinner than this (in squared sprite pixels) have no usable inverse. */
constexpr double kMinSourceArea = 1e-9;

/** The affine map taking s0, s1, s2 to d0, d1, d2; nothing when the source points are collinear
    or the result is not finite. */
std::optional<juce::AffineTransform> throughThreePoints (Point s0, Point s1, Point s2, Point d0, Point d1, Point d2)
{
    // Measuring from s0 and d0 removes the translation, leaving a 2 by 2 system; the translation
    // is recovered afterwards so that s0 lands on d0.
    const Point a = s1 - s0, b = s2 - s0;
    const double det = a.x * b.y - b.x * a.y;
    if (! std::isfinite (det) || std::abs (det) < kMinSourceArea)
        return std::nullopt;
    const Point p = d1 - d0, q = d2 - d0;
    // M [a b] = [p q], so M = [p q] [a b]^-1.
    const double m00 = (p.x * b.y - q.x * a.y) / det, m01 = (q.x * a.x - p.x * b.x) / det;
    const double m10 = (p.y * b.y - q.y * a.y) / det, m11 = (q.y * a.x - p.y * b.x) / det;
    const double tx = d0.x - (m00 * s0.x + m01 * s0.y), ty = d0.y - (m10 * s0.x + m11 * s0.y);
    // Checked in double precision, before the narrowing to float.
    for (double v : { m00, m01, m10, m11, tx, ty })
        if (! std::isfinite (v))
            return std::nullopt;
    return juce::AffineTransform ((float) m00, (float) m01, (float) tx, (float) m10, (float) m11, (float) ty);
}

Point pointOf (juce::Point<float> p) { return { (double) p.x, (double) p.y }; }
} // namespace

bool placeSprite (const Sprite& sprite, const Frame& frame, const dsp::V3& p, double topZ, bool upright,
                  juce::AffineTransform& out)
{
    const auto c = frame.toCamera (p);
    if (! frame.projects (c))
        return false;
    const auto base = frame.project (p);
    if (! base)
        return false;
    const double scale = frame.devicePixelsPerMetre (c);
    const Point anchor = pointOf (sprite.anchor);

    // When the top does not project, control falls through to the uniform scale below. A top that
    // projects but gives no map ends the call instead.
    if (upright && sprite.hasTopWorldZ)
        if (const auto top = frame.project ({ p.x, p.y, topZ }))
        {
            // The second pair fixes the width: one metre to the right in the sprite becomes one
            // metre at the base's depth. At 200 sprite pixels and 100 device pixels per metre the
            // sprite is drawn half as wide. A pixelsPerMetre of zero makes the points coincide, so
            // no map results.
            const auto map = throughThreePoints (anchor, anchor + Point (sprite.pixelsPerMetre, 0.0),
                                                 pointOf (sprite.anchorTop), *base, *base + Point (scale, 0.0), *top);
            if (! map)
                return false;
            out = *map;
            return true;
        }

    if (! (sprite.pixelsPerMetre > 0.0f) || ! std::isfinite (sprite.pixelsPerMetre))
        return false;
    const double k = scale / sprite.pixelsPerMetre;
    // Solves k * anchor + t = base, so the anchor stays on the projected point whatever the scale.
    const double tx = base->x - k * anchor.x, ty = base->y - k * anchor.y;
    if (! std::isfinite (k) || ! std::isfinite (tx) || ! std::isfinite (ty))
        return false;
    out = juce::AffineTransform ((float) k, 0.0f, (float) tx, 0.0f, (float) k, (float) ty);
    return true;
}

bool placePool (const Sprite& sprite, const Frame& frame, const dsp::V3& p, double radius, juce::AffineTransform& out)
{
    const auto d0 = frame.project (p);
    const auto d1 = frame.project ({ p.x + radius, p.y, p.z });
    const auto d2 = frame.project ({ p.x, p.y + radius, p.z });
    if (! d0 || ! d1 || ! d2)
        return false;
    const double r = (double) sprite.poolRadiusM * (double) sprite.pixelsPerMetre;
    const Point anchor = pointOf (sprite.anchor);
    // Picture y runs downwards, so the room's +y direction is up in the sprite, hence -r. A radius
    // of zero collapses the points and is refused.
    const auto map = throughThreePoints (anchor, anchor + Point (r, 0.0), anchor + Point (0.0, -r), *d0, *d1, *d2);
    if (! map)
        return false;
    out = *map;
    return true;
}
} // namespace lumerand::ui::raster
