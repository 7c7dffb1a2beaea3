/*
 * Checks how a picture is resampled through an affine map, one output row at a time. Each test
 * builds a resampler for a picture and an edge rule, asks it for the mapping of a transform, and
 * samples rows with that mapping. The mapping carries the choices made for the transform: whether
 * it is valid, which level is read and whether whole rows can be copied. Most tests compare pixels
 * with the source picture or with a second way of sampling, and the last one pins exact output by
 * hash.
 */
#include "tests/stageview/RendererFixture.h"
#include "ui/stage/PictureResampler.h"

#include <gtest/gtest.h>

using lumerand::ui::raster::PictureResampler;
namespace test = lumerand::test;

namespace
{
// Samples the output pixels x0 up to but not including x1 of row y, so entry k holds output x = x0
// + k. x1 must not be less than x0.
std::vector<juce::PixelARGB> row (const PictureResampler& r, const PictureResampler::Mapping& m, int y, int x0, int x1)
{
    std::vector<juce::PixelARGB> out ((size_t) (x1 - x0));
    r.sampleRow (m, y, x0, x1, out.data());
    return out;
}

std::uint32_t argb (juce::PixelARGB p) { return p.getNativeARGB(); }

TEST (PictureResampler, WholePixelMovesCopyThePicture)
{
    const auto picture = test::platePicture (40, 30);
    for (auto edge : { PictureResampler::Edge::transparent, PictureResampler::Edge::clamp })
    {
        const PictureResampler r (picture, edge);
        // Moving by (3, -2) puts picture pixel (x, y + 2) at output (x + 3, y). Output rows 0 to
        // 27 therefore show picture rows 2 to 29, and columns 3 to 42 show the full width.
        const auto m = r.mappingFor (juce::AffineTransform::translation (3.0f, -2.0f));
        ASSERT_TRUE (m.valid);
        EXPECT_EQ (m.level, 0);
        EXPECT_TRUE (m.wholePixels);
        // Clearing the flag on a copy of the mapping forces the general sampling path for the same
        // transform, so the two paths can be compared.
        auto sampled = m;
        sampled.wholePixels = false;
        for (int y = 0; y < 28; ++y)
        {
            const auto got = row (r, m, y, 3, 43);
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ (argb (got[(size_t) x]), argb (test::pixelAt (picture, x, y + 2))) << x << "," << y;
        }
        // Copying rows gives what sampling every pixel gives, edges and the outside included.
        for (int y = -3; y < 32; ++y)
        {
            // The picture covers output columns 3 to 42 and rows -2 to 27, so this window reaches
            // past it on all four sides.
            const auto copied = row (r, m, y, -2, 50), each = row (r, sampled, y, -2, 50);
            for (size_t k = 0; k < copied.size(); ++k)
                ASSERT_EQ (argb (copied[k]), argb (each[k])) << k << "," << y;
        }
    }
}

TEST (PictureResampler, PiecesOfARowEqualTheWholeRow)
{
    // A turned, shrunk and sheared map: sample positions must not depend on where a run starts.
    const PictureResampler r (test::platePicture (64, 48), PictureResampler::Edge::transparent);
    const auto t = juce::AffineTransform::rotation (0.4f).scaled (0.7f, 0.55f).sheared (0.2f, 0.0f).translated (21.3f, 7.7f);
    const auto m = r.mappingFor (t);
    for (int y = 0; y < 50; y += 3)
    {
        const auto whole = row (r, m, y, -5, 70);
        // Each cut splits the 75-pixel row in two: a cut of 17 samples -5 to 11 and then 12 to 69.
        // The joined pieces must match the single run bit for bit, so a row may be drawn in parts
        // without a seam.
        for (int cut : { 1, 17, 40 })
        {
            auto left = row (r, m, y, -5, -5 + cut), right = row (r, m, y, -5 + cut, 70);
            left.insert (left.end(), right.begin(), right.end());
            ASSERT_EQ (left.size(), whole.size());
            for (size_t k = 0; k < whole.size(); ++k)
                ASSERT_EQ (argb (left[k]), argb (whole[k])) << "row " << y << " cut " << cut;
        }
    }
}

TEST (PictureResampler, ShrinkingAveragesInsteadOfAliasing)
{
    // One-pixel stripes shrunk eightfold come out as their mean, not as stripes or a solid colour.
    const auto stripes = test::paint (256, 64, [] (float x, float) -> std::array<float, 4>
                                      { return { 1.0f, ((int) x % 2) ? 1.0f : 0.0f, 0.0f, 0.0f }; });
    // Clamping keeps the outermost output pixels from fading, so the mean can be checked across
    // the full row.
    const PictureResampler r (stripes, PictureResampler::Edge::clamp);
    const auto m = r.mappingFor (juce::AffineTransform::scale (0.125f));
    // An eightfold shrink is three halvings, and 256 pixels become the 32 sampled below.
    EXPECT_EQ (m.level, 3);
    for (const auto& p : row (r, m, 4, 0, 32))
        EXPECT_NEAR (p.getRed(), 128, 1);
}

TEST (PictureResampler, EdgesAreTransparentForSpritesAndClampedForPlates)
{
    const auto picture = test::filledImage (10, 10, juce::PixelARGB (255, 200, 100, 50));
    const auto t = juce::AffineTransform::scale (2.0f);
    const PictureResampler sprite (picture, PictureResampler::Edge::transparent), plate (picture, PictureResampler::Edge::clamp);
    // Doubled, the picture covers output 0 to 19, and entry k is output x = k - 3. Entry 3 has its
    // centre at 0.5 / 2 = 0.25 in the picture, left of the first pixel's centre at 0.5, so the
    // border rule decides it. Entry 13 lands at 5.25, well inside.
    const auto inSprite = row (sprite, sprite.mappingFor (t), 10, -3, 23);
    const auto inPlate = row (plate, plate.mappingFor (t), 10, -3, 23);
    // Outside: nothing for both. At the border: a sprite fades out, a plate keeps its colour.
    EXPECT_EQ (inSprite.front().getAlpha(), 0);
    EXPECT_EQ (inPlate.front().getAlpha(), 0);
    EXPECT_EQ (inSprite.back().getAlpha(), 0);
    EXPECT_EQ (inPlate.back().getAlpha(), 0);
    EXPECT_LT (inSprite[3].getAlpha(), 255);
    EXPECT_GT (inSprite[3].getAlpha(), 0);
    EXPECT_EQ (argb (inPlate[3]), argb (test::pixelAt (picture, 0, 5)));
    EXPECT_EQ (argb (inSprite[13]), argb (test::pixelAt (picture, 5, 5)));
}

TEST (PictureResampler, MapsWithoutAnInverseDrawNothing)
{
    const PictureResampler r (test::platePicture (8, 8), PictureResampler::Edge::clamp);
    // The second map has the determinant 1 * 4 - 2 * 2 = 0, so it flattens the picture onto a
    // line; the third has a NaN in it.
    for (const auto& t : { juce::AffineTransform::scale (0.0f), juce::AffineTransform (1, 2, 0, 2, 4, 0),
                           juce::AffineTransform (std::nanf (""), 0, 0, 0, 1, 0) })
    {
        const auto m = r.mappingFor (t);
        EXPECT_FALSE (m.valid);
        // Sampling with an invalid mapping is allowed and has to give transparent pixels.
        for (const auto& p : row (r, m, 0, 0, 4))
            EXPECT_EQ (argb (p), 0u);
    }
    EXPECT_FALSE (PictureResampler (juce::Image(), PictureResampler::Edge::clamp).mappingFor ({}).valid);
}
} // namespace

