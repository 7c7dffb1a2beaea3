#pragma once

#include <juce_graphics/juce_graphics.h>

namespace lumerand::ui::art
{
/** A new software ARGB image of max(width, 1) x max(height, 1) pixels, the source resampled by
    separable area averaging; no colour channel exceeds its alpha. A null source gives a fully
    transparent image. A large picture is resampled in bands of rows on a few short-lived
    workers; the bytes do not depend on how many. Safe from any thread. */
juce::Image scaledByArea (const juce::Image& source, int width, int height);
} // namespace lumerand::ui::art
