#pragma once
// The camera of one stage picture and the mapping from its plate to the view: world points in
// metres become device pixels exactly as the pre-rendered pictures place them, and view points
// go back onto horizontal planes of the world.

#include "dsp/RoomModels.h"
#include "ui/stage/ViewAssets.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>
#include <vector>

namespace lumerand::ui::raster
{
/** Why a camera cannot map the world onto its plate, or nullptr when it can. The text names the
    "cameras.json" key at fault. */
const char* cameraFault (const ViewAssets& camera) noexcept;

/** True when the fit follows the plate's width: "HORIZONTAL", or an automatic fit on a plate at
    least as wide as tall (pixel aspect included). */
bool fitsHorizontally (const ViewAssets& camera, int plateWidth, int plateHeight) noexcept;

struct Frame
{
    int plateWidth = 0;
    int plateHeight = 0;
    bool ortho = false;
    /** Nearest camera depth, metres, that a perspective camera projects. */
    double clipStart = 0.1;
    /** fx, fy and cx, cy in plate pixels. */
    juce::Point<double> focal { 1.0, 1.0 };
    juce::Point<double> centre;
    /** World to camera: row-major rotation and the translation after it. */
    std::array<double, 9> rotation {};
    dsp::V3 translation;
    std::array<double, 9> inverseRotation {};
    dsp::V3 cameraPosition;
    /** Logical point = plate point * plateScale + plateOffset. */
    double plateScale = 1.0;
    juce::Point<double> plateOffset;
    /** The plate is drawn one plate pixel per device pixel at whole-pixel offsets. */
    bool pixelSnapped = false;
    float displayScale = 1.0f;
    /** False for a frame that was never set up, or whose camera, plate or view cannot be used;
        such a frame projects nothing. */
    bool usable = false;

    /** The frame of a camera's plate of pw x ph pixels shown in a view of viewWidth x viewHeight
        logical pixels at the display scale; not `usable` when any of them cannot be used. */
    static Frame fromCamera (const ViewAssets& camera, int pw, int ph, double viewWidth, double viewHeight,
                             float displayScale);

    /** Scales the plate to cover the view, centred; within 0.4 % of one device pixel per plate
        pixel it is drawn pixel for pixel, but only when it then still covers the view. */
    void coverView (double viewWidth, double viewHeight, float scale);

    /** Shrinks the plate toward the top right of `outline` (a room's floor corners, world
        metres) by the least factor that keeps the outline, its walls `wallMetres` thick and a gap
        of `gap` logical pixels clear of `corner` (logical pixels). Nothing changes when the
        outline is clear already, or when only a plate shrunk below `leastFactor` would be; the
        plate no longer covers the whole view, and the ground shows at its edges. */
    void leaveClear (const std::vector<dsp::V3>& outline, juce::Rectangle<double> corner, double wallMetres, double gap,
                     double leastFactor);

    /** Camera coordinates of a world point. */
    dsp::V3 toCamera (const dsp::V3& world) const noexcept;
    /** True when a point in camera coordinates can be projected (always for an orthographic
        camera; at or beyond the clip start for a perspective one). */
    bool projects (const dsp::V3& camera) const noexcept;
    /** Device pixels per metre at a projectable point in camera coordinates. */
    double devicePixelsPerMetre (const dsp::V3& camera) const noexcept;
    /** Device point of a world point; nothing when it does not project. */
    std::optional<juce::Point<double>> project (const dsp::V3& world) const noexcept;
    /** Where the line of sight through a view point (logical pixels) meets the horizontal plane
        at world height h; nothing when it runs parallel to the plane or meets it behind. */
    std::optional<dsp::V3> onPlane (juce::Point<double> logical, double h) const noexcept;
};
} // namespace lumerand::ui::raster
