/*
 * Renders small fixture rooms and reads the light back from the finished pixels and from the
 * buffers behind them. The helper built makes a renderer, sets its style and listener, and calls
 * update once with every source at full level. The tests then compare the picture with its unlit
 * base, or look into the glows, pools and masks of single sources. A style that leaves one kind of
 * light on keeps the others out of the numbers.
 */
#include "tests/stageview/RendererFixture.h"
#include "ui/stage/LinearLight.h"

#include <gtest/gtest.h>

using namespace lumerand;
using ui::StageRenderer;
using ui::StageViewKind;

namespace
{
constexpr int kWidth = 192;
constexpr int kHeight = 120;

/** A style with only the named light on. */
ui::StageStyle only (float pool, float emit, float reflect)
{
    ui::StageStyle style;
    // The two zeros leave whitening off, so a glow keeps the colour of its source.
    for (auto& v : style.views)
        v = { pool, emit, reflect, 0.0f, 0.0f };
    return style;
}

std::unique_ptr<StageRenderer> built (std::shared_ptr<const ui::StageAssets> assets, StageViewKind kind,
                                      std::vector<ui::LiveSource> sources, const ui::StageStyle& style = {},
                                      dsp::V3 listener = { 0.3, 2.5, 1.3 }, int w = kWidth, int h = kHeight)
{
    // The count is taken first because the vector is moved into the renderer on the next line and
    // can't be relied on afterwards.
    const size_t n = sources.size();
    auto r = test::fixtureRenderer (std::move (assets), kind, w, h, 1.0f, std::move (sources));
    r->style = style;
    // Style and listener have to be in place before update, which is the call that draws with
    // them.
    r->pendingListenerPosition = listener;
    r->update (std::vector<float> (n, 1.0f));
    return r;
}

// Sources stand at a height of 1.2 m; the defaults give a white one without stereo width.
ui::LiveSource sourceAt (double x, double y, std::uint32_t colour = 0xFFFFFFFFu, float width = 0.0f)
{
    return { { x, y, 1.2 }, colour, width };
}

// Light adds up in linear values, not in sRGB codes, so differences between pictures are taken
// after decoding; a step of one code means far less light in the dark than near white.
int linearAt (const juce::Image& image, int x, int y, int channel)
{
    const auto p = test::pixelAt (image, x, y);
    const int code[3] = { p.getRed(), p.getGreen(), p.getBlue() };
    return ui::raster::dec16()[(size_t) code[channel]];
}

/** Checks every pixel where `mask` is opaque and `glow` has light: hidden there (all codes 0),
    or untouched (the codes of its values). Returns how many pixels it checked. */
int checkHiding (const StageRenderer::Glow& glow, const StageRenderer::Mask& mask, bool hidden)
{
    const auto& tables = ui::raster::srgb();
    int checked = 0;
    // Only the overlap can tell anything; outside the mask's bounds there is no body to hide the
    // glow.
    const auto area = glow.bounds.getIntersection (mask.bounds);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            // The mask holds one alpha value per pixel, row by row from its own top left corner.
            // Soft edges are skipped because they hide only part of the light.
            if (mask.alpha[(size_t) ((y - mask.bounds.getY()) * mask.bounds.getWidth() + x - mask.bounds.getX())] != 255)
                continue;
            // Glow values are interleaved, so the pixel's index is multiplied by the channel
            // count; a glow with one channel uses the same formula.
            const size_t at = (size_t) ((y - glow.bounds.getY()) * glow.bounds.getWidth() + x - glow.bounds.getX())
                              * (size_t) glow.channels;
            for (int c = 0; c < glow.channels; ++c)
            {
                const int value = glow.values[at + (size_t) c];
                // A value of zero would have to give code 0 whether hidden or not, so it proves
                // nothing and is not counted.
                if (value == 0)
                    continue;
                ++checked;
                const int expected = hidden ? 0 : tables.toSrgb[(size_t) value];
                EXPECT_EQ (glow.encoded[at + (size_t) c], expected) << x << "," << y;
            }
        }
    // Callers demand a minimum count, as a glow and a mask that never meet would otherwise pass
    // without a single comparison.
    return checked;
}

