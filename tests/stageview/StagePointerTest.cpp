// Picking on the fixture room's picture, and the drag's geometry: the stage position of a world
// point, the group limit and the drag threshold.

#include "dsp/DepthEngine.h"
#include "tests/stageview/RendererFixture.h"
#include "ui/stage/StagePointer.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace lumerand;
using namespace lumerand::ui::pointer;
using ui::StageViewKind;

namespace
{
// Keeps one view's renderer and its hit targets together so the tests can ask what a view point
// picks. The constructor runs the first update, because the frame and the masks it produces are
// read straight afterwards.
struct Picked
{
    Picked (StageViewKind kind, float scale)
    {
        renderer = test::fixtureRenderer (assets, kind, 192, 120, scale, test::fixtureSources (4));
        renderer->update (std::vector<float> (4, 1.0f));
        // Targets are pushed in source order, so the index that pick() returns is the source's
        // index. The second value is the pool's radius, half of 1.1 plus the width: a width of 0.5
        // gives 0.8.
        for (const auto& s : renderer->sources)
            targets.push_back ({ s.position, 0.5 * (1.1 + 1.0 * s.width) });
    }

    // Projects to frame pixels, then divides by the display scale to get view units. The
    // projection is dereferenced directly, so the world point has to be one that projects.
    juce::Point<float> viewOf (const dsp::V3& world) const
    {
        return (*renderer->frame.project (world) / (double) renderer->displayScale).toFloat();
    }

    /** A view point where no body covers more than the hit threshold. */
    bool clear (juce::Point<float> p) const
    {
        // Truncation turns view units back into whole pixels. The alpha array covers the mask's
        // bounds only, row by row, so the bounds are tested before indexing. With bounds starting
        // at (10, 20) and 30 wide, pixel (12, 21) is entry 1 * 30 + 2 = 32.
        const int x = (int) (p.x * renderer->displayScale), y = (int) (p.y * renderer->displayScale);
        auto covered = [&] (const ui::StageRenderer::Mask& m) {
            return m.bounds.contains (x, y)
                && m.alpha[(size_t) ((y - m.bounds.getY()) * m.bounds.getWidth() + x - m.bounds.getX())] > kMaskHit;
        };
        if (covered (renderer->listenerMask))
            return false;
        for (const auto& m : renderer->masks)
            if (covered (m))
                return false;
        return true;
    }

    int at (juce::Point<float> p) const
    {
        return pick (*renderer, targets, p, assets->surfaceZ, assets->view (renderer->kind).footDrop);
    }

