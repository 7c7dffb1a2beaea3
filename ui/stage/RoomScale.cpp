/*
 * Converts points between the engine's scaled room and the pictures' room by dividing or
 * multiplying all three coordinates by one shared factor.
 */
#include "ui/stage/RoomScale.h"

#include "dsp/RoomModels.h"

#include <cmath>

namespace lumerand::ui::roomscale
{
double factorFor (float sizePercent) noexcept
{
    return (double) dsp::rooms::limitSize (sizePercent * 0.01f);
}

dsp::V3 toPicture (const dsp::V3& room, double factor) noexcept
{
    // The factor must not be zero; at 2, an x of 3 becomes 1.5.
    return { room.x / factor, room.y / factor, room.z / factor };
}

dsp::V3 toRoom (const dsp::V3& picture, double factor) noexcept
{
    return { picture.x * factor, picture.y * factor, picture.z * factor };
}
} // namespace lumerand::ui::roomscale
