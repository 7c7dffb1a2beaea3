/*
 * Converts each wheel event to a signed step count, carrying unused smooth travel to the next
 * event in `remainder`.
 */
#include "ui/look/WheelStepper.h"

#include <cmath>

namespace tessel8::ui
{
int WheelStepper::step (const juce::MouseWheelDetails& wheel, juce::Time eventTime)
{
    // A mostly horizontal gesture counts as vertical travel, rightwards meaning up.
    const float d = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;
    const float directed = wheel.isReversed ? -d : d;

    if (d == 0.0f)
        return 0;

    if ((eventTime - lastTime).inMilliseconds() > (double) pauseMs)
        remainder = 0.0f;

    lastTime = eventTime;

    if (wheel.isSmooth)
    {
        if (remainder != 0.0f && (remainder > 0.0f) != (directed > 0.0f))
            remainder = 0.0f;

        const float total = directed + remainder;
        // The cast truncates towards zero, so the leftover keeps its sign: 0.13 gives 2 steps and
        // leaves 0.01.
        const int steps = (int) (total / smoothStep);
        remainder = total - (float) steps * smoothStep;
        return steps;
    }

    remainder = 0.0f;
    // A delta of 0.84 gives 2 steps; 0.1 rounds to 0 and is raised to 1.
    const int n = std::max (1, (int) std::lround (std::abs ((double) d) / notch));
    return directed > 0.0f ? n : -n;
}
} // namespace tessel8::ui
