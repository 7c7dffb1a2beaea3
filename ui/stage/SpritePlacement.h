#pragma once
// Standing sprites in the room: affine maps from sprite pixels to device pixels through a frame.

#include "dsp/RoomModels.h"
#include "ui/stage/Frame.h"
#include "ui/stage/ViewAssets.h"

#include <juce_graphics/juce_graphics.h>

namespace lumerand::ui::raster
{
/** Places a sprite with its anchor on world point p. Upright (and with a top point) the sprite
    keeps the horizontal scale of its base while its `anchorTop` reaches the projected (p.x, p.y,
    topZ), so tall objects lean with the perspective; otherwise it is scaled uniformly about its
    anchor. Returns false, leaving `out` untouched, when p does not project or the sprite's
    points cannot define a map (no scale, or `anchorTop` level with the anchor). */
bool placeSprite (const Sprite& sprite, const Frame& frame, const dsp::V3& p, double topZ, bool upright,
                  juce::AffineTransform& out);

/** Lays a pool sprite's circle of `poolRadiusM` on the floor at centre p with the given radius in
    metres, foreshortened as the camera sees the floor there. Returns false, leaving `out`
    untouched, when a point does not project or the sprite has no radius in pixels. */
bool placePool (const Sprite& sprite, const Frame& frame, const dsp::V3& p, double radius, juce::AffineTransform& out);
} // namespace lumerand::ui::raster
