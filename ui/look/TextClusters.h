#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace lumerand::ui::text
{
/** True for the code points that only steer their neighbours (joiners, variation selectors,
    direction marks, tags): no face is asked to draw them, and they take no room. */
bool isInvisible (juce::juce_wchar c) noexcept;

/** Where each user-perceived character of `text` starts, as character indices in ascending
    order, then text.length(). A base letter keeps its combining marks, a Hangul syllable its
    jamo, a flag both its regional letters, and an emoji its skin tone, variation selector and
    everything joined to it by zero-width joiners, so a cut at any of these indices never
    splits what a reader sees as one character. */
std::vector<int> clusterBounds (const juce::String& text);
} // namespace lumerand::ui::text
