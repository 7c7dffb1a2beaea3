#pragma once
// Physical and mathematical constants shared by the room engine.

namespace lumerand::dsp
{
inline constexpr double kPi = 3.14159265358979323846;
/** Speed of sound in the modelled rooms, m/s. */
inline constexpr double kSpeedOfSound = 343.0;
} // namespace lumerand::dsp
