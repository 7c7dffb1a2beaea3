#pragma once
// The pixel arithmetic of the stage picture, written once for every pass. Light is linear,
// premultiplied by coverage, held as float (1 = full) or as 16-bit fixed point (65535 = full);
// pictures are premultiplied ARGB bytes, encoded and decoded through the sRGB tables.

#include "ui/stage/SrgbTables.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace lumerand::ui::raster
{
/** Row scratch of one thread; grows to the widest row it meets. */
template <typename T>
T* scratchRow (std::vector<T>& buffer, size_t size)
{
    if (buffer.size() < size)
        buffer.resize (size);
    return buffer.data();
}

/** Full light in 16-bit fixed point. */
inline constexpr int kFull16 = 65535;

/** Byte offsets of the channels inside a premultiplied ARGB pixel. */
inline constexpr int kRed = juce::PixelARGB::indexR;
inline constexpr int kGreen = juce::PixelARGB::indexG;
inline constexpr int kBlue = juce::PixelARGB::indexB;
inline constexpr int kAlpha = juce::PixelARGB::indexA;
/** R, G, B in the order every light record keeps its channels. */
inline constexpr int kChannels[3] = { kRed, kGreen, kBlue };

/** Linear light, premultiplied by coverage a (above 0), of one channel of a premultiplied 8-bit
    pixel: un-premultiplied to its sRGB code first, so a soft edge keeps its body's colour. */
inline float coverageLight (int channel, int a, const SrgbTables& t) noexcept
{
    const int code = std::min (255, (255 * channel + a / 2) / a);
    return t.toLinear[(size_t) code] * (float) a / 255.0f;
}

/** Float light in 16-bit fixed point, rounded; 0 for nothing (or not a number), full at 1. */
inline int to16 (float v) noexcept
{
    if (! (v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return kFull16;
    return (int) (v * (float) kFull16 + 0.5f);
}

/** coverageLight in 16-bit fixed point for every coverage a (rows) and channel byte (columns),
    built once: bodies and glows keep their sprite's bytes and light them through it. */
inline const std::array<std::uint16_t, 256 * 256>& coverageTable()
{
    static const auto table = []
    {
        std::array<std::uint16_t, 256 * 256> t {};
        for (int a = 1; a < 256; ++a)
            for (int c = 0; c < 256; ++c)
                t[(size_t) (a * 256 + c)] = (std::uint16_t) to16 (coverageLight (c, a, srgb()));
        return t;
    }();
    return table;
}

/** The 16-bit light of one channel byte of a premultiplied pixel of coverage a. */
inline int coverage16 (const std::array<std::uint16_t, 256 * 256>& table, int channel, int a) noexcept
{
    return table[(size_t) (a * 256 + channel)];
}

/** Adds 16-bit light to one sRGB channel byte. */
inline std::uint8_t addLight (std::uint8_t code, int light, const Dec16& dec, const SrgbTables& t) noexcept
{
    return t.toSrgb[(size_t) std::min (dec[code] + light, kFull16)];
}

/** Adds 16-bit light (R, G, B) to an opaque picture pixel, which stays opaque. */
inline void addLight (std::uint8_t* pixel, const int* rgb, const Dec16& dec, const SrgbTables& t) noexcept
{
    for (int c = 0; c < 3; ++c)
        pixel[kChannels[c]] = addLight (pixel[kChannels[c]], rgb[c], dec, t);
    pixel[kAlpha] = 255;
}

/** The premultiplied over operator in 16-bit light: a layer of coverage o (0..255) and light
    `layer` over `below`. Integer division, as every pass computes it. */
inline int over16 (int below, int layer, int o) noexcept { return below + layer - (o * below + 127) / 255; }

/** The union of two coverages. */
inline std::uint8_t coverUnion (int cover, int o) noexcept
{
    return (std::uint8_t) (255 - ((255 - o) * (255 - cover) + 127) / 255);
}

/** What a body of coverage a lets through of the light behind it. */
inline float transmission (int a) noexcept { return 1.0f - (float) a / 255.0f; }

/** Turns bright light toward white: between `from` and `full`, by its brightest channel, each
    channel moves to that brightest value along a smooth step. Off unless 0 < from < full. */
inline void whiten (float& r, float& g, float& b, float from, float full) noexcept
{
    if (! (from > 0.0f && from < full))
        return;
    const float m = std::max ({ r, g, b });
    if (! (m > from))
        return;
    float t = std::clamp ((m - from) / (full - from), 0.0f, 1.0f);
    t = t * t * (3.0f - 2.0f * t);
    r += (m - r) * t;
    g += (m - g) * t;
    b += (m - b) * t;
}
} // namespace lumerand::ui::raster
