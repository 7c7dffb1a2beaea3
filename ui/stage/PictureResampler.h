#pragma once
// Drawing a picture through an affine map, one output pixel at a time. Every pixel is a function
// of its own coordinates alone, so a picture drawn in pieces, in any order and on any number of
// threads, has the same bytes as one drawn whole: the stage picture relies on that to update a
// few rectangles and still equal a fresh build. Shrinking goes through halvings of the picture
// (box-filtered, built once), so a sprite drawn at a fifth of its size does not alias.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace lumerand::ui::raster
{
class PictureResampler
{
public:
    /** What lies outside the picture: nothing (sprites), or its edge pixels, up to the picture's
        border, with nothing beyond (plates, which cover the view). */
    enum class Edge
    {
        transparent,
        clamp
    };

    /** One drawing: device pixel centres mapped back into texels of one halving. */
    struct Mapping
    {
        int level = 0;
        /** Texel coordinates (texel centres at i + 0.5) of the device point (x, y):
            u = ux * x + uy * y + u0, v = vx * x + vy * y + v0. */
        double ux = 0.0, uy = 0.0, u0 = 0.0;
        double vx = 0.0, vy = 0.0, v0 = 0.0;
        bool valid = false;
        /** Texel (x - shiftX, y - shiftY) of the picture lands on device pixel (x, y), one to one:
            rows are copied. */
        bool wholePixels = false;
        int shiftX = 0, shiftY = 0;
    };

    PictureResampler() = default;
    /** Takes a premultiplied ARGB picture (other formats are converted) and builds its halvings
        down to `levels` (all of them when negative). The picture is shared, not copied. */
    PictureResampler (const juce::Image& picture, Edge edge, int levels = -1);

    bool isValid() const noexcept { return ! sizes.empty(); }
    int width() const noexcept { return isValid() ? sizes[0].w : 0; }
    int height() const noexcept { return isValid() ? sizes[0].h : 0; }

    /** The halving a drawing through `toDevice` (picture pixels to device pixels) needs: the
        least whose texels each cover at most kMaxTexelsPerPixel device pixels along both axes. */
    static int levelFor (const juce::AffineTransform& toDevice) noexcept;

    /** The mapping of a drawing through `toDevice`; not valid when the map has no inverse. Uses
        the needed halving, or the smallest that was built. */
    Mapping mappingFor (const juce::AffineTransform& toDevice) const noexcept;

    /** Premultiplied ARGB of the device pixels [x0, x1) of row y, bilinear between texels. */
    void sampleRow (const Mapping& m, int y, int x0, int x1, juce::PixelARGB* out) const noexcept;

    /** Bytes held by the halvings (the picture itself belongs to its owner). */
    size_t bytesHeld() const noexcept;

    /** Largest texel footprint, in texels per device pixel, drawn from a halving without going
        to the next one. */
    static constexpr double kMaxTexelsPerPixel = 1.5;

private:
    struct Size
    {
        int w = 0, h = 0;
    };

    juce::PixelARGB texel (int level, int x, int y) const noexcept;
    void addHalving();

    juce::Image picture;
    Edge edge = Edge::transparent;
    /** Level 0 is the picture's own pixels; the others live in `halvings`. */
    const std::uint8_t* pixels0 = nullptr;
    int stride0 = 0;
    std::vector<Size> sizes;
    std::vector<std::vector<juce::PixelARGB>> halvings;
};
} // namespace lumerand::ui::raster
