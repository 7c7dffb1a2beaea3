/*
 * Drives the stage renderer through updates and checks the picture, the area reported as repainted
 * and the state kept for the next update. New sources and listener data go into pending fields
 * with a changed flag, while light levels are passed to each update, which repaints what differs
 * from the remembered state. The central check walks a renderer through random changes and
 * compares it byte for byte with one built from scratch, so any shortcut in the incremental path
 * has to be invisible. Other tests fix single rules, such as drawing order, level clamping, cell
 * size and what happens when no picture can be built.
 */
#include "tests/stageview/RendererFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace lumerand;
using ui::LiveSource;
using ui::StageRenderer;
using ui::StageViewKind;

namespace
{
constexpr int kWidth = 192;
constexpr int kHeight = 120;

// Fills with v, which is 1 only by default; several tests use it for dimmer levels.
std::vector<float> ones (size_t n, float v = 1.0f) { return std::vector<float> (n, v); }

// A juce::Image assigned normally shares its pixels with the original, so a later update painting
// in place would change the saved picture too.
juce::Image copyOf (const juce::Image& image) { return image.createCopy(); }

TEST (StageRenderer, UpdateRules)
{
    auto r = test::fixtureRenderer (test::fixtureRoom(), StageViewKind::stage, kWidth, kHeight, 1.0f, test::fixtureSources (4));
    // The first update builds the picture. Later calls return only the region they repainted, so
    // the rest of this test depends on the order of the calls.
    const auto first = r->update (ones (4, 0.5f));
    ASSERT_TRUE (r->image.isValid());
    EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (0, 0, kWidth, kHeight)) << "the first update paints everything";

    EXPECT_TRUE (r->update (ones (4, 0.5f)).isEmpty()) << "nothing changed";
    auto levels = ones (4, 0.5f);
    // 1/1024 is about 0.00098, so a step of 0.0008 stays below it and the 0.0016 used next exceeds
    // it.
    levels[1] = 0.5f + 0.0008f;
    EXPECT_TRUE (r->update (levels).isEmpty()) << "a change within 1/1024 is not painted";
    // Keeping the painted level as the reference stops slow fades from being lost: two steps of
    // 0.0008 are each too small, but together they differ from 0.5 by 0.0016 and get painted.
    EXPECT_EQ (r->levelsLit()[1], 0.5f) << "nor remembered";
    levels[1] = 0.5f + 0.0016f;
    const auto moved = r->update (levels);
    EXPECT_EQ (moved.getBounds(), r->sourceFootprint (1)) << "measured from the remembered level";
    EXPECT_EQ (r->levelsLit()[1], levels[1]);

    // Pending sources that equal the current ones change nothing.
    r->pendingSources = r->sources;
    r->pendingListenerPosition = r->listenerPosition;
    r->pendingChanged = true;
    EXPECT_TRUE (r->update (levels).isEmpty());
    // The flag is consumed even though nothing differed, so the same hand-over is not compared
    // again on the next update.
    EXPECT_FALSE (r->pendingChanged);
}

TEST (StageRenderer, LevelsOutsideTheRangeAreClampedAndMissingOnesAreDark)
{
    const auto assets = test::fixtureRoom();
    // Each picture comes from a new renderer, so no levels remembered from an earlier case can
    // influence it.
    const auto pictureFor = [&] (std::vector<float> levels)
    {
        auto r = test::fixtureRenderer (assets, StageViewKind::stage, kWidth, kHeight, 1.0f, test::fixtureSources (3));
        r->update (levels);
        return copyOf (r->image);
    };
    const auto reference = pictureFor ({ 0.0f, 1.0f, 0.0f });
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Negative levels become 0 and 1.7 becomes 1. The second list is one short, leaving the third
    // source dark. The last has a NaN, which counts as dark, and a fourth level without a source,
    // which is ignored.
    for (const auto& levels : { std::vector<float> { -0.5f, 1.7f, 0.0f }, std::vector<float> { 0.0f, 1.0f },
                                std::vector<float> { nan, 1.0f, -1.0f, 1.0f } })
        EXPECT_TRUE (test::sameBytes (pictureFor (levels), reference)) << levels.size() << " levels";
}

