#pragma once

#include <juce_graphics/juce_graphics.h>

namespace lumerand::ui::art
{
/** The embedded picture `fileName` decoded into a new software ARGB image (premultiplied),
    whatever image type the decoder made; a null image when no embedded file has that name or
    no decoder understands it. */
juce::Image png (const juce::String& fileName);

/** A new software ARGB image of max(width, 1) x max(height, 1) pixels, the source resampled by
    separable area averaging; no colour channel exceeds its alpha. A null source gives a fully
    transparent image. */
juce::Image scaledByArea (const juce::Image& source, int width, int height);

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

/** True when `a` and `b` are equal within float tolerance: their difference is at most the
    smallest normal float, or at most max(1, |a|, |b|) float epsilons. (The framework's own
    comparison scales its tolerance differently.) */
bool nearlyEqual (float a, float b) noexcept;
} // namespace lumerand::ui::art
