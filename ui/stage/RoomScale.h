#pragma once
// The room pictures show every room at size 1, while the room engine scales the whole room (its
// walls, stage, seats and heights) about the room's corner by the Size parameter. Every point
// the engine reports is mapped back to the pictures' size before it is drawn, and every point
// taken from the picture is mapped out again before it reaches the engine: the renderer, the
// overlay and picking all go through these functions.

#include "dsp/RoomModels.h"

namespace lumerand::ui::roomscale
{
/** The factor the room engine scales its room by for a Size value in percent: a hundredth of it
    in single precision, limited to the engine's range (a value that is not a number takes the
    lower bound), exactly as the engine takes its parameter. */
double factorFor (float sizePercent) noexcept;

/** A point of the engine's room (metres at `factor`) as a point of the pictures' room. */
dsp::V3 toPicture (const dsp::V3& room, double factor) noexcept;

/** A point of the pictures' room as a point of the engine's room at `factor`. */
dsp::V3 toRoom (const dsp::V3& picture, double factor) noexcept;
} // namespace lumerand::ui::roomscale
