/*
 * Prepares a loaded sprite by working directly on its premultiplied ARGB pixels. The veil step
 * estimates a uniform alpha from the picture's border and takes it off every pixel, so it has to
 * run while that border is still there, before the crop. The crop replaces the image and shifts
 * the sprite's picture points by the same amount, which keeps them on the same pixels. The foot is
 * measured from differences between those points and pixel rows, so a crop beforehand does not
 * change it beyond rounding.
 */
#include "ui/stage/SpritePixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace lumerand::ui::spritepixels
{
namespace
{
constexpr int kBorderBand = 3;
/** Borders fainter than this are clean renders, not a veil. */
constexpr double kVeilThreshold = 0.02;
/** Pixels at least this opaque (of 255) count as the body's foot. */
constexpr int kFootAlpha = 128;
/** The foot stands this far above the floor so it never sinks into it. */
constexpr float kFootLift = 0.02f;

juce::PixelARGB* rowOf (const juce::Image::BitmapData& data, int y)
{
    // The cast holds only for ARGB images; a picture in another pixel format would be read with
    // the wrong stride and channels.
    return reinterpret_cast<juce::PixelARGB*> (data.getLinePointer (y));
}

bool visible (const juce::PixelARGB& p, bool isLight)
{
    // Opaque black adds nothing when drawn as light, so for light some colour channel must be lit
    // too.
    return p.getAlpha() != 0 && (! isLight || p.getRed() != 0 || p.getGreen() != 0 || p.getBlue() != 0);
}

/** The pixel with its alpha lifted off the veil m, its colour premultiplied again. */
juce::PixelARGB withoutVeil (juce::PixelARGB p, double m)
{
    // Stored colours are multiplied by the old alpha, so that has to be divided out before the new
    // alpha is applied, or the colour would darken or brighten.
    p.unpremultiply();
    // With m = 0.2, alpha 51 becomes 0 and alpha 204 becomes (0.8 - 0.2) / 0.8 = 0.75, stored as
    // 191. Alphas below m would go negative and are clamped to 0. The caller keeps m below 1.
    const double a = std::clamp ((p.getAlpha() / 255.0 - m) / (1.0 - m), 0.0, 1.0);
    const auto alpha = (juce::uint8) std::nearbyint (a * 255.0); // halves to even
    if (alpha == 0)
        return juce::PixelARGB (0, 0, 0, 0);
    p.setAlpha (alpha);
    p.premultiply();
    return p;
}

juce::Image copyOf (const juce::Image& image, juce::Rectangle<int> box)
{
    // The new image is not cleared because the loop below overwrites every row in full. The box
    // must lie inside the source, and the source must be ARGB as well for the raw row copy to fit.
    juce::Image out (juce::Image::ARGB, box.getWidth(), box.getHeight(), false, juce::SoftwareImageType());
    const juce::Image::BitmapData src (image, box.getX(), box.getY(), box.getWidth(), box.getHeight());
    const juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < box.getHeight(); ++y)
        std::memcpy (dst.getLinePointer (y), src.getLinePointer (y), (size_t) box.getWidth() * sizeof (juce::PixelARGB));
    return out;
}
} // namespace

std::optional<double> borderMedian (const juce::Image& image)
{
    if (! image.isValid())
        return std::nullopt;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    std::vector<juce::uint8> alphas;
    for (int y = 0; y < data.height; ++y)
    {
        const auto* row = rowOf (data, y);
        // In a picture six pixels or less in either direction, every pixel belongs to the band.
        const bool edgeRow = y < kBorderBand || y >= data.height - kBorderBand;
        for (int x = 0; x < data.width; ++x)
            if (edgeRow || x < kBorderBand || x >= data.width - kBorderBand)
                alphas.push_back (row[x].getAlpha());
    }
    // Only the middle element is needed, so a partial sort is enough. For an even count this is
    // the upper of the two middle values: an 8 x 8 picture has 60 border pixels and takes index
    // 30.
    const auto middle = alphas.begin() + (std::ptrdiff_t) (alphas.size() / 2);
    std::nth_element (alphas.begin(), middle, alphas.end());
    return *middle / 255.0;
}