TEST (StageRenderer, CellSizeFollowsTheDisplayScale)
{
    // The cell is twice the scale, rounded with halves going up: 1.25 gives 2.5 and so 3, 0.75
    // gives 1.5 and so 2, while 0.7 gives 1.4 and so 1.
    const std::pair<float, int> cases[] = { { 1.0f, 2 }, { 1.25f, 3 }, { 0.7f, 1 }, { 2.0f, 4 }, { 0.75f, 2 } };
    for (auto [scale, cell] : cases)
    {
        auto r = test::fixtureRenderer (test::fixtureRoom(), StageViewKind::stage, 100, 61, scale, test::fixtureSources (1));
        r->update ({ 1.0f });
        EXPECT_EQ (r->cellSize, cell) << "scale " << scale;
        EXPECT_EQ (r->frameWidth, (int) std::lroundf (100 * scale));
        // The grid rounds up so that a partial cell at the edge is still covered. At scale 1.25
        // the frame is 125 pixels wide with cells of 3, which needs 42 columns, not 41.
        EXPECT_EQ (r->gridWidth, (r->frameWidth + cell - 1) / cell);
        EXPECT_EQ (r->gridHeight, (r->frameHeight + cell - 1) / cell);
        EXPECT_EQ (r->image.getWidth(), r->frameWidth);
    }
}

TEST (StageRenderer, WithoutAssetsSizeOrPlateThereIsNoPictureUntilABuildCanSucceed)
{
    // Only the plan view loses its plates, so the case that uses this set has to ask for the plan
    // view.
    const auto noPlate = test::fixtureRoom ([] (ui::StageAssets& set) { set.view (StageViewKind::plan).plates.clear(); });
    struct Case
    {
        const char* name;
        std::shared_ptr<const ui::StageAssets> assets;
        StageViewKind kind;
        int width;
        float scale;
    };
    const Case cases[] = { { "no assets", nullptr, StageViewKind::stage, kWidth, 1.0f },
                           { "no width", test::fixtureRoom(), StageViewKind::stage, 0, 1.0f },
                           { "no plate", noPlate, StageViewKind::plan, kWidth, 1.0f },
                           { "no scale", test::fixtureRoom(), StageViewKind::stage, kWidth, 0.0f },
                           { "scale not a number", test::fixtureRoom(), StageViewKind::stage, kWidth, std::nanf ("") },
                           { "too large", test::fixtureRoom(), StageViewKind::stage, 40000, 1.0f } };
    for (const auto& c : cases)
    {
        auto r = test::fixtureRenderer (c.assets, c.kind, c.width, kHeight, c.scale, test::fixtureSources (2));
        EXPECT_TRUE (r->update (ones (2)).isEmpty()) << c.name;
        EXPECT_FALSE (r->image.isValid()) << c.name;
        // A second call with other levels must stay empty as well: a failed build leaves no
        // picture on which light could be repainted.
        EXPECT_TRUE (r->update (ones (2, 0.3f)).isEmpty()) << c.name;
    }

    // Pending sources make the build try again; once it can, the whole picture comes back.
    auto r = test::fixtureRenderer (nullptr, StageViewKind::stage, kWidth, kHeight, 1.0f, test::fixtureSources (2));
    r->update (ones (2));
    r->assets = test::fixtureRoom();
    // The count goes from 2 to 3 here and is accepted, because there is no picture yet to keep.
    // With a picture on screen a new count is refused, as the next test shows.
    r->pendingSources = test::fixtureSources (3);
    r->pendingChanged = true;
    EXPECT_EQ (r->update (ones (3)).getBounds(), juce::Rectangle<int> (0, 0, kWidth, kHeight));
    EXPECT_EQ (r->masks.size(), 3u);
}

