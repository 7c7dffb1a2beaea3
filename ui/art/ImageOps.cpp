/*
 * Decodes pictures to software ARGB, splits them into opaque and translucent parts for drawing,
 * and brightens or lights their pixels in place. The two pixel-writing paths, scaleBrightness and
 * addDrawnLight, share an order: reject unusable input, clip to the image, detach from the cache,
 * then open the pixels and write. Colours are premultiplied, so both limit each channel to the
 * pixel's alpha, which they leave alone. Splitting goes from splitOpaque through refreshOpaque to
 * drawSplit, and refreshOpaque must run again after the source picture's opaque part changes.
 */
#include "ui/art/ImageOps.h"

#include "ui/art/Cache.h"
#include "ui/art/Resources.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace lumerand::ui::art
{
namespace
{
/** The smallest byte count that can hold any picture header worth decoding. */
constexpr int kMinPictureBytes = 5;

juce::Image clearedArgb (int width, int height)
{
    // The image starts fully transparent, so whatever a drawing leaves untouched keeps alpha 0,
    // which addDrawnLight relies on to skip it.
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

/** Read and write access to the channels of an ARGB or RGB pixel (RGB pixels are opaque). */
struct PixelRef
{
    juce::uint8* p;
    bool hasAlpha;

    int alpha() const noexcept { return hasAlpha ? p[juce::PixelARGB::indexA] : 255; }
    juce::uint8& red() const noexcept { return p[hasAlpha ? (int) juce::PixelARGB::indexR : (int) juce::PixelRGB::indexR]; }
    juce::uint8& green() const noexcept { return p[hasAlpha ? (int) juce::PixelARGB::indexG : (int) juce::PixelRGB::indexG]; }
    juce::uint8& blue() const noexcept { return p[hasAlpha ? (int) juce::PixelARGB::indexB : (int) juce::PixelRGB::indexB]; }
};

bool hasColour (const juce::Image& image)
{
    // Single-channel images are turned away because PixelRef can address only the ARGB and RGB
    // layouts.
    return image.isValid() && (image.getFormat() == juce::Image::ARGB || image.getFormat() == juce::Image::RGB);
}

/** Pictures handed out by the art cache share their pixels with it; give the caller's image
    pixels of its own before writing so the cached picture stays as it was made. Only the
    cache's pixels are detached: an image being painted through a live graphics context must
    keep its pixels, or the context's later drawing would go astray. */
void detachCachedPixels (juce::Image& image)
{
    // Reads the holder instead of calling Cache::get(), so a write never creates the cache; with
    // no live cache there are no shared pixels to protect.
    if (const auto* cache = Cache::singletonHolder.load(); cache != nullptr && cache->holdsPixels (image.getPixelData()))
        image = image.createCopy();
}

juce::uint8 limitedToAlpha (float value, int alpha) noexcept
{
    // Rounds before limiting, and limits before narrowing to a byte so that nothing wraps round:
    // 130.4 at alpha 100 becomes 100, not 130.
    return (juce::uint8) std::clamp ((int) std::nearbyint (value), 0, alpha);
}
} // namespace

bool nearlyEqual (float a, float b) noexcept
{
    const float diff = std::abs (a - b);
    // The tolerance grows with the larger value but never drops below one epsilon: about
    // 0.00000012 for values up to 1, about 0.00012 near 1000.
    return diff <= FLT_MIN || diff <= std::max ({ 1.0f, std::abs (a), std::abs (b) }) * FLT_EPSILON;
}

juce::Image png (const juce::String& fileName)
{
    int size = 0;
    const char* data = resourceFor (fileName, size);
    if (data == nullptr || size < kMinPictureBytes)
        return {};

    // The last argument makes the stream read the resource bytes where they lie instead of copying
    // them first.
    juce::MemoryInputStream stream (data, (size_t) size, false);
    const auto decoded = juce::ImageFileFormat::loadFrom (stream);
    if (! decoded.isValid())
        return {};

    // The decoder's own ARGB software picture is what drawing it over transparency would give.
    if (decoded.getFormat() == juce::Image::ARGB
        && dynamic_cast<juce::SoftwareImageType*> (decoded.getPixelData()->createType().get()) != nullptr)
        return decoded;

    auto out = clearedArgb (decoded.getWidth(), decoded.getHeight());
    juce::Graphics g (out);
    g.drawImageTransformed (decoded, juce::AffineTransform());
    return out;
}

namespace
{
bool opaqueAt (const juce::Image::BitmapData& data, int x, int y) noexcept
{
    return data.getPixelPointer (x, y)[juce::PixelARGB::indexA] == 255;
}

/** The run of opaque pixels in row `y` that holds column `x`, empty when that pixel is not opaque. */
juce::Range<int> opaqueRun (const juce::Image::BitmapData& data, int x, int y)
{
    if (! opaqueAt (data, x, y))
        return {};
    // The range is half-open: `lo` is the first opaque column and `hi` is one past the last, so a
    // single opaque pixel gives a length of 1.
    int lo = x, hi = x + 1;
    while (lo > 0 && opaqueAt (data, lo - 1, y))
        --lo;
    while (hi < data.width && opaqueAt (data, hi, y))
        ++hi;
    return { lo, hi };
}

/** Grows the opaque rectangle from the middle row up, then down, while its area grows. */
juce::Rectangle<int> opaqueMiddle (const juce::Image::BitmapData& data)
{
    const int mx = data.width / 2, my = data.height / 2;
    auto cols = opaqueRun (data, mx, my);
    // Growth starts from this row, so a picture with a hole at its centre yields no rectangle,
    // however opaque it is elsewhere.
    if (cols.isEmpty())
        return {};
    int top = my, bottom = my + 1;
    const auto grow = [&] (int& edge, int step, int limit)
    {
        // `top` is inclusive and `bottom` exclusive, so the next row to try is top - 1 going up
        // but `bottom` itself going down. The limits, -1 and the height, are the first rows
        // outside the picture.
        for (int y = edge + (step < 0 ? -1 : 0); y != limit; y += step)
        {
            const auto next = cols.getIntersectionWith (opaqueRun (data, mx, y));
            // Compares the area with the new row against the area without it. With 10 columns and
            // 4 rows (40), a row narrowing it to 8 gives 8 x 5 = 40 and is taken, while 7 x 5 = 35
            // ends the growth. A row that is not opaque at the middle column gives 0 and ends it
            // too.
            if ((long) next.getLength() * (bottom - top + 1) < (long) cols.getLength() * (bottom - top))
                return;
            cols = next;
            edge += step;
        }
    };
    grow (top, -1, -1);
    // Goes second and starts from the columns left by the upward pass, so the rows already
    // gathered weigh in each comparison.
    grow (bottom, 1, data.height);
    return { cols.getStart(), top, cols.getLength(), bottom - top };
}
} // namespace

SplitPicture splitOpaque (const juce::Image& picture)
{
    SplitPicture split;
    split.picture = picture;
    if (! picture.isValid())
        return split;
    const auto whole = picture.getBounds();
    // Pictures in other formats skip the search, leave `opaqueArea` empty and so end up whole in
    // the first rim.
    if (picture.getFormat() == juce::Image::ARGB)
    {
        const juce::Image::BitmapData data (picture, juce::Image::BitmapData::readOnly);
        split.opaqueArea = opaqueMiddle (data);
    }
    if (split.opaqueArea.isEmpty())
    {
        split.rims[0] = whole;
        return split;
    }
    const auto o = split.opaqueArea;
    // The upper and lower rims span the full width and the side rims only the opaque rows, so no
    // pixel is drawn twice, which would blend translucent ones twice. For a 100 x 60 picture with
    // an opaque area of 80 x 50 at (10, 5), the rims are two of 100 x 5 and two of 10 x 50.
    split.rims = { whole.withBottom (o.getY()), whole.withTop (o.getBottom()),
                   o.withLeft (0).withRight (o.getX()), o.withLeft (o.getRight()).withRight (whole.getRight()) };
    // Left uncleared because the refresh below writes every pixel of it.
    split.opaque = juce::Image (juce::Image::RGB, o.getWidth(), o.getHeight(), false, juce::SoftwareImageType());
    refreshOpaque (split, o);
    return split;
}

void refreshOpaque (SplitPicture& split, juce::Rectangle<int> area)
{
    const auto o = split.opaqueArea;
    // Clipping lets callers pass any area of the picture; parts in the rims need no refresh, as
    // the rims share the picture's pixels.
    area = area.getIntersection (o);
    if (area.isEmpty() || split.opaque.isNull())
        return;
    const juce::Image::BitmapData from (split.picture, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                        juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (split.opaque, area.getX() - o.getX(), area.getY() - o.getY(), area.getWidth(),
                                area.getHeight(), juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < area.getHeight(); ++y)
    {
        const auto* in = from.getLinePointer (y);
        auto* out = to.getLinePointer (y);
        // Each side steps by its own stride, since the two formats differ in pixel size. Dropping
        // the alpha loses nothing at 255, where premultiplied and plain colours are equal.
        for (int x = 0; x < area.getWidth(); ++x, in += from.pixelStride, out += to.pixelStride)
            reinterpret_cast<juce::PixelRGB*> (out)->set (*reinterpret_cast<const juce::PixelARGB*> (in));
    }
}

void drawSplit (juce::Graphics& g, const SplitPicture& split, int x, int y)
{
    if (split.opaque.isValid())
        g.drawImageAt (split.opaque, x + split.opaqueArea.getX(), y + split.opaqueArea.getY());
    // A rim is empty where the opaque area reaches that edge of the picture.
    for (const auto& rim : split.rims)
        if (! rim.isEmpty())
            g.drawImageAt (split.picture.getClippedImage (rim), x + rim.getX(), y + rim.getY());
}

void scaleBrightness (juce::Image& image, const juce::Path& path, float factor)
{
    if (! hasColour (image) || nearlyEqual (factor, 1.0f))
        return;

    const auto bounds = path.getBounds();
    // Rounds outwards so partly covered edge pixels are included: a path from x = 2.3 to 5.6 gives
    // 2 to 6, then 1 to 7 once expanded.
    const int left = (int) std::floor (bounds.getX()), top = (int) std::floor (bounds.getY());
    const int right = (int) std::ceil (bounds.getRight()), bottom = (int) std::ceil (bounds.getBottom());
    const auto area = juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom)
                          .expanded (1)
                          .getIntersection (image.getBounds());
    if (area.isEmpty())
        return;

    // The path is rendered into a coverage mask the size of the area, starting at zero, so
    // antialiased edges get a proportional share of the change.
    juce::Image mask (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (mask);
        g.setColour (juce::Colours::white);
        g.fillPath (path, juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()));
    }

    // Must come before the pixels are opened below: detaching can give `image` new pixels, and an
    // earlier BitmapData would still write into the cached ones.
    detachCachedPixels (image);
    const bool hasAlpha = image.getFormat() == juce::Image::ARGB;
    const juce::Image::BitmapData coverage (mask, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData pixels (image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                    juce::Image::BitmapData::readWrite);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const int m = *coverage.getPixelPointer (x, y);
            if (m == 0)
                continue;
            // Fades from no change at coverage 0 to the full factor at 255. With factor 0.5 and
            // coverage 128, k is about 0.749, so a channel of 200 becomes 150.
            const float k = ((float) m / 255.0f) * (factor - 1.0f) + 1.0f;
            const PixelRef px { pixels.getPixelPointer (x, y), hasAlpha };
            const int a = px.alpha();
            px.red() = limitedToAlpha ((float) px.red() * k, a);
            px.green() = limitedToAlpha ((float) px.green() * k, a);
            px.blue() = limitedToAlpha ((float) px.blue() * k, a);
        }
}

juce::Image drawnLight (juce::Rectangle<int> area, const juce::Image& light, const juce::AffineTransform& lightToDestination)
{
    if (! light.isValid() || area.getWidth() <= 0 || area.getHeight() <= 0)
        return {};
    auto scratch = clearedArgb (area.getWidth(), area.getHeight());
    juce::Graphics g (scratch);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // The added translation is applied after the caller's transform and moves the area's top-left
    // corner to the scratch picture's origin.
    g.drawImageTransformed (light, lightToDestination.translated ((float) -area.getX(), (float) -area.getY()));
    return scratch;
}

void addDrawnLight (juce::Image& destination, juce::Point<int> at, const juce::Image& drawn, juce::Colour colour, float amount)
{
    // Written as a negated comparison so that a NaN amount is rejected along with zero and
    // negative ones.
    if (! hasColour (destination) || ! drawn.isValid() || ! (amount > 0.0f))
        return;
    const auto clipped = drawn.getBounds().translated (at.x, at.y).getIntersection (destination.getBounds());
    if (clipped.isEmpty())
        return;

    // For a colour channel of 128 and an amount of 0.5 the gain is about 0.251, so a light channel
    // of 200 adds 50.
    const float gainR = (float) colour.getRed() / 255.0f * amount;
    const float gainG = (float) colour.getGreen() / 255.0f * amount;
    const float gainB = (float) colour.getBlue() / 255.0f * amount;

    detachCachedPixels (destination);
    const bool hasAlpha = destination.getFormat() == juce::Image::ARGB;
    // Subtracting `at` turns destination pixels back into light pixels: a light placed at x = -3
    // is read from its column 3 on.
    const juce::Image::BitmapData lit (drawn, clipped.getX() - at.x, clipped.getY() - at.y, clipped.getWidth(),
                                       clipped.getHeight());
    juce::Image::BitmapData pixels (destination, clipped.getX(), clipped.getY(), clipped.getWidth(),
                                    clipped.getHeight(), juce::Image::BitmapData::readWrite);
    for (int y = 0; y < clipped.getHeight(); ++y)
        for (int x = 0; x < clipped.getWidth(); ++x)
        {
            const auto* l = lit.getPixelPointer (x, y);
            if (l[juce::PixelARGB::indexA] == 0)
                continue;
            const PixelRef px { pixels.getPixelPointer (x, y), hasAlpha };
            const int a = px.alpha();
            const auto add = [a] (juce::uint8& channel, int lightChannel, float gain)
            {
                const int n = (int) std::nearbyint ((float) lightChannel * gain);
                // Summed as int and limited before narrowing: 230 + 50 gives 255 on an opaque
                // pixel instead of wrapping to 24.
                channel = (juce::uint8) std::min (a, (int) channel + n);
            };
            add (px.red(), l[juce::PixelARGB::indexR], gainR);
            add (px.green(), l[juce::PixelARGB::indexG], gainG);
            add (px.blue(), l[juce::PixelARGB::indexB], gainB);
        }
}

void addLight (juce::Image& destination, juce::Rectangle<int> area, const juce::Image& light,
               const juce::AffineTransform& lightToDestination, juce::Colour colour, float amount)
{
    if (! hasColour (destination) || ! light.isValid() || ! (amount > 0.0f))
        return;
    // Clipping first keeps the resampling to visible pixels and makes the drawn picture's corner
    // match the position passed on. An area outside the destination gives a null picture, which
    // addDrawnLight ignores.
    const auto clipped = area.getIntersection (destination.getBounds());
    addDrawnLight (destination, clipped.getPosition(), drawnLight (clipped, light, lightToDestination), colour, amount);
}
} // namespace lumerand::ui::art
