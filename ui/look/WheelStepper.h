#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tessel8::ui
{
/** Turns mouse-wheel events into whole steps. A notched wheel gives at least one step per notch;
    a smooth (trackpad) wheel accumulates small deltas and gives a step for every 0.06 of travel,
    dropping what is left over when the direction reverses or the hand pauses. */
struct WheelStepper
{
    /** Travel of a smooth wheel that makes one step. */
    static constexpr float smoothStep = 0.06f;
    /** Delta of one notch of a notched wheel. */
    static constexpr double notch = 0.42;
    /** A pause longer than this drops the smooth remainder. */
    static constexpr juce::int64 pauseMs = 500;

    /** Travel of a smooth wheel not yet turned into a step. */
    float remainder = 0.0f;
    /** Time of the last event that moved (milliseconds resolution). */
    juce::Time lastTime;

    /** Whole steps for one wheel event: positive up (or right, or reversed down). */
    int step (const juce::MouseWheelDetails& wheel, juce::Time eventTime);
};
} // namespace tessel8::ui
