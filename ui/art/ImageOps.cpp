#include "ui/art/ImageOps.h"

#include "ui/art/Cache.h"
#include "ui/art/Resources.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace lumerand::ui::art
{
namespace
{
/** The smallest byte count that can hold any picture header worth decoding. */
constexpr int kMinPictureBytes = 5;
/** Overlaps smaller than this are rounding noise at an interval's edge, not a tap. */
constexpr double kMinOverlap = 1e-9;

juce::Image clearedArgb (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

/** One resampling tap: a source index and its share of the output pixel. */
struct Tap
{
    int32_t index;
    float weight;
};

/** Per output index, the source pixels it covers and their weights, for `n` source pixels
    spread over `m` output pixels. */
std::vector<std::vector<Tap>> areaTaps (int n, int m)
{
    std::vector<std::vector<Tap>> taps ((size_t) m);
    const double f = (double) n / (double) m;
    for (int c = 0; c < m; ++c)
    {
        const double lo = c * f, hi = (c + 1) * f;
        auto& list = taps[(size_t) c];
        const int first = std::max (0, (int) std::floor (lo));
        const int end = std::min ((int) std::ceil (hi), n);
        for (int i = first; i < end; ++i)
        {
            const double overlap = std::min ((double) i + 1.0, hi) - std::max ((double) i, lo);
            if (overlap > kMinOverlap)
                list.push_back ({ i, (float) (overlap / f) });
        }
        if (list.empty())
            list.push_back ({ std::clamp ((int) lo, 0, n - 1), 1.0f });
    }
    return taps;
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
    return image.isValid() && (image.getFormat() == juce::Image::ARGB || image.getFormat() == juce::Image::RGB);
}

/** Pictures handed out by the art cache share their pixels with it; give the caller's image
    pixels of its own before writing so the cached picture stays as it was made. Only the
    cache's pixels are detached: an image being painted through a live graphics context must
    keep its pixels, or the context's later drawing would go astray. */
void detachCachedPixels (juce::Image& image)
{
    if (const auto* cache = Cache::singletonHolder.load(); cache != nullptr && cache->holdsPixels (image.getPixelData()))
        image = image.createCopy();
}

juce::uint8 limitedToAlpha (float value, int alpha) noexcept
{
    return (juce::uint8) std::clamp ((int) std::nearbyint (value), 0, alpha);
}
} // namespace

bool nearlyEqual (float a, float b) noexcept
{
    const float diff = std::abs (a - b);
    return diff <= FLT_MIN || diff <= std::max ({ 1.0f, std::abs (a), std::abs (b) }) * FLT_EPSILON;
}

juce::Image png (const juce::String& fileName)
{
    int size = 0;
    const char* data = resourceFor (fileName, size);
    if (data == nullptr || size < kMinPictureBytes)
        return {};

    juce::MemoryInputStream stream (data, (size_t) size, false);
    const auto decoded = juce::ImageFileFormat::loadFrom (stream);
    if (! decoded.isValid())
        return {};

    auto out = clearedArgb (decoded.getWidth(), decoded.getHeight());
    juce::Graphics g (out);
    g.drawImageTransformed (decoded, juce::AffineTransform());
    return out;
}

juce::Image scaledByArea (const juce::Image& source, int width, int height)
{
    const int outW = std::max (width, 1), outH = std::max (height, 1);
    auto out = clearedArgb (outW, outH);
    if (! source.isValid())
        return out;

    const auto src = source.convertedToFormat (juce::Image::ARGB);
    const int sw = src.getWidth(), sh = src.getHeight();
    const auto xTaps = areaTaps (sw, outW);
    const auto yTaps = areaTaps (sh, outH);

    // Horizontal pass into rows of (alpha, red, green, blue) floats.
    std::vector<float> rows ((size_t) sh * (size_t) outW * 4, 0.0f);
    {
        const juce::Image::BitmapData in (src, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < outW; ++x)
            {
                float* acc = &rows[((size_t) y * (size_t) outW + (size_t) x) * 4];
                for (const auto& tap : xTaps[(size_t) x])
                {
                    const auto* p = in.getPixelPointer (tap.index, y);
                    acc[0] += tap.weight * (float) p[juce::PixelARGB::indexA];
                    acc[1] += tap.weight * (float) p[juce::PixelARGB::indexR];
                    acc[2] += tap.weight * (float) p[juce::PixelARGB::indexG];
                    acc[3] += tap.weight * (float) p[juce::PixelARGB::indexB];
                }
            }
    }

    // Vertical pass, rounded and kept premultiplied.
    juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x)
        {
            float sum[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
            for (const auto& tap : yTaps[(size_t) y])
            {
                const float* v = &rows[((size_t) tap.index * (size_t) outW + (size_t) x) * 4];
                for (int k = 0; k < 4; ++k)
                    sum[k] += tap.weight * v[k];
            }
            const auto toByte = [] (float s) { return std::clamp ((int) std::trunc (s + 0.5f), 0, 255); };
            const int a = toByte (sum[0]);
            auto* p = dst.getPixelPointer (x, y);
            p[juce::PixelARGB::indexA] = (juce::uint8) a;
            p[juce::PixelARGB::indexR] = (juce::uint8) std::min (toByte (sum[1]), a);
            p[juce::PixelARGB::indexG] = (juce::uint8) std::min (toByte (sum[2]), a);
            p[juce::PixelARGB::indexB] = (juce::uint8) std::min (toByte (sum[3]), a);
        }
    return out;
}

void scaleBrightness (juce::Image& image, const juce::Path& path, float factor)
{
    if (! hasColour (image) || nearlyEqual (factor, 1.0f))
        return;

    const auto bounds = path.getBounds();
    const int left = (int) std::floor (bounds.getX()), top = (int) std::floor (bounds.getY());
    const int right = (int) std::ceil (bounds.getRight()), bottom = (int) std::ceil (bounds.getBottom());
    const auto area = juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom)
                          .expanded (1)
                          .getIntersection (image.getBounds());
    if (area.isEmpty())
        return;

    juce::Image mask (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (mask);
        g.setColour (juce::Colours::white);
        g.fillPath (path, juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()));
    }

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
            const float k = ((float) m / 255.0f) * (factor - 1.0f) + 1.0f;
            const PixelRef px { pixels.getPixelPointer (x, y), hasAlpha };
            const int a = px.alpha();
            px.red() = limitedToAlpha ((float) px.red() * k, a);
            px.green() = limitedToAlpha ((float) px.green() * k, a);
            px.blue() = limitedToAlpha ((float) px.blue() * k, a);
        }
}