    std::shared_ptr<const ui::StageAssets> assets = test::fixtureRoom();
    std::unique_ptr<ui::StageRenderer> renderer;
    std::vector<Target> targets;
};

/** A view point where mask i is solid and no other body reaches the hit threshold. */
juce::Point<float> onlyBody (const Picked& p, size_t i)
{
    const auto& r = *p.renderer;
    const auto& m = r.masks[i];
    std::vector<const ui::StageRenderer::Mask*> others { &r.listenerMask };
    for (size_t j = 0; j < r.masks.size(); ++j)
        if (j != i)
            others.push_back (&r.masks[j]);
    for (int y = m.bounds.getY(); y < m.bounds.getBottom(); ++y)
        for (int x = m.bounds.getX(); x < m.bounds.getRight(); ++x)
        {
            if (m.alpha[(size_t) ((y - m.bounds.getY()) * m.bounds.getWidth() + x - m.bounds.getX())] <= 200)
                continue;
            const bool alone = std::none_of (others.begin(), others.end(), [&] (const ui::StageRenderer::Mask* o) {
                return o->bounds.contains (x, y)
                    && o->alpha[(size_t) ((y - o->bounds.getY()) * o->bounds.getWidth() + x - o->bounds.getX())] > kMaskHit;
            });
            // Returns the pixel's centre, so truncating after scaling finds the same pixel again:
            // column 41 at scale 2 gives 20.75, which scales back to 41.5 and truncates to 41.
            if (alone)
                return { ((float) x + 0.5f) / r.displayScale, ((float) y + 0.5f) / r.displayScale };
        }
    // FAIL() returns from a void function and cannot be used here; ADD_FAILURE() records the
    // failure and lets the search return the origin.
    ADD_FAILURE() << "no free pixel on body " << i;
    return {};
}

TEST (StagePointer, BodiesThenPoolsThenUprightLines)
{
    for (float scale : { 1.0f, 2.0f })
    {
        Picked p (StageViewKind::stage, scale);
        SCOPED_TRACE (scale);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ (p.at (onlyBody (p, i)), (int) i) << i;
        const auto& l = p.renderer->listenerMask.bounds;
        EXPECT_EQ (p.at (juce::Point<float> ((float) l.getCentreX(), (float) l.getY() + 0.7f * (float) l.getHeight()) / scale),
                   kListener);

        // The floor inside a pool, clear of every body, finds the pool's source.
        const auto& s = p.renderer->sources[1].position;
        // The offset is about 0.41 long, less than the 0.55 radius a pool has even at zero width,
        // so the point lies inside.
        const auto inPool = p.viewOf ({ s.x + 0.4, s.y - 0.1, p.assets->surfaceZ });
        // Without this check a body covering the point could give the answer, and the pool would
        // go untested.
        ASSERT_TRUE (p.clear (inPool));
        EXPECT_EQ (p.at (inPool), 1);
        // Empty floor far from everything finds nothing.
        const auto empty = p.viewOf ({ -6.0, 2.0, p.assets->surfaceZ });
        ASSERT_TRUE (p.clear (empty));
        EXPECT_EQ (p.at (empty), kNothing);
    }
}

TEST (StagePointer, UprightLineWithinReach)
{
    Picked p (StageViewKind::plan, 1.0f);
    // With the bodies and pools out of the way only the upright lines are left.
    for (auto& t : p.targets)
        t.poolRadius = 0.0;
    for (auto& m : p.renderer->masks)
        m.bounds = {};
    // From above, the upright line is a point: reach is strictly below 10 units.
    const auto centre = p.viewOf (p.renderer->sources[2].position);
    // The offset is applied straight up the view. The listener's mask is still in place, which is
    // why each point is also checked to be clear.
    for (auto [dx, expected] : { std::pair { 9.5f, 2 }, { 10.5f, kNothing } })
    {
        const auto at = centre + juce::Point<float> (0.0f, -dx);
        ASSERT_TRUE (p.clear (at));
        EXPECT_EQ (p.at (at), expected) << dx;
    }
}

TEST (StagePointer, NothingWithoutAPicture)
{
    ui::StageRenderer r (0);
    // Even a target with a pool radius of 100 is not found, since the renderer has never been
    // updated.
    EXPECT_EQ (pick (r, { { { 0.0, 8.0, 0.0 }, 100.0 } }, { 10.0f, 10.0f }, 0.0, 0.0), kNothing);
    EXPECT_FALSE (onPlane (r, { 10.0f, 10.0f }, 0.0).has_value());
}

TEST (StagePointer, StagePositionInvertsTheDepthLaw)
{
    dsp::rooms::Model room;
    dsp::rooms::build (room, 2, 1.2, 0.0);
    for (float z : { 0.0f, 0.1f, 0.5f, 0.93f, 1.0f })
        for (float x : { -1.0f, 0.25f, 1.0f })
        {
            // Builds the world point from a known stage position, x across the half width and z
            // through the depth law, so the inverse must return the same pair.
            const dsp::V3 w { room.stageCentreX + x * room.stageHalfWidth, dsp::DepthEngine::depthFor (room, z), 1.0 };
            const auto s = stagePosition (w, room);
            EXPECT_NEAR (s[0], x, 1e-5f);
            EXPECT_NEAR (s[1], z, 1e-5f);
        }
    // Beyond the stage and in front of the front seat the position is held at the edges.
    const auto far = stagePosition ({ room.stageCentreX + 3.0 * room.stageHalfWidth, room.stageFarY + 5.0, 0.0 }, room);
    // Unlimited, x would come out as 3; the comparison is exact because limited values land on the
    // edge itself.
    EXPECT_EQ (far, (StagePoint { 1.0f, 1.0f }));
    const auto near = stagePosition ({ room.stageCentreX - 3.0 * room.stageHalfWidth, room.seatNearY - 5.0, 0.0 }, room);
    EXPECT_EQ (near, (StagePoint { -1.0f, 0.0f }));
}

TEST (StagePointer, GroupLimitKeepsEveryMemberOnTheStage)
{
    const std::vector<StagePoint> group { { -0.8f, 0.2f }, { 0.1f, 0.6f }, { 0.5f, 0.9f } };
    struct Case
    {
        StagePoint asked, limited;
    };
    // The members span -0.8 to 0.5 across and 0.2 to 0.9 in depth, which leaves shifts of -0.2 to
    // 0.5 and -0.2 to 0.1. Each axis is limited separately: asking for (0.7, 0.3) gives (0.5,
    // 0.1).
    for (auto c : { Case { { -0.5f, 0.0f }, { -0.2f, 0.0f } }, Case { { 0.7f, 0.3f }, { 0.5f, 0.1f } },
                    Case { { 0.1f, -0.5f }, { 0.1f, -0.2f } }, Case { { 0.0f, 0.0f }, { 0.0f, 0.0f } } })
    {
        const auto d = groupLimit (c.asked, group);
        EXPECT_NEAR (d[0], c.limited[0], 1e-6f);
        EXPECT_NEAR (d[1], c.limited[1], 1e-6f);
    }
}

TEST (StagePointer, DragThresholdRoundsHalvesToEven)
{
    // The distance is rounded first, and a drag starts from 3: 2.5 rounds to the even 2 and does
    // not start one, 2.6 rounds to 3 and does.
    for (auto [distance, drag] : { std::pair { 2.4, false }, { 2.5, false }, { 2.6, true }, { 3.0, true }, { 0.0, false } })
        EXPECT_EQ (startsDrag (distance), drag) << distance;
    EXPECT_EQ (roundHalfEven (3.5), 4);
    EXPECT_EQ (roundHalfEven (4.5), 4);
    EXPECT_FLOAT_EQ (distanceToSegment ({ 5, 5 }, { 0, 0 }, { 10, 0 }), 5.0f);
    // Beyond either end the distance runs to the end point, here a 3-4-5 triangle. A segment of
    // zero length is measured as a point.
    EXPECT_FLOAT_EQ (distanceToSegment ({ -3, 4 }, { 0, 0 }, { 10, 0 }), 5.0f);
    EXPECT_FLOAT_EQ (distanceToSegment ({ 13, 4 }, { 0, 0 }, { 10, 0 }), 5.0f);
    EXPECT_FLOAT_EQ (distanceToSegment ({ 3, 4 }, { 0, 0 }, { 0, 0 }), 5.0f);
}
} // namespace
