#include "ui/stage/PictureResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumerand::ui::raster
{
namespace
{
/** Maps whose determinant is smaller than this have no usable inverse. */
constexpr double kMinDeterminant = 1e-12;
/** Halvings beyond this are never needed: the picture is a single texel long before. */
constexpr int kMaxLevels = 30;
/** Sub-texel steps of the bilinear weights. */
constexpr int kWeightBits = 8;
constexpr int kWeightOne = 1 << kWeightBits;

PictureResampler::Mapping withoutCopy (PictureResampler::Mapping m) noexcept
{
    m.wholePixels = false;
    return m;
}

/** std::floor for values well inside the int range (a texel position inside the picture's
    margin), without the library call the baseline instruction set makes of it. */
inline int floorToInt (double t) noexcept
{
    const int i = (int) t;
    return (double) i > t ? i - 1 : i;
}

/** 2 x 2 box average of premultiplied pixels, rounded. */
juce::PixelARGB average (juce::PixelARGB a, juce::PixelARGB b, juce::PixelARGB c, juce::PixelARGB d) noexcept
{
    const auto mean = [] (int p, int q, int r, int s) { return (std::uint8_t) ((p + q + r + s + 2) >> 2); };
    return juce::PixelARGB (mean (a.getAlpha(), b.getAlpha(), c.getAlpha(), d.getAlpha()),
                            mean (a.getRed(), b.getRed(), c.getRed(), d.getRed()),
                            mean (a.getGreen(), b.getGreen(), c.getGreen(), d.getGreen()),
                            mean (a.getBlue(), b.getBlue(), c.getBlue(), d.getBlue()));
}

/** Bilinear blend of four premultiplied texels with 8-bit weights, rounded; a blend of
    premultiplied values stays premultiplied. */
inline juce::PixelARGB blend (juce::PixelARGB p00, juce::PixelARGB p10, juce::PixelARGB p01, juce::PixelARGB p11,
                              int wx, int wy) noexcept
{
    const int w00 = (kWeightOne - wx) * (kWeightOne - wy), w10 = wx * (kWeightOne - wy);
    const int w01 = (kWeightOne - wx) * wy, w11 = wx * wy;
    constexpr int kShift = 2 * kWeightBits, kHalf = 1 << (kShift - 1);
    const auto mix = [&] (int a, int b, int c, int d) { return (std::uint8_t) ((a * w00 + b * w10 + c * w01 + d * w11 + kHalf) >> kShift); };
    return juce::PixelARGB (mix (p00.getAlpha(), p10.getAlpha(), p01.getAlpha(), p11.getAlpha()),
                            mix (p00.getRed(), p10.getRed(), p01.getRed(), p11.getRed()),
                            mix (p00.getGreen(), p10.getGreen(), p01.getGreen(), p11.getGreen()),
                            mix (p00.getBlue(), p10.getBlue(), p01.getBlue(), p11.getBlue()));
}
} // namespace

PictureResampler::PictureResampler (const juce::Image& source, Edge edgeMode, int levels)
    : edge (edgeMode)
{
    if (! source.isValid())
        return;
    picture = source.getFormat() == juce::Image::ARGB ? source : source.convertedToFormat (juce::Image::ARGB);
    // A software picture's pixels stay where they are while the image lives, so the data pointer
    // outlives this bitmap view.
    const juce::Image::BitmapData data (picture, juce::Image::BitmapData::readOnly);
    pixels0 = data.data;
    stride0 = data.lineStride;
    sizes.push_back ({ picture.getWidth(), picture.getHeight() });
    const int wanted = levels < 0 ? kMaxLevels : std::min (levels, kMaxLevels);
    while ((int) sizes.size() <= wanted && (sizes.back().w > 1 || sizes.back().h > 1))
        addHalving();
}

void PictureResampler::addHalving()
{
    const int level = (int) sizes.size() - 1;
    const Size from = sizes.back();
    const Size to { (from.w + 1) / 2, (from.h + 1) / 2 };
    std::vector<juce::PixelARGB> out ((size_t) to.w * (size_t) to.h);
    for (int y = 0; y < to.h; ++y)
    {
        const int y0 = 2 * y, y1 = std::min (2 * y + 1, from.h - 1);
        for (int x = 0; x < to.w; ++x)
        {
            const int x0 = 2 * x, x1 = std::min (2 * x + 1, from.w - 1);
            out[(size_t) y * (size_t) to.w + (size_t) x]
                = average (texel (level, x0, y0), texel (level, x1, y0), texel (level, x0, y1), texel (level, x1, y1));
        }
    }
    halvings.push_back (std::move (out));
    sizes.push_back (to);
}

juce::PixelARGB PictureResampler::texel (int level, int x, int y) const noexcept
{
    if (level == 0)
        return *reinterpret_cast<const juce::PixelARGB*> (pixels0 + (size_t) y * (size_t) stride0 + (size_t) x * 4);
    return halvings[(size_t) level - 1][(size_t) y * (size_t) sizes[(size_t) level].w + (size_t) x];
}

int PictureResampler::levelFor (const juce::AffineTransform& t) noexcept
{
    const double det = (double) t.mat00 * t.mat11 - (double) t.mat01 * t.mat10;
    if (! std::isfinite (det) || std::abs (det) < kMinDeterminant)
        return 0;
    // Columns of the inverse: texels per device pixel along x and along y.
    const double alongX = std::hypot ((double) t.mat11, (double) t.mat10) / std::abs (det);
    const double alongY = std::hypot ((double) t.mat01, (double) t.mat00) / std::abs (det);
    const double footprint = std::max (alongX, alongY);
    int level = 0;
    while (level < kMaxLevels && footprint > kMaxTexelsPerPixel * std::ldexp (1.0, level))
        ++level;
    return level;
}

PictureResampler::Mapping PictureResampler::mappingFor (const juce::AffineTransform& t) const noexcept
{
    Mapping m;
    if (! isValid())
        return m;
    const double a = t.mat00, b = t.mat01, tx = t.mat02, c = t.mat10, d = t.mat11, ty = t.mat12;
    const double det = a * d - b * c;
    if (! std::isfinite (det) || std::abs (det) < kMinDeterminant)
        return m;
    m.level = std::min (levelFor (t), (int) sizes.size() - 1);
    const double k = 1.0 / (det * std::ldexp (1.0, m.level));
    m.ux = d * k;
    m.uy = -b * k;
    m.u0 = -(m.ux * tx + m.uy * ty);
    m.vx = -c * k;
    m.vy = a * k;
    m.v0 = -(m.vx * tx + m.vy * ty);
    m.valid = std::isfinite (m.u0) && std::isfinite (m.v0) && std::isfinite (m.ux) && std::isfinite (m.vy);
    m.wholePixels = m.valid && m.level == 0 && m.ux == 1.0 && m.uy == 0.0 && m.vx == 0.0 && m.vy == 1.0
                    && m.u0 == std::round (m.u0) && m.v0 == std::round (m.v0) && std::abs (m.u0) < 1e9 && std::abs (m.v0) < 1e9;
    if (m.wholePixels)
    {
        m.shiftX = -(int) m.u0;
        m.shiftY = -(int) m.v0;
    }
    return m;
}

void PictureResampler::sampleRow (const Mapping& mapping, int y, int x0, int x1, juce::PixelARGB* out) const noexcept
{
    // A copy the compiler can keep in registers: stores through `out` could otherwise reach it.
    const Mapping m = mapping;
    if (m.wholePixels)
    {
        // The texels that land inside are copied; the general path below does the edges.
        const int ty = y - m.shiftY;
        const int from = std::clamp (m.shiftX, x0, x1), to = std::clamp (m.shiftX + width(), x0, x1);
        if (ty >= 0 && ty < height() && from < to)
        {
            std::memcpy (out + (from - x0), pixels0 + (size_t) ty * (size_t) stride0 + (size_t) (from - m.shiftX) * 4,
                         (size_t) (to - from) * 4);
            sampleRow (withoutCopy (m), y, x0, from, out);
            sampleRow (withoutCopy (m), y, to, x1, out + (to - x0));
            return;
        }
    }
    const Size size = m.valid ? sizes[(size_t) m.level] : Size {};
    // The picture's border in this halving's texels: the level-0 size scaled down, not rounded up.
    const double right = (double) width() / std::ldexp (1.0, m.level), bottom = (double) height() / std::ldexp (1.0, m.level);
    const double yc = y + 0.5;
    // The halving's rows, for the texels well inside it: read directly, without the edge rules.
    const std::uint8_t* level = nullptr;
    size_t stride = 0;
    if (m.valid)
    {
        level = m.level == 0 ? pixels0 : reinterpret_cast<const std::uint8_t*> (halvings[(size_t) m.level - 1].data());
        stride = m.level == 0 ? (size_t) stride0 : (size_t) size.w * sizeof (juce::PixelARGB);
    }
    for (int x = x0; x < x1; ++x)
    {
        auto& dest = out[x - x0];
        dest = juce::PixelARGB (0, 0, 0, 0);
        if (! m.valid)
            continue;
        const double xc = x + 0.5;
        const double u = m.ux * xc + m.uy * yc + m.u0, v = m.vx * xc + m.vy * yc + m.v0;
        if (edge == Edge::clamp ? ! (u >= 0.0 && u <= right && v >= 0.0 && v <= bottom)
                                : ! (u > -0.5 && u < size.w + 0.5 && v > -0.5 && v < size.h + 0.5))
            continue;
        // Texel centres sit at i + 0.5; the fixed-point position splits into a texel and weights.
        const int fu = floorToInt ((u - 0.5) * kWeightOne), fv = floorToInt ((v - 0.5) * kWeightOne);
        const int i = fu >> kWeightBits, j = fv >> kWeightBits;
        const int wx = fu & (kWeightOne - 1), wy = fv & (kWeightOne - 1);
        if (i >= 0 && j >= 0 && i + 1 < size.w && j + 1 < size.h)
        {
            const auto* p0 = reinterpret_cast<const juce::PixelARGB*> (level + (size_t) j * stride) + i;
            const auto* p1 = reinterpret_cast<const juce::PixelARGB*> (level + (size_t) (j + 1) * stride) + i;
            // Four clear texels blend to clear (the rounding half is below one step): a sprite's
            // empty margins skip the arithmetic.
            if ((wx | wy) == 0)
                dest = p0[0];
            else if ((p0[0].getNativeARGB() | p0[1].getNativeARGB() | p1[0].getNativeARGB() | p1[1].getNativeARGB()) != 0)
                dest = blend (p0[0], p0[1], p1[0], p1[1], wx, wy);
            continue;
        }
        const auto at = [&] (int tx, int ty)
        {
            if (edge == Edge::clamp)
                return texel (m.level, std::clamp (tx, 0, size.w - 1), std::clamp (ty, 0, size.h - 1));
            if (tx < 0 || ty < 0 || tx >= size.w || ty >= size.h)
                return juce::PixelARGB (0, 0, 0, 0);
            return texel (m.level, tx, ty);
        };
        if ((wx | wy) == 0)
            dest = at (i, j);
        else
            dest = blend (at (i, j), at (i + 1, j), at (i, j + 1), at (i + 1, j + 1), wx, wy);
    }
}

size_t PictureResampler::bytesHeld() const noexcept
{
    size_t bytes = 0;
    for (const auto& h : halvings)
        bytes += h.capacity() * sizeof (juce::PixelARGB);
    return bytes;
}
} // namespace lumerand::ui::raster