void addLight (juce::Image& destination, juce::Rectangle<int> area, const juce::Image& light,
               const juce::AffineTransform& lightToDestination, juce::Colour colour, float amount)
{
    if (! hasColour (destination) || ! light.isValid() || ! (amount > 0.0f))
        return;
    const auto clipped = area.getIntersection (destination.getBounds());
    if (clipped.getWidth() <= 0 || clipped.getHeight() <= 0)
        return;

    auto scratch = clearedArgb (clipped.getWidth(), clipped.getHeight());
    {
        juce::Graphics g (scratch);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageTransformed (light, lightToDestination.translated ((float) -clipped.getX(), (float) -clipped.getY()));
    }

    const float gainR = (float) colour.getRed() / 255.0f * amount;
    const float gainG = (float) colour.getGreen() / 255.0f * amount;
    const float gainB = (float) colour.getBlue() / 255.0f * amount;

    detachCachedPixels (destination);
    const bool hasAlpha = destination.getFormat() == juce::Image::ARGB;
    const juce::Image::BitmapData lit (scratch, juce::Image::BitmapData::readOnly);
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
                channel = (juce::uint8) std::min (a, (int) channel + n);
            };
            add (px.red(), l[juce::PixelARGB::indexR], gainR);
            add (px.green(), l[juce::PixelARGB::indexG], gainG);
            add (px.blue(), l[juce::PixelARGB::indexB], gainB);
        }
}
} // namespace lumerand::ui::art