TEST (StageRenderer, AnotherSourceCountKeepsThePictureAndAsksForANewRenderer)
{
    auto r = test::fixtureRenderer (test::fixtureRoom(), StageViewKind::stage, kWidth, kHeight, 1.0f, test::fixtureSources (4));
    r->update (ones (4));
    const auto before = copyOf (r->image);

    r->pendingSources = test::fixtureSources (5);
    r->pendingChanged = true;
    // The new levels are held back together with the sources; painting them would light the old
    // four bodies with values meant for five.
    EXPECT_TRUE (r->update (ones (5, 0.2f)).isEmpty());
    EXPECT_TRUE (r->needsRebuild);
    EXPECT_EQ (r->sources.size(), 4u);
    EXPECT_TRUE (test::sameBytes (r->image, before)) << "the old picture stays on screen, light and all";

    // What the owner builds in the background: a fresh renderer with the pending sources.
    auto fresh = test::fixtureRenderer (r->assets, r->kind, kWidth, kHeight, 1.0f, r->pendingSources);
    EXPECT_EQ (fresh->update (ones (5)).getBounds(), juce::Rectangle<int> (0, 0, kWidth, kHeight));
    EXPECT_FALSE (fresh->needsRebuild);

    // Sources of the old count arriving meanwhile are taken as usual.
    auto back = test::fixtureSources (4);
    // The levels equal those already lit, so this colour is the only difference and the sole
    // reason for a repaint.
    back[2].colour = 0xFF00FF00u;
    r->pendingSources = back;
    r->pendingChanged = true;
    EXPECT_FALSE (r->update (ones (4)).isEmpty());
    // Accepting a matching count also withdraws the earlier request for a new renderer.
    EXPECT_FALSE (r->needsRebuild);
    EXPECT_EQ (r->sources[2].colour, 0xFF00FF00u);
}

// The comparison is exact, with no tolerance: a move of 0.0000001 or one step in a colour channel
// counts. Since NaN is unequal to itself, a source holding one never matches, not even its own
// copy.
TEST (StageRenderer, SourcesThatDifferAnywhereOrHoldNotANumberHaveChanged)
{
    const LiveSource a { { 1.0, 2.0, 1.2 }, 0xFF102030u, 0.5f };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto withNan = a;
    withNan.position.y = nan;
    auto widthNan = a;
    widthNan.width = std::nanf ("");
    auto moved = a;
    moved.position.z = 1.2000001;
    auto recoloured = a;
    recoloured.colour = 0xFF102031u;
    EXPECT_TRUE (StageRenderer::sameSource (a, a));
    for (const auto* other : { &withNan, &widthNan, &moved, &recoloured })
        EXPECT_FALSE (StageRenderer::sameSource (a, *other));
    EXPECT_FALSE (StageRenderer::sameSource (withNan, withNan)) << "a position that is not a number changes every time";
    EXPECT_FALSE (StageRenderer::sameSource (widthNan, widthNan));
}

TEST (StageRenderer, StageViewDrawsFarthestFirstAndPlanViewInIndexOrder)
{
    // Indices 1 and 3 stand at one distance from the camera; 2 is the farthest, 0 the nearest.
    std::vector<LiveSource> sources (4);
    sources[0].position = { 0.0, 4.0, 1.2 };
    sources[1].position = { -1.0, 8.0, 1.2 };
    sources[2].position = { 0.0, 11.0, 1.2 };
    sources[3].position = { -1.0, 8.0, 1.2 };
    auto stage = test::fixtureRenderer (test::fixtureRoom(), StageViewKind::stage, kWidth, kHeight, 1.0f, sources);
    stage->update (ones (4));
    EXPECT_EQ (stage->order, (std::vector<int> { 2, 1, 3, 0 }));
    // The rank is the inverse of the order: order[0] is source 2, so drawRank[2] is 0, and source
    // 0, drawn last, has rank 3. Sources 1 and 3 tie on distance and keep their index order.
    EXPECT_EQ (stage->drawRank, (std::vector<int> { 3, 1, 0, 2 }));

    auto plan = test::fixtureRenderer (test::fixtureRoom(), StageViewKind::plan, kWidth, kHeight, 1.0f, sources);
    plan->update (ones (4));
    // The same positions give plain index order here, so distance from the camera plays no part in
    // the plan view.
    EXPECT_EQ (plan->order, (std::vector<int> { 0, 1, 2, 3 }));
}

TEST (StageRenderer, PlanBodiesKeepTheirShapeAndStageBodiesStandOnTheFloor)
{
    const auto assets = test::fixtureRoom();
    auto plan = test::fixtureRenderer (assets, StageViewKind::plan, 400, 400, 1.0f, test::fixtureSources (1));
    plan->update (ones (1));
    // Uniform scale: the 24 x 40 column keeps its proportions (bounds carry one pixel each side).
    const auto b = plan->masks[0].bounds;
    // The two pixels of margin are taken off each dimension first, otherwise they would pull the
    // ratio away from 0.6, more so the smaller the body is drawn.
    EXPECT_NEAR ((b.getWidth() - 2) / (double) (b.getHeight() - 2), 24.0 / 40.0, 0.05);

    auto stage = test::fixtureRenderer (assets, StageViewKind::stage, kWidth, kHeight, 1.0f, test::fixtureSources (1));
    stage->update (ones (1));
    const auto& s = stage->sources[0].position;
    // The expected foot is the source's floor point raised 0.02 above the surface; the source's
    // own height is left out because the body has to reach the floor.
    const auto foot = stage->frame.project ({ s.x, s.y, assets->surfaceZ + 0.02 });
    ASSERT_TRUE (foot.has_value());
    // The solid rectangle is used rather than the bounds, whose extra pixel on each side would
    // shift the measured bottom.
    const auto solid = stage->masks[0].solid;
    EXPECT_NEAR (solid.getBottom(), foot->y, 2.0) << "the drawn foot stands where the floor point projects";
    EXPECT_NEAR (solid.getCentreX(), foot->x, 2.0);
}

