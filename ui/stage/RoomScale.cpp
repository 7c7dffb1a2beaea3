#include "ui/stage/RoomScale.h"

#include "dsp/DepthEngine.h"

#include <cmath>

namespace lumerand::ui::roomscale
{
double factorFor (float sizePercent) noexcept
{
    const auto& range = dsp::DepthEngine::kSmootherSpecs[dsp::DepthEngine::smSize];
    const float v = sizePercent * 0.01f;
    // The engine's own limiting: a NaN fails the first comparison and takes the lower bound.
    return (double) (v >= range.lo ? (v <= range.hi ? v : range.hi) : range.lo);
}

dsp::V3 toPicture (const dsp::V3& room, double factor) noexcept
{
    return { room.x / factor, room.y / factor, room.z / factor };
}

dsp::V3 toRoom (const dsp::V3& picture, double factor) noexcept
{
    return { picture.x * factor, picture.y * factor, picture.z * factor };
}
} // namespace lumerand::ui::roomscale
