#pragma once
// The geometry of pointing at the stage: which source lies under a view point, where the pointer
// meets a horizontal plane of the room, a world point's stage position, and the limit that keeps
// a moved group on the stage. Pure functions of the renderer's picture and the room model.

#include "dsp/RoomModels.h"
#include "ui/stage/StageRenderer.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>
#include <vector>

namespace lumerand::ui::pointer
{
/** Stage coordinates: x -1..1 across, z 0..1 in depth. */
using StagePoint = std::array<float, 2>;

/** Pick results besides an entry's index. */
inline constexpr int kNothing = -1;
inline constexpr int kListener = -2;
/** Coverage a body mask must exceed at a pixel to be hit there. */
inline constexpr int kMaskHit = 47;
/** Distance in view units within which a source's upright line is hit. */
inline constexpr float kLineReach = 10.0f;
/** Distance in view units, rounded halves to even, at which a press becomes a drag. */
inline constexpr int kDragThreshold = 3;

/** One entry as picking sees it: its position in the pictures' room and its pool's radius. */
struct Target
{
    dsp::V3 position;
    double poolRadius = 0.0;
};

/** Index of the target under view point p, kListener over the listener's body, kNothing else:
    the bodies front to back, then the nearest light pool under the pointer, then the nearest
    upright line within reach. `footDrop` is the camera's (0 when its sprites cannot stand). */
int pick (const StageRenderer& renderer, const std::vector<Target>& targets, juce::Point<float> p, double surfaceZ,
          double footDrop);

/** Where the line of sight through view point p meets the plane at height h of the pictures'
    room; nothing without a picture, or when it runs parallel or meets it behind the camera. */
std::optional<dsp::V3> onPlane (const StageRenderer& renderer, juce::Point<float> p, double h);

/** Stage position of a world point of the engine's room, limited to the stage. */
StagePoint stagePosition (const dsp::V3& world, const dsp::rooms::Model& room) noexcept;

/** The offset d limited so that every position moved by it stays on the stage. */
StagePoint groupLimit (StagePoint d, const std::vector<StagePoint>& positions) noexcept;

/** A distance rounded to a whole number, halves to even. */
int roundHalfEven (double v) noexcept;

/** True when the pointer has moved far enough from the press for a drag. */
inline bool startsDrag (double distance) noexcept { return roundHalfEven (distance) >= kDragThreshold; }

/** Distance from p to the segment a-b (to the nearer end when the foot falls outside it). */
float distanceToSegment (juce::Point<float> p, juce::Point<float> a, juce::Point<float> b) noexcept;
} // namespace lumerand::ui::pointer
