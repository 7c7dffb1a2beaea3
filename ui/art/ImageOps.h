#pragma once

#include "ui/art/ScaledByArea.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace lumerand::ui::art
{
/** The embedded picture `fileName` decoded into a new software ARGB image (premultiplied),
    whatever image type the decoder made; a null image when no embedded file has that name or
    no decoder understands it. */
juce::Image png (const juce::String& fileName);

/** Multiplies red, green and blue of every pixel the path covers by 1 + coverage x (factor - 1),
    each limited to 0..alpha; alpha is kept. `path` is in the image's pixel coordinates. Only the
    path's bounds grown by one pixel are touched. A factor of 1 (within float tolerance) changes
    nothing. A picture handed out by the art cache (a set picture, a knob frame) is given pixels
    of its own first, so the change never reaches the cache. */
void scaleBrightness (juce::Image& image, const juce::Path& path, float factor);

/** Adds coloured light: draws `light` through `lightToDestination` (light pixels to destination
    pixels, high-quality resampling) clipped to `area` of `destination`, and adds its red, green
    and blue, times the colour's channel / 255 times `amount`, to the destination wherever the
    drawn light is not fully transparent. Each colour channel stays at most the pixel's alpha, so
    the image remains valid premultiplied ARGB; alpha is kept. Nothing happens when `amount` is 0
    or below, the light is null or the area misses the destination. Cached pictures are copied
    first, as in scaleBrightness. */
void addLight (juce::Image& destination, juce::Rectangle<int> area, const juce::Image& light,
               const juce::AffineTransform& lightToDestination, juce::Colour colour, float amount);

/** The first half of addLight, for a light whose colour or amount changes more often than its
    place: `light` drawn through `lightToDestination` into a new picture covering `area` of the
    destination's pixels (the caller clips the area to the destination). Null for a null light
    or an empty area. */
juce::Image drawnLight (juce::Rectangle<int> area, const juce::Image& light, const juce::AffineTransform& lightToDestination);

/** The second half of addLight: adds a light made by drawnLight, its top-left pixel at `at`
    (the area's position), with addLight's colour, amount and limits. addLight is these two. */
void addDrawnLight (juce::Image& destination, juce::Point<int> at, const juce::Image& drawn, juce::Colour colour, float amount);

/** A picture made ready for drawing at whole pixels: its wholly opaque middle as an RGB copy,
    which the software renderer copies into an opaque window's RGB picture instead of blending,
    and the translucent rest as pieces sharing the picture's pixels. */
struct SplitPicture
{
    juce::Image picture;              ///< the picture split (its pixels are shared, not copied)
    juce::Image opaque;               ///< RGB copy of `opaqueArea`; null when nothing is opaque
    juce::Rectangle<int> opaqueArea;  ///< in the picture's pixels
    std::array<juce::Rectangle<int>, 4> rims; ///< the rest: above, below, left and right of it
};

/** Splits `picture` round the rectangle of fully opaque pixels grown from its middle row (a
    rectangle, so some opaque pixels may fall in the rims). A picture whose middle pixel is not
    opaque keeps everything in one rim. */
SplitPicture splitOpaque (const juce::Image& picture);

/** Copies `area` (picture pixels) of the split picture into its RGB copy again, after the
    picture was drawn into there. The area must stay opaque where it meets `opaqueArea`. */
void refreshOpaque (SplitPicture& split, juce::Rectangle<int> area);

/** Draws the split picture with its top-left pixel at device pixel (x, y); the context's
    transform must map whole picture pixels to whole device pixels (the caller undoes its
    display scale), as for drawImageAt. At full opacity it gives the same pixels as drawing the
    picture. */
void drawSplit (juce::Graphics& g, const SplitPicture& split, int x, int y);

/** True when `a` and `b` are equal within float tolerance: their difference is at most the
    smallest normal float, or at most max(1, |a|, |b|) float epsilons. (The framework's own
    comparison scales its tolerance differently.) */
bool nearlyEqual (float a, float b) noexcept;
} // namespace lumerand::ui::art
