#pragma once
// Pixel work on freshly loaded sprites: the shadow veil some renders leave around a body, the
// crop to the visible pixels, and where an upright body's foot is drawn.

#include "ui/stage/ViewAssets.h"

#include <optional>

namespace lumerand::ui::spritepixels
{
/** Median alpha (0..1) of the border band three pixels wide; nothing for a null image. */
std::optional<double> borderMedian (const juce::Image& image);

/** Lifts a veil of alpha m off the picture: every alpha a becomes (a - m) / (1 - m), clamped, so
    the veil's own pixels vanish and opaque ones stay opaque. Returns the median it removed, or
    nothing when the border is clear (below 0.02) or fully opaque (then it is the body itself). */
std::optional<double> removeShadowVeil (juce::Image& image);

/** Crops the sprite to its visible pixels plus a one-pixel margin (for light, black counts as
    invisible too), moving its picture points with it. Nothing when no pixel is visible or the
    box is the whole picture. */
void cropToVisible (Sprite& sprite);

/** The foot of an upright body: the drop from its top to the lowest row of mostly opaque pixels
    (plus a small lift) and the foot's offset from `anchorTop`. */
struct Foot
{
    float drop = 0.0f;
    juce::Point<float> offset;
};

/** The sprite's foot, or zeros when it cannot stand upright or has no mostly opaque row. */
Foot footOf (const Sprite& sprite);
} // namespace lumerand::ui::spritepixels