namespace
{
/** FNV-1a over the sampled rows of a window round the picture, edges and outside included. */
std::uint64_t sampledHash (const PictureResampler& r, const juce::AffineTransform& t)
{
    // The window of 96 by 74 pixels, the order of the bytes and the start value all enter the
    // result. Changing one of them makes the recorded values below useless for comparison.
    const auto m = r.mappingFor (t);
    std::uint64_t h = 1469598103934665603ull;
    for (int y = -4; y < 70; ++y)
        for (const auto& p : row (r, m, y, -6, 90))
            for (int shift = 0; shift < 32; shift += 8)
                h = (h ^ ((argb (p) >> shift) & 0xFFu)) * 1099511628211ull;
    return h;
}
} // namespace

TEST (PictureResampler, SampledBytesStayAsTheyWere)
{
    // Sprites (soft alpha, transparent edge) and plates (opaque, clamped) through grown, shrunk
    // (halvings), turned, sheared and fractional maps: the bytes the sampler has always given.
    const PictureResampler sprite (test::discPicture (37, 29), PictureResampler::Edge::transparent);
    const PictureResampler plate (test::platePicture (41, 33), PictureResampler::Edge::clamp);
    const juce::AffineTransform maps[] = {
        juce::AffineTransform::translation (3.0f, 2.0f),
        juce::AffineTransform::translation (2.37f, -1.61f),
        juce::AffineTransform::scale (1.93f, 1.71f).translated (1.2f, 0.4f),
        juce::AffineTransform::scale (0.61f).translated (5.5f, 3.25f),
        juce::AffineTransform::scale (0.23f, 0.31f).translated (7.1f, 9.9f),
        juce::AffineTransform::rotation (0.4f).scaled (1.3f, 0.85f).sheared (0.2f, 0.0f).translated (31.3f, 7.7f),
        juce::AffineTransform::rotation (-2.2f).scaled (0.4f).translated (40.0f, 30.0f),
    };
    std::vector<std::uint64_t> got;
    for (const auto* r : { &sprite, &plate })
        for (const auto& t : maps)
            got.push_back (sampledHash (*r, t));
    // The values run through the seven maps for the sprite and then the same seven for the plate.
    // Index 9, for example, is the plate under the third map, since 9 - 7 = 2.
    const std::vector<std::uint64_t> expected {
        0xc5c9589b82394083ull, 0x4e1967ce7c4f5484ull, 0x59736c5bb9a3741bull, 0x1f3da8c1b22a1effull, 0x1e7c74dc0024bf77ull,
        0xe09b1dbe4f0c11d2ull, 0xce4727720a961299ull, 0xfed527fed69a1fbcull, 0xbde41350eb2c8a59ull, 0x7fda24f7f905df96ull,
        0x6ceace970191e76eull, 0x47458093b5c90d38ull, 0x6fcc9cb44f765c40ull, 0x2ae7360b90c25d78ull,
    };
    EXPECT_EQ (got, expected);
}
