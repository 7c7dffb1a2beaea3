#pragma once
// The two cameras of a room: a three-quarter perspective view from behind the seats that frames
// the stage and the listener's path, and a top-down orthographic plan of the whole floor. Both
// leave the right-hand part of the picture, where the source rail floats, to the room's edge.

#include "dsp/RoomModels.h"
#include "tools/stagegen/Vec.h"
#include "ui/stage/ViewAssets.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace lumerand::stagegen
{
/** Width over height of every plate: the editor's stage area at its first size. */
inline constexpr double kPlateAspect = 1440.0 / 844.0;
/** How thick the plan draws the walls' section, in metres. */
inline constexpr double kWallSection = 0.3;

/** Plate height for a plate width. */
int plateHeight (int width);

/** The three-quarter camera standing at `eye`, showing the stage and the listener's path from
    its front seat to `framedSeats` (0..1) of the way back. */
ui::ViewAssets stageCamera (const dsp::rooms::Model& model, Vec3 eye, double framedSeats);
/** The plan camera, looking down from `cutZ` (nothing above it is drawn). */
ui::ViewAssets planCamera (const dsp::rooms::Model& model, double cutZ);
/** The outer edge of the plan's section through the walls, `band` metres outside the floor. */
std::vector<Vec3> wallOutline (const dsp::rooms::Model& model, double band);
/** The plan's cut height: under the lamps and clouds, over the people. */
double planCut (const dsp::rooms::Model& model);

/** A camera as "cameras.json" holds it, with one resolution entry per plate width. */
juce::var cameraJson (const ui::ViewAssets& camera, const juce::String& plateStem, const juce::Array<int>& widths);

/** The camera's unit direction of view in the world. */
Vec3 viewDirection (const ui::ViewAssets& camera);
} // namespace lumerand::stagegen