TEST (StageRenderer, WithoutSourcesThePictureIsThePlateAndTheListener)
{
    auto r = test::fixtureRenderer (test::fixtureRoom(), StageViewKind::stage, kWidth, kHeight, 1.0f, {});
    EXPECT_FALSE (r->update ({}).isEmpty());
    ASSERT_TRUE (r->image.isValid());
    // With no source to add light, the finished picture must equal the base, in which the plate
    // and the listener are already drawn.
    EXPECT_TRUE (test::sameBytes (r->image, r->base()));
    EXPECT_FALSE (r->listenerMask.solid.isEmpty());

    auto bare = test::fixtureRenderer (test::fixtureRoom ([] (ui::StageAssets& set)
                                                          {
                                                              // Both listener pictures are emptied in every view,
                                                              // so this renderer draws the plate alone.
                                                              for (auto& v : set.views)
                                                                  v.listener = v.listenerOrtf = {};
                                                          }),
                                       StageViewKind::stage, kWidth, kHeight, 1.0f, {});
    bare->update ({});
    // Outside the listener's bounds the two pictures are the same plate.
    const auto lb = r->listenerMask.bounds;
    // Samples every seventh row and fifth column; inside the listener's bounds the pictures may
    // differ, so those pixels are left out.
    for (int y = 0; y < kHeight; y += 7)
        for (int x = 0; x < kWidth; x += 5)
        {
            if (! lb.contains (x, y))
            {
                ASSERT_EQ (test::pixelAt (r->image, x, y).getNativeARGB(), test::pixelAt (bare->image, x, y).getNativeARGB());
            }
        }
}

TEST (StageRenderer, AColourChangeKeepsTheBodyAndRepaintsTheLight)
{
    auto r = test::fixtureRenderer (test::fixtureRoom(), StageViewKind::stage, kWidth, kHeight, 1.0f, test::fixtureSources (3));
    r->update (ones (3));
    // Mask, base and footprint are saved before the update, since the renderer replaces its own
    // state while taking over the new colour.
    const auto mask = r->masks[1].alpha;
    const auto base = copyOf (r->base());
    const auto footprint = r->sourceFootprint (1);

    auto next = r->sources;
    next[1].colour = 0xFF20FF40u;
    r->pendingSources = next;
    r->pendingChanged = true;
    const auto changed = r->update (ones (3));
    EXPECT_EQ (r->masks[1].alpha, mask);
    EXPECT_TRUE (test::sameBytes (r->base(), base)) << "no body moved, so the base stays";
    // The repainted area joins the footprints from before and after: the old light has to be
    // removed where it fell and the new light added where it falls now.
    EXPECT_EQ (changed.getBounds(), footprint.getUnion (r->sourceFootprint (1)));
}

/** One random step of the stage: moves, jumps, colours, widths, listener and levels. */
struct Wanderer
{
    // The fixed seed makes a failing step number repeatable with the same standard library; the
    // distributions may give other values with another one.
    std::mt19937 random { 20261216 };
    std::vector<LiveSource> sources = test::fixtureSources (8);
    dsp::V3 listener { 0.3, 2.5, 1.3 };
    int array = 0;
    std::vector<float> levels = std::vector<float> (8, 0.6f);