std::optional<double> removeShadowVeil (juce::Image& image)
{
    const auto m = borderMedian (image);
    // A median of 1 has no veil formula (it would divide by zero): the border is the body.
    if (! m || *m < kVeilThreshold || *m >= 1.0)
        return std::nullopt;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < data.height; ++y)
    {
        auto* row = rowOf (data, y);
        for (int x = 0; x < data.width; ++x)
            row[x] = withoutVeil (row[x], *m);
    }
    return m;
}

void cropToVisible (Sprite& sprite)
{
    if (! sprite.image.isValid())
        return;
    // The limits start inside out, so the first visible pixel sets all four, and maxX stays at -1
    // when there is none.
    int minX = sprite.image.getWidth(), minY = sprite.image.getHeight(), maxX = -1, maxY = -1;
    {
        // The inner scope releases the pixel access before the image is replaced further down.
        const juce::Image::BitmapData data (sprite.image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < data.height; ++y)
        {
            const auto* row = rowOf (data, y);
            for (int x = 0; x < data.width; ++x)
                if (visible (row[x], sprite.isLight))
                {
                    minX = std::min (minX, x);
                    maxX = std::max (maxX, x);
                    minY = std::min (minY, y);
                    maxY = std::max (maxY, y);
                }
        }
    }
    if (maxX < 0)
        return;
    // The margin stops at the picture's edges. Both ends are inclusive: visible columns 10 to 20
    // of a 100-pixel width give x0 = 9, x1 = 21 and a box 13 wide.
    const int x0 = std::max (minX - 1, 0), y0 = std::max (minY - 1, 0);
    const int x1 = std::min (maxX + 1, sprite.image.getWidth() - 1), y1 = std::min (maxY + 1, sprite.image.getHeight() - 1);
    const juce::Rectangle<int> box (x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    if (box == sprite.image.getBounds())
        return;
    sprite.image = copyOf (sprite.image, box);
    const juce::Point<float> origin ((float) x0, (float) y0);
    for (auto* p : { &sprite.anchor, &sprite.anchorTop, &sprite.beamBasePx, &sprite.beamTopPx })
        *p -= origin;
}

Foot footOf (const Sprite& s)
{
    // The negated comparisons also reject values that are not numbers. The last one requires the
    // top point to lie above the anchor, which keeps the division below positive.
    if (! s.image.isValid() || ! (s.pixelsPerMetre > 0.0f) || ! s.hasTopWorldZ || ! (s.topWorldZ > 0.0f)
        || ! (s.anchorTop.y < s.anchor.y))
        return {};
    const juce::Image::BitmapData data (s.image, juce::Image::BitmapData::readOnly);
    for (int y = data.height - 1; y >= 0; --y)
    {
        const auto* row = rowOf (data, y);
        double sumX = 0.0;
        int count = 0;
        for (int x = 0; x < data.width; ++x)
            if (row[x].getAlpha() >= kFootAlpha)
            {
                // The half moves from the pixel's left edge to its centre, so the average is a
                // true picture position.
                sumX += x + 0.5;
                ++count;
            }
        if (count == 0)
            continue;
        const float footY = (float) (y + 1);
        Foot foot;
        foot.offset = { (float) (sumX / count) - s.anchorTop.x, footY - s.anchorTop.y };
        // The height per pixel between top and anchor is extended down to the foot. With the top
        // at y = 10, the anchor at 110, a top height of 1.2 and a foot edge at 120, the drop is
        // 110 * 1.2 / 100 + 0.02 = 1.34.
        foot.drop = (footY - s.anchorTop.y) * s.topWorldZ / (s.anchor.y - s.anchorTop.y) + kFootLift;
        return foot;
    }
    return {};
}
} // namespace lumerand::ui::spritepixels