TEST (LightPasses, APixelWithoutLightKeepsItsCode)
{
    // The light pass copies pixels that no light reaches; adding nothing must give the same.
    const auto& dec = ui::raster::dec16();
    // Every code is tried because the dark ones lie closest together in linear light and would be
    // the first to merge on the way there and back.
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ (ui::raster::addLight ((std::uint8_t) code, 0, dec, ui::raster::srgb()), code);
}

TEST (LightPasses, DarkSourcesAddNoLight)
{
    for (auto kind : { StageViewKind::stage, StageViewKind::plan })
    {
        auto r = test::fixtureRenderer (test::fixtureRoom(), kind, kWidth, kHeight, 1.0f, test::fixtureSources (8));
        r->update (std::vector<float> (8, 0.0f));
        EXPECT_TRUE (test::sameBytes (r->image, r->base()));
        // Lit, then dark again: the footprints go back to the base.
        r->update (std::vector<float> (8, 1.0f));
        // This shows that light was really drawn; without it the next comparison could pass on a
        // renderer that never changes.
        EXPECT_FALSE (test::sameBytes (r->image, r->base()));
        r->update (std::vector<float> (8, 0.0f));
        EXPECT_TRUE (test::sameBytes (r->image, r->base()));
    }
}

TEST (LightPasses, ThePoolLightsTheFloorNotTheBodiesStandingInIt)
{
    const auto style = only (4.0f, 0.0f, 0.0f);
    const std::vector sources { sourceAt (0.0, 7.0) };
    auto withBody = built (test::fixtureRoom(), StageViewKind::stage, sources, style);
    // Taking the body's picture away leaves the pool uncovered, which gives the full light at each
    // pixel to measure the other renderer against.
    auto bare = built (test::fixtureRoom ([] (ui::StageAssets& set) { set.view (StageViewKind::stage).sourceOff.image = {}; }),
                       StageViewKind::stage, sources, style);
    const auto& mask = withBody->masks[0];
    ASSERT_FALSE (mask.alpha.empty());

    int opaque = 0, half = 0;
    const auto b = mask.bounds;
    for (int y = b.getY(); y < b.getBottom(); ++y)
        for (int x = b.getX(); x < b.getRight(); ++x)
        {
            const int a = mask.alpha[(size_t) ((y - b.getY()) * b.getWidth() + x - b.getX())];
            // Each picture is compared with its own base, since one base contains the body and the
            // other does not.
            const int poolLight = linearAt (bare->image, x, y, 0) - linearAt (bare->base(), x, y, 0);
            // Where the pool is faint, rounding to 8-bit codes would swamp the ratio taken below.
            if (poolLight < 3000)
                continue;
            const int added = linearAt (withBody->image, x, y, 0) - linearAt (withBody->base(), x, y, 0);
            // Under a solid body nothing may be added. At a soft edge the pool keeps the share
            // that the body leaves open: alpha 128 lets through 127 / 255, about half.
            if (a == 255)
            {
                ++opaque;
                EXPECT_EQ (added, 0) << x << "," << y;
            }
            else if (a > 100 && a < 155)
            {
                ++half;
                EXPECT_NEAR ((double) added / poolLight, (255.0 - a) / 255.0, 0.05) << x << "," << y;
            }
        }
    // The minimum counts make sure that both the solid body and its soft edge lay inside the
    // bright part of the pool.
    EXPECT_GT (opaque, 20);
    EXPECT_GT (half, 2);
}

TEST (LightPasses, AnEmitterHidesBehindTheBodiesDrawnAfterItAndTheListener)
{
    // Two sources almost on one spot: the nearer one (1) is drawn after the farther one (0).
    auto r = built (test::fixtureRoom(), StageViewKind::stage, { sourceAt (0.0, 8.3), sourceAt (0.1, 8.0) }, only (1, 1, 1));
    // The two checks below rely on this drawing order, so the test stops here if it differs.
    ASSERT_EQ (r->order, (std::vector<int> { 0, 1 }));
    EXPECT_GT (checkHiding (r->lights()[0].emit, r->masks[1], true), 10) << "hidden behind the nearer body";
    EXPECT_GT (checkHiding (r->lights()[1].emit, r->masks[0], false), 10) << "never behind the farther one";

    // The listener, drawn last, hides whatever stands behind it.
    auto behind = built (test::fixtureRoom(), StageViewKind::stage, { sourceAt (0.0, 8.0) }, only (1, 1, 1), { 0.05, 7.9, 1.3 });
    EXPECT_GT (checkHiding (behind->lights()[0].emit, behind->listenerMask, true), 10);
}

