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

/** Tap lists laid end to end: output index c uses taps[first[c]] up to taps[first[c + 1]]. */
struct TapTable
{
    std::vector<Tap> taps;
    std::vector<size_t> first;
};

TapTable flattened (const std::vector<std::vector<Tap>>& lists)
{
    TapTable table;
    table.first.push_back (0);
    for (const auto& list : lists)
    {
        table.taps.insert (table.taps.end(), list.begin(), list.end());
        table.first.push_back (table.taps.size());
    }
    return table;
}

/** One source row resampled horizontally into (alpha, red, green, blue) floats per output column. */
void resampleRow (const juce::Image::BitmapData& in, int y, const TapTable& xTaps, float* row)
{
    const juce::uint8* line = in.getLinePointer (y);
    const size_t stride = (size_t) in.pixelStride;
    for (size_t x = 0; x + 1 < xTaps.first.size(); ++x)
    {
        float a = 0.0f, r = 0.0f, g = 0.0f, b = 0.0f;
        for (size_t t = xTaps.first[x]; t < xTaps.first[x + 1]; ++t)
        {
            const auto& tap = xTaps.taps[t];
            const auto* p = line + (size_t) tap.index * stride;
            a += tap.weight * (float) p[juce::PixelARGB::indexA];
            r += tap.weight * (float) p[juce::PixelARGB::indexR];
            g += tap.weight * (float) p[juce::PixelARGB::indexG];
            b += tap.weight * (float) p[juce::PixelARGB::indexB];
        }
        float* out = row + x * 4;
        out[0] = a;
        out[1] = r;
        out[2] = g;
        out[3] = b;
    }
}

/** Output row `y`: the vertical taps over their resampled rows, rounded and kept premultiplied. */
void writeRow (juce::Image::BitmapData& dst, int y, const std::vector<Tap>& taps, const std::vector<const float*>& rows)
{
    // The conversion truncates toward zero as std::trunc would, without its library call.
    const auto toByte = [] (float s) { return std::clamp ((int) (s + 0.5f), 0, 255); };
    juce::uint8* line = dst.getLinePointer (y);
    for (int x = 0; x < dst.width; ++x)
    {
        float sum[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        for (size_t t = 0; t < taps.size(); ++t)
        {
            const float* v = rows[t] + (size_t) x * 4;
            for (int k = 0; k < 4; ++k)
                sum[k] += taps[t].weight * v[k];
        }
        const int a = toByte (sum[0]);
        auto* p = line + (size_t) x * (size_t) dst.pixelStride;
        p[juce::PixelARGB::indexA] = (juce::uint8) a;
        p[juce::PixelARGB::indexR] = (juce::uint8) std::min (toByte (sum[1]), a);
        p[juce::PixelARGB::indexG] = (juce::uint8) std::min (toByte (sum[2]), a);
        p[juce::PixelARGB::indexB] = (juce::uint8) std::min (toByte (sum[3]), a);
    }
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

    // The decoder's own ARGB software picture is what drawing it over transparency would give.
    if (decoded.getFormat() == juce::Image::ARGB
        && dynamic_cast<juce::SoftwareImageType*> (decoded.getPixelData()->createType().get()) != nullptr)
        return decoded;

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
    const auto xTaps = flattened (areaTaps (src.getWidth(), outW));
    const auto yTaps = areaTaps (src.getHeight(), outH);

    // The output rows' source rows are consecutive and move forward, so a ring of horizontally
    // resampled rows as deep as the longest vertical tap list holds all one output row needs
    // without resampling the whole picture at once.
    size_t depth = 1;
    for (const auto& taps : yTaps)
        depth = std::max (depth, taps.size());
    const size_t rowFloats = (size_t) outW * 4;
    std::vector<float> ring (depth * rowFloats);
    std::vector<int> held (depth, -1);
    std::vector<const float*> tapRows;

    const juce::Image::BitmapData in (src, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < outH; ++y)
    {
        const auto& taps = yTaps[(size_t) y];
        tapRows.clear();
        for (const auto& tap : taps)
        {
            const size_t slot = (size_t) tap.index % depth;
            float* row = &ring[slot * rowFloats];
            if (held[slot] != tap.index)
            {
                resampleRow (in, tap.index, xTaps, row);
                held[slot] = tap.index;
            }
            tapRows.push_back (row);
        }
        writeRow (dst, y, taps, tapRows);
    }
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
    if (cols.isEmpty())
        return {};
    int top = my, bottom = my + 1;
    const auto grow = [&] (int& edge, int step, int limit)
    {
        for (int y = edge + (step < 0 ? -1 : 0); y != limit; y += step)
        {
            const auto next = cols.getIntersectionWith (opaqueRun (data, mx, y));
            if ((long) next.getLength() * (bottom - top + 1) < (long) cols.getLength() * (bottom - top))
                return;
            cols = next;
            edge += step;
        }
    };
    grow (top, -1, -1);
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
    split.rims = { whole.withBottom (o.getY()), whole.withTop (o.getBottom()),
                   o.withLeft (0).withRight (o.getX()), o.withLeft (o.getRight()).withRight (whole.getRight()) };
    split.opaque = juce::Image (juce::Image::RGB, o.getWidth(), o.getHeight(), false, juce::SoftwareImageType());
    refreshOpaque (split, o);
    return split;
}

void refreshOpaque (SplitPicture& split, juce::Rectangle<int> area)
{
    const auto o = split.opaqueArea;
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
        for (int x = 0; x < area.getWidth(); ++x, in += from.pixelStride, out += to.pixelStride)
            reinterpret_cast<juce::PixelRGB*> (out)->set (*reinterpret_cast<const juce::PixelARGB*> (in));
    }
}

void drawSplit (juce::Graphics& g, const SplitPicture& split, int x, int y)
{
    if (split.opaque.isValid())
        g.drawImageAt (split.opaque, x + split.opaqueArea.getX(), y + split.opaqueArea.getY());
    for (const auto& rim : split.rims)
        if (! rim.isEmpty())
            g.drawImageAt (split.picture.getClippedImage (rim), x + rim.getX(), y + rim.getY());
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
