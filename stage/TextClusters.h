#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace lumerand::text
{
/** Walks a text one code point at a time and tells where each user-perceived character starts:
    a base letter keeps its combining marks, a Hangul syllable its jamo, a flag both its regional
    letters, and an emoji its skin tone, variation selector and everything joined to it by
    zero-width joiners, so a cut where one starts never splits what a reader sees as one
    character. No allocation: fit for fixed fields. */
class ClusterWalk
{
public:
    /** True when `c`, the next code point of the text, starts a new character (the first always does). */
    bool starts (juce::juce_wchar c) noexcept;

private:
    juce::juce_wchar before = 0;
    int regionalRun = 0;
    bool first = true;
};

/** Where each character of `text` starts (see ClusterWalk), as character indices in ascending
    order, then text.length(). */
std::vector<int> clusterBounds (const juce::String& text);
} // namespace lumerand::text