TEST (LightPasses, APlanReflectionHidesBehindEveryBodyItsOwnIncluded)
{
    // Source 1 comes later in the order, source 0 earlier, its body reaching over source 1's
    // spot; both bodies hide source 1's reflection.
    auto r = built (test::fixtureRoom(), StageViewKind::plan, { sourceAt (0.05, 5.6), sourceAt (0.0, 6.0) }, only (0, 0, 1),
                    { 0.3, 2.5, 1.3 }, 400, 400);
    const auto& reflection = r->lights()[1].reflect;
    // An empty reflection would leave the hiding checks nothing to look at, so it ends the test at
    // once.
    ASSERT_FALSE (reflection.spans.empty());
    EXPECT_EQ (reflection.channels, 1);
    EXPECT_GT (checkHiding (reflection, r->masks[1], true), 10) << "its own body";
    EXPECT_GT (checkHiding (reflection, r->masks[0], true), 10) << "a body earlier in the order";
    // The stage view draws its reflection on the pool's grid instead.
    auto stage = built (test::fixtureRoom(), StageViewKind::stage, { sourceAt (0.0, 6.0) }, only (0, 0, 1));
    EXPECT_TRUE (stage->lights()[0].reflect.spans.empty());
    // The pool's own gain is zero here, yet its grid is in use because the reflection is drawn
    // into it.
    EXPECT_FALSE (stage->lights()[0].pool.isEmpty());
}

TEST (LightPasses, BrightLightTurnsWhiteOnlyBetweenTwoThresholds)
{
    struct Case
    {
        float from, full;
        std::array<float, 3> in, out;
    };
    // The brightest channel sets the strength, and the others move towards it by t. In the last
    // case t = (0.7 - 0.5) / (0.9 - 0.5) = 0.5, so 0.3 rises half of the way to 0.7 and gives 0.5,
    // and 0.1 gives 0.4. The brightest channel itself never changes.
    const Case cases[] = {
        { 0.0f, 0.5f, { 0.9f, 0.2f, 0.1f }, { 0.9f, 0.2f, 0.1f } },     // off: no lower threshold
        { 0.6f, 0.6f, { 0.9f, 0.2f, 0.1f }, { 0.9f, 0.2f, 0.1f } },     // off: no ramp between them
        { 0.6f, 0.4f, { 0.9f, 0.2f, 0.1f }, { 0.9f, 0.2f, 0.1f } },     // off: thresholds reversed
        { 0.5f, 0.8f, { 0.4f, 0.2f, 0.1f }, { 0.4f, 0.2f, 0.1f } },     // dimmer than the start
        { 0.5f, 0.8f, { 0.9f, 0.2f, 0.1f }, { 0.9f, 0.9f, 0.9f } },     // past the end: white
        { 0.5f, 0.9f, { 0.7f, 0.3f, 0.1f }, { 0.7f, 0.5f, 0.4f } },     // half way: t = 0.5
    };
    for (const auto& c : cases)
    {
        // whiten works in place, so the case's input is copied first.
        auto v = c.in;
        ui::raster::whiten (v[0], v[1], v[2], c.from, c.full);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR (v[(size_t) k], c.out[(size_t) k], 1e-6) << c.from << " .. " << c.full << " channel " << k;
    }
}

TEST (LightPasses, WhiteningTintsTheGlowsOfTheStageView)
{
    auto style = only (0, 1, 0);
    auto plain = built (test::fixtureRoom(), StageViewKind::stage, { sourceAt (0.0, 7.0, 0xFFFF2000u) }, style);
    // Both thresholds are low, so the lamp's core lies well into the ramp; everything else stays
    // as in the plain picture.
    style.views[0].whiteFrom = 0.05f;
    style.views[0].whiteFull = 0.3f;
    auto white = built (test::fixtureRoom(), StageViewKind::stage, { sourceAt (0.0, 7.0, 0xFFFF2000u) }, style);
    const auto lit = plain->lights()[0].emit.lit;
    ASSERT_FALSE (lit.isEmpty());
    // The brightest pixel of the lamp: red in the plain picture, nearly grey in the whitened one.
    int bx = 0, by = 0, best = -1;
    // Starting from -1 lets the first pixel win whatever its red, so the position found always
    // lies inside the lit area.
    for (int y = lit.getY(); y < lit.getBottom(); ++y)
        for (int x = lit.getX(); x < lit.getRight(); ++x)
            if (const int red = test::pixelAt (plain->image, x, y).getRed(); red > best)
                std::tie (best, bx, by) = std::tuple { red, x, y };
    const auto p = test::pixelAt (plain->image, bx, by), q = test::pixelAt (white->image, bx, by);
    // The plain lamp must be clearly red first, or the loss of colour checked next would mean
    // little.
    EXPECT_GT (p.getRed() - p.getBlue(), 60);
    EXPECT_LT (q.getRed() - q.getBlue(), p.getRed() - p.getBlue());
    EXPECT_GT (q.getBlue(), p.getBlue() + 40);
}

