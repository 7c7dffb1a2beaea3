/*
 * Checks the transforms that place sprite and pool pictures in a camera's frame. Each test builds
 * a frame and a sprite, asks for a placement, then pushes known picture points through the
 * resulting transform and compares them with the frame's own projection of the matching world
 * points. Further tests cover the fallback to a uniform scale, placements that must be refused,
 * and depths that must not matter in the plan view.
 */
#include "tests/stageview/Cameras.h"
#include "ui/stage/SpritePlacement.h"

#include <gtest/gtest.h>

#include <cmath>

using lumerand::dsp::V3;
using lumerand::ui::Sprite;
using lumerand::ui::raster::Frame;
using lumerand::ui::raster::placePool;
using lumerand::ui::raster::placeSprite;

namespace
{
using Point = juce::Point<double>;

/** Positions are a few thousand device pixels; the map is kept in single precision. */
constexpr double kPixelTolerance = 2e-3;

Frame stageFrame() { return Frame::fromCamera (lumerand::test::stageCamera(), 2560, 1600, 1440, 900, 2.0f); }
Frame planFrame() { return Frame::fromCamera (lumerand::test::planCamera(), 2560, 1600, 1440, 900, 2.0f); }

// The top anchor sits 4 pixels right of the foot anchor and 110 rows above it, so an upright fit
// has to slant the picture as well as scale it. Tests change single fields of the copy they get.
Sprite body()
{
    Sprite s;
    s.image = juce::Image (juce::Image::ARGB, 64, 128, true, juce::SoftwareImageType());
    s.anchor = { 30.0f, 120.0f };
    s.pixelsPerMetre = 80.0f;
    s.hasTopWorldZ = true;
    s.anchorTop = { 34.0f, 10.0f };
    s.topWorldZ = 1.4f;
    return s;
}

// Goes through float because transformPoint overwrites its arguments in the transform's own
// precision.
Point mapped (const juce::AffineTransform& t, Point p)
{
    float x = (float) p.x, y = (float) p.y;
    t.transformPoint (x, y);
    return { x, y };
}

void expectNear (Point a, Point b)
{
    EXPECT_NEAR (a.x, b.x, kPixelTolerance);
    EXPECT_NEAR (a.y, b.y, kPixelTolerance);
}

bool finite (const juce::AffineTransform& t)
{
    for (float v : { t.mat00, t.mat01, t.mat02, t.mat10, t.mat11, t.mat12 })
        if (! std::isfinite (v))
            return false;
    return true;
}

// Three point pairs that are not in line fix an affine map completely: the foot, a point one metre
// to its right, and the top. The sprite's own topWorldZ is 1.4 while 1.9 is passed, so a placement
// that used the sprite's value would miss the projected top.
TEST (SpritePlacement, UprightSpriteHitsBaseScaleAndTop)
{
    const auto f = stageFrame();
    const auto s = body();
    const V3 p { 0.8, 7.0, 0.3 };
    juce::AffineTransform t;
    ASSERT_TRUE (placeSprite (s, f, p, 1.9, true, t));

    const auto base = *f.project (p);
    const auto top = *f.project ({ p.x, p.y, 1.9 });
    const double scale = f.devicePixelsPerMetre (f.toCamera (p));
    const Point anchor { s.anchor.x, s.anchor.y };
    expectNear (mapped (t, anchor), base);
    expectNear (mapped (t, anchor + Point (s.pixelsPerMetre, 0.0)), base + Point (scale, 0.0));
    expectNear (mapped (t, { s.anchorTop.x, s.anchorTop.y }), top);
}

// In these cases the top anchor must not shape the result: the picture is scaled equally on both
// axes, without shear, and pinned at its foot.
TEST (SpritePlacement, UniformScaleKeepsProportions)
{
    struct Case
    {
        const char* name;
        Frame frame;
        bool upright;
        bool hasTop;
        V3 p;
    };
    const Case cases[] = {
        { "plan view passes upright false", planFrame(), false, true, { -1.0, 9.0, 0.0 } },
        { "no top point", stageFrame(), true, false, { 0.8, 7.0, 0.3 } },
        // Right below and behind the eye the foot is in view but the top (z 1.9) lies behind it.
        { "top point nearer than the clip start", stageFrame(), true, true, { 1.5, -3.0, -2.0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto s = body();
        s.hasTopWorldZ = c.hasTop;
        juce::AffineTransform t;
        ASSERT_TRUE (placeSprite (s, c.frame, c.p, 1.9, c.upright, t));
        // Device pixels per metre at the foot over picture pixels per metre: 160 against the
        // body's 80 would give 2. The tolerances below are relative because this factor differs
        // with camera and depth.
        const double k = c.frame.devicePixelsPerMetre (c.frame.toCamera (c.p)) / s.pixelsPerMetre;
        EXPECT_NEAR (t.mat00, k, 1e-5 * k);
        EXPECT_NEAR (t.mat11, k, 1e-5 * k);
        EXPECT_EQ (t.mat01, 0.0f);
        EXPECT_EQ (t.mat10, 0.0f);
        expectNear (mapped (t, { s.anchor.x, s.anchor.y }), *c.frame.project (c.p));
    }
}

TEST (SpritePlacement, PoolLiesOnTheFloorAtItsRadius)
{
    Sprite pool;
    pool.image = juce::Image (juce::Image::ARGB, 256, 256, true, juce::SoftwareImageType());
    pool.anchor = { 128.0f, 128.0f };
    pool.pixelsPerMetre = 200.0f;
    pool.poolRadiusM = 0.5f;
    for (const auto& f : { stageFrame(), planFrame() })
    {
        const V3 p { -0.5, 6.0, 0.0 };
        juce::AffineTransform t;
        ASSERT_TRUE (placePool (pool, f, p, 1.2, t));
        const Point a { 128.0, 128.0 };
        // The pool's radius in picture pixels, 0.5 m times 200 pixels per metre. These 100 pixels
        // must cover the requested 1.2 m on the floor.
        const double r = 100.0;
        expectNear (mapped (t, a), *f.project (p));
        expectNear (mapped (t, a + Point (r, 0.0)), *f.project ({ p.x + 1.2, p.y, p.z }));
        // Picture rows count downwards, so the point 100 rows above the centre belongs to the
        // floor point at larger world y.
        expectNear (mapped (t, a + Point (0.0, -r)), *f.project ({ p.x, p.y + 1.2, p.z }));
    }
}

// A caller may keep its earlier transform when a placement is refused, so the result must stay
// exactly as it was, not merely finite.
TEST (SpritePlacement, PlacementsThatCannotBeMadeFailWithoutTouchingTheResult)
{
    const auto sentinel = juce::AffineTransform::translation (7.0f, 9.0f);
    struct Case
    {
        const char* name;
        bool (*place) (juce::AffineTransform&);
    };
    const Case cases[] = {
        { "sprite behind the camera",
          [] (juce::AffineTransform& t) { return placeSprite (body(), stageFrame(), { 1.5, -6.0, 3.0 }, 1.9, true, t); } },
        { "anchorTop level with the anchor",
          [] (juce::AffineTransform& t)
          {
              auto s = body();
              // With no rows between foot and top, no finite vertical scale could stretch the
              // picture to the wanted height.
              s.anchorTop.y = s.anchor.y;
              return placeSprite (s, stageFrame(), { 0.8, 7.0, 0.3 }, 1.9, true, t);
          } },
        { "upright sprite without a scale",
          [] (juce::AffineTransform& t)
          {
              auto s = body();
              // The scale is a divisor for upright and flat sprites alike, so zero is tried on
              // both paths.
              s.pixelsPerMetre = 0.0f;
              return placeSprite (s, stageFrame(), { 0.8, 7.0, 0.3 }, 1.9, true, t);
          } },
        { "flat sprite without a scale",
          [] (juce::AffineTransform& t)
          {
              auto s = body();
              s.pixelsPerMetre = 0.0f;
              return placeSprite (s, planFrame(), { 0.8, 7.0, 0.3 }, 1.9, false, t);
          } },
        { "pool with a radius of 0",
          [] (juce::AffineTransform& t)
          {
              auto s = body();
              // A zero radius spans no picture pixels, which leaves nothing to stretch to the
              // requested metre.
              s.poolRadiusM = 0.0f;
              return placePool (s, stageFrame(), { 0.0, 6.0, 0.0 }, 1.0, t);
          } },
        { "pool reaching behind the camera",
          [] (juce::AffineTransform& t) { return placePool (body(), stageFrame(), { 1.5, -2.5, 0.0 }, 1.0, t); } },
        { "frame never set up",
          [] (juce::AffineTransform& t) { return placeSprite (body(), Frame {}, { 0.0, 0.0, -5.0 }, 1.0, false, t); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Starts again from the sentinel for each case, so a change made by one cannot show up in
        // the next.
        auto t = sentinel;
        EXPECT_FALSE (c.place (t));
        EXPECT_EQ (t, sentinel);
        EXPECT_TRUE (finite (t));
    }
}

// Heights 100 m above and below zero must both be accepted, flat and upright, where a perspective
// view would refuse a point behind the eye.
TEST (SpritePlacement, OrthographicPlacementNeverFailsForDepth)
{
    const auto f = planFrame();
    juce::AffineTransform t;
    EXPECT_TRUE (placeSprite (body(), f, { 0.0, 8.0, 100.0 }, 101.0, false, t));
    EXPECT_TRUE (placeSprite (body(), f, { 0.0, 8.0, -100.0 }, -99.0, true, t));
    EXPECT_TRUE (finite (t));
}
} // namespace
