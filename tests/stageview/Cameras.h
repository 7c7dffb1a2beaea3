#pragma once
// Cameras for the stage view's tests: a perspective camera looking from an eye at a target, and a
// top-down orthographic one, in the form "cameras.json" gives them.

#include "dsp/RoomModels.h"
#include "ui/stage/ViewAssets.h"

#include <cmath>

namespace lumerand::test
{
inline dsp::V3 minus (dsp::V3 a, dsp::V3 b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
inline dsp::V3 cross (dsp::V3 a, dsp::V3 b) { return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x }; }
inline dsp::V3 unit (dsp::V3 v)
{
    const double n = std::sqrt (v.x * v.x + v.y * v.y + v.z * v.z);
    return { v.x / n, v.y / n, v.z / n };
}

/** World-to-camera rows of a camera at `eye` looking at `target` with world z up. */
inline void lookAt (ui::ViewAssets& view, dsp::V3 eye, dsp::V3 target)
{
    const auto forward = unit (minus (target, eye));
    const auto right = unit (cross (forward, { 0.0, 0.0, 1.0 }));
    const auto up = cross (right, forward);
    const dsp::V3 rows[3] = { right, up, { -forward.x, -forward.y, -forward.z } };
    view.worldToCamera = {};
    for (int r = 0; r < 3; ++r)
    {
        const auto& a = rows[r];
        view.worldToCamera[(size_t) (4 * r + 0)] = a.x;
        view.worldToCamera[(size_t) (4 * r + 1)] = a.y;
        view.worldToCamera[(size_t) (4 * r + 2)] = a.z;
        view.worldToCamera[(size_t) (4 * r + 3)] = -(a.x * eye.x + a.y * eye.y + a.z * eye.z);
    }
    view.worldToCamera[15] = 1.0;
}

/** A three-quarter view of a stage around (0, 8, 0) from the seats. */
inline ui::ViewAssets stageCamera()
{
    ui::ViewAssets v;
    v.lensMm = 35.0;
    v.sensorWidthMm = 36.0;
    v.sensorHeightMm = 24.0;
    v.shiftY = 0.05;
    v.clipStart = 0.1;
    lookAt (v, { 1.5, -2.0, 3.0 }, { 0.0, 8.0, 0.5 });
    return v;
}

/** A top-down orthographic view 20 m across. */
inline ui::ViewAssets planCamera()
{
    ui::ViewAssets v;
    v.ortho = 1;
    v.orthoScale = 20.0;
    v.clipStart = 0.1;
    // Looking straight down: camera x is world x, camera y is world y, camera z is world z.
    v.worldToCamera = { 1, 0, 0, 0, 0, 1, 0, -8, 0, 0, 1, -30, 0, 0, 0, 1 };
    return v;
}
} // namespace lumerand::test