TEST (LightPasses, ASourceWhoseLightIsDrawnNowhereRepaintsNothing)
{
    auto r = built (test::fixtureRoom(), StageViewKind::stage, { sourceAt (0.0, 7.0), sourceAt (1.0, 8.0) }, only (0, 0, 0));
    EXPECT_TRUE (r->sourceFootprint (0).isEmpty());
    // The level does fall from 1 to 0 here, but with all gains at zero no pixel depends on it, so
    // the area to repaint is empty.
    EXPECT_TRUE (r->update ({ 0.0f, 0.0f }).isEmpty());

    // A source off the picture has no footprint either.
    auto off = built (test::fixtureRoom(), StageViewKind::stage, { sourceAt (0.0, -5.0) });
    EXPECT_TRUE (off->sourceFootprint (0).isEmpty());
    EXPECT_TRUE (off->masks[0].bounds.isEmpty());
}

TEST (LightPasses, WithoutAWidePoolAStereoSourceHasThePlainPoolAtFullGain)
{
    auto style = only (1, 0, 0);
    // With the size fixed, the only things left that could differ between mono and stereo are the
    // pool's picture and its gain.
    style.poolPerWidth = 0.0f; // one pool size for every width
    // The lambda returns the pool by value because the renderer that owns it is gone when the
    // statement ends.
    const auto poolOf = [&] (std::shared_ptr<const ui::StageAssets> set, float width)
    { return built (set, StageViewKind::stage, { sourceAt (0.0, 7.0, 0xFF80C0FFu, width) }, style)->lights()[0].pool; };

    const auto noWide = test::fixtureRoom ([] (ui::StageAssets& set) { set.poolWide = {}; });
    const auto mono = poolOf (noWide, 0.0f), stereo = poolOf (noWide, 1.0f);
    ASSERT_FALSE (mono.isEmpty());
    // Without a wide picture the stereo source falls back to the plain one, and equal values show
    // that its gain is not lowered on the way.
    EXPECT_EQ (stereo.bounds, mono.bounds);
    EXPECT_EQ (stereo.rgb, mono.rgb);

    const auto wide = poolOf (test::fixtureRoom(), 1.0f);
    EXPECT_NE (wide.bounds, mono.bounds) << "a room with a wide pool draws that instead";
}

TEST (LightPasses, PoolsGrowWithWidth)
{
    auto style = only (1, 0, 0);
    // With the wide pool removed both sources use the same picture, so a difference in size can
    // only come from the width.
    const auto noWide = test::fixtureRoom ([] (ui::StageAssets& set) { set.poolWide = {}; });
    const auto narrow = built (noWide, StageViewKind::plan, { sourceAt (0.0, 7.0) }, style, {}, 200, 200)->lights()[0].pool;
    const auto broad = built (noWide, StageViewKind::plan, { sourceAt (0.0, 7.0, 0xFFFFFFFFu, 1.0f) }, style, {}, 200, 200)->lights()[0].pool;
    // Diameters 1.1 m and 2.1 m: the plan camera shows 20 m across 200 pixels, cells of 2 pixels.
    EXPECT_NEAR (narrow.bounds.getWidth() - 2, 1.1 * 10 / 2, 2.0);
    // The tolerances still keep the two apart: the narrow pool may be 5.5 to 9.5 cells wide and
    // the broad one 10.5 to 14.5, so a pool that does not grow fails one of the checks.
    EXPECT_NEAR (broad.bounds.getWidth() - 2, 2.1 * 10 / 2, 2.0);
}
} // namespace