    double uniform (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (random); }
    int pick (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); }

    /** Returns whether the sources or the listener were handed over. */
    bool step()
    {
        // One source is chosen before the kind of change, and most cases alter it. Only the
        // default case returns false, so that update gets new levels and no hand-over.
        auto& s = sources[(size_t) pick ((int) sources.size())];
        switch (pick (10))
        {
            case 0:
                s.position.x += uniform (-0.3, 0.3);
                s.position.y += uniform (-0.3, 0.3);
                return true;
            // The range is wide on purpose in depth, from -3 to 14, so a source can jump far from
            // where it was lit before.
            case 1: s.position = { uniform (-5.0, 5.0), uniform (-3.0, 14.0), uniform (0.5, 2.0) }; return true;
            // The shift binds tighter than the or, so 24 random bits fill the colour channels and
            // the alpha stays at 0xFF.
            case 2: s.colour = 0xFF000000u | (std::uint32_t) random() >> 8; return true;
            case 3: s.width = (float) uniform (0.0, 1.0); return true;
            case 4:
                listener = { uniform (-2.0, 2.0), uniform (0.0, 9.0), uniform (1.0, 1.6) };
                array = pick (4);
                return true;
            case 5: sources[(size_t) pick (8)].position = s.position; return true; // two at one spot
            case 6: return true;                                                       // handed over unchanged
            case 7: s.position.x = std::numeric_limits<double>::quiet_NaN(); return true;
            case 8: moveGroup(); return true;
            default:
                // About a third of the levels move by at most 0.0009, below the 1/1024 limit, so
                // they may go unpainted; the rest jump within -0.2 to 1.2, which also exercises
                // clamping.
                for (auto& l : levels)
                    l = pick (3) == 0 ? l + (float) uniform (-0.0009, 0.0009) : (float) uniform (-0.2, 1.2);
                return false;
        }
    }

    /** A group drag: 2 to 6 sources moved alike in one hand-over, so both the few sources whose
        rows share the pool and the many that take a thread each are drawn in one update. */
    void moveGroup()
    {
        const int count = 2 + pick (5), first = pick ((int) sources.size());
        const double dx = uniform (-0.4, 0.4), dy = uniform (-0.4, 0.4);
        for (int k = 0; k < count; ++k)
        {
            // The index wraps round the list: starting at 6 with three members moves sources 6, 7
            // and 0. At most 6 of the 8 are moved, so none is shifted twice.
            auto& p = sources[(size_t) (first + k) % sources.size()].position;
            p.x += dx;
            p.y += dy;
        }
    }
};

/** Runs 200 random changes through one renderer and compares its picture with fresh builds. */
void checkIncrementalAgainstFresh (StageViewKind kind, int w, int h, float scale)
{
    const auto assets = test::fixtureRoom();
    Wanderer wander;
    // The live renderer gets three workers and the fresh ones none, so the comparison also covers
    // how the work is divided among threads.
    auto live = test::fixtureRenderer (assets, kind, w, h, scale, wander.sources, 3);
    live->update (wander.levels);
    ASSERT_TRUE (live->image.isValid());
    for (int step = 1; step <= 200; ++step)
    {
        // The flag is raised only for a hand-over, so steps that change levels alone go through
        // the update's light-only path.
        if (wander.step())
        {
            live->pendingSources = wander.sources;
            live->pendingListenerPosition = wander.listener;
            live->pendingArrayIndex = wander.array;
            live->pendingChanged = true;
        }
        live->update (wander.levels);
        // Repair the not-a-number the step may have left, so later steps move real sources.
        for (auto& s : wander.sources)
            if (std::isnan (s.position.x))
                s.position.x = 0.5;
        // A fresh build lit with the levels the live picture remembers must match byte for byte.
        auto fresh = test::fixtureRenderer (assets, kind, w, h, scale, live->sources, 0);
        // The listener is taken from the live renderer and set before the first update, which
        // builds the whole picture. The sources above come from there too, because the wanderer's
        // own list has had its NaN repaired while the live renderer may still hold it.
        fresh->pendingListenerPosition = live->listenerPosition;
        fresh->pendingArrayIndex = live->arrayIndex;
        // The wanderer's levels would not do: after a nudge from 0.5 to 0.5008 the live picture is
        // still lit with 0.5, and a fresh build at 0.5008 could differ.
        fresh->update (live->levelsLit());
        ASSERT_TRUE (test::sameBytes (live->image, fresh->image))
            << "step " << step << ": " << test::firstDifferences (live->image, fresh->image);
        // The RGB copy the view draws follows every update.
        ASSERT_TRUE (test::sameOpaqueColours (live->image, live->rgbImage)) << "step " << step;
        // What it keeps for later updates matches too, down to the faintest hidden glow pixel.
        ASSERT_TRUE (test::sameBytes (live->base(), fresh->base())) << "step " << step;
        // Stored light is compared per source because an error hidden behind a body leaves the
        // picture equal now, yet would show once that body moves.
        for (size_t i = 0; i < live->sources.size(); ++i)
        {
            ASSERT_EQ (live->lights()[i].emit.encoded, fresh->lights()[i].emit.encoded) << "step " << step << ", source " << i;
            ASSERT_EQ (live->lights()[i].reflect.encoded, fresh->lights()[i].reflect.encoded) << "step " << step << ", source " << i;
        }
    }
}

