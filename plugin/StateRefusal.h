#pragma once
// A saved state that a format's guard refused before the framework could decode it reaches the
// track as an empty state; the guard leaves its reason here, on the thread that restores, for the
// track to take when that empty state arrives.

#include <juce_core/juce_core.h>

namespace lumerand::plugin
{
/** Keeps the reason for the next restore on this thread. */
void holdStateRefusal (const juce::String& why);

/** The reason kept for this restore, or empty; forgets it. */
juce::String takeStateRefusal();
} // namespace lumerand::plugin