TEST (StageRenderer, IncrementalUpdatesEqualAFreshBuildInTheStageView)
{
    checkIncrementalAgainstFresh (StageViewKind::stage, kWidth, kHeight, 1.0f);
    // At scale 1.25 the frame is 188 by 118 pixels with cells of 3, so the last column and row of
    // cells are partial. A failed assertion leaves only the helper, so this call still runs after
    // a failure in the first.
    checkIncrementalAgainstFresh (StageViewKind::stage, 150, 94, 1.25f);
}

TEST (StageRenderer, IncrementalUpdatesEqualAFreshBuildInThePlanView)
{
    checkIncrementalAgainstFresh (StageViewKind::plan, 128, 128, 1.0f);
    // Scale 2 gives cells of 4 pixels in a 200 by 160 frame, so here the plan view is tried with
    // larger cells that fit exactly.
    checkIncrementalAgainstFresh (StageViewKind::plan, 100, 80, 2.0f);
}

TEST (StageRenderer, AMoveThatOnlyChangesTheDrawingOrderStillRedrawsWhatItCovers)
{
    // Two sources on one spot draw in index order; a move far too small to shift a body by a
    // bit of its transform brings the first one in front, so the second one's emitter is now
    // hidden behind it.
    auto sources = test::fixtureSources (2);
    sources[1].position = sources[0].position;
    const auto assets = test::fixtureRoom();
    auto live = test::fixtureRenderer (assets, StageViewKind::stage, kWidth, kHeight, 1.0f, sources, 3);
    live->update (ones (2));
    // The tie must start in index order, otherwise the move below would not swap anything.
    ASSERT_EQ (live->order, (std::vector<int> { 0, 1 }));
    const auto eye = live->frame.cameraPosition;
    const double d = std::hypot (sources[0].position.x - eye.x, sources[0].position.y - eye.y);
    // Steps 1e-9 along the horizontal line towards the camera. Dividing by d makes the direction a
    // unit vector, so the step is equally small wherever the camera stands. The nearer source is
    // then drawn last.
    sources[0].position.x -= 1e-9 * (sources[0].position.x - eye.x) / d;
    sources[0].position.y -= 1e-9 * (sources[0].position.y - eye.y) / d;
    live->pendingSources = sources;
    live->pendingChanged = true;
    live->update (ones (2));
    // Asserted before the pictures are compared: if the order had not changed, equal pictures
    // would prove nothing about a redraw.
    ASSERT_EQ (live->order, (std::vector<int> { 1, 0 }));

    auto fresh = test::fixtureRenderer (assets, StageViewKind::stage, kWidth, kHeight, 1.0f, sources, 0);
    fresh->update (ones (2));
    EXPECT_TRUE (test::sameBytes (live->image, fresh->image)) << test::firstDifferences (live->image, fresh->image);
}

// Eight lit sources are drawn with no workers and with three, in both views. The bytes must agree,
// so the result may not depend on which thread draws a row or finishes first.
TEST (StageRenderer, TheWorkerCountDoesNotChangeThePicture)
{
    const auto assets = test::fixtureRoom();
    for (auto kind : { StageViewKind::stage, StageViewKind::plan })
    {
        auto alone = test::fixtureRenderer (assets, kind, 170, 110, 1.5f, test::fixtureSources (8), 0);
        auto helped = test::fixtureRenderer (assets, kind, 170, 110, 1.5f, test::fixtureSources (8), 3);
        // Confirms that the workers were really created, since a renderer that ran without them
        // would match trivially.
        EXPECT_EQ (helped->workerCount(), 3);
        alone->update (ones (8, 0.8f));
        helped->update (ones (8, 0.8f));
        EXPECT_TRUE (test::sameBytes (alone->image, helped->image)) << test::firstDifferences (alone->image, helped->image);
        EXPECT_TRUE (test::sameOpaqueColours (helped->image, helped->rgbImage));
    }
}
} // namespace
