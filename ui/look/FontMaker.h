#pragma once

#include <juce_graphics/juce_graphics.h>

namespace lumerand::ui
{
/** The one place fonts are made, so that a later framework's font options replace only this.
    A font of the default sans-serif placeholder in the given style at `height` logical pixels;
    the default look and feel decides which typeface that resolves to. */
juce::Font makeFont (float height, const juce::String& style = "Regular");

/** A font of a given typeface at `height` logical pixels; with a null typeface, the default
    sans-serif font of that height. */
juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height);
} // namespace lumerand::ui
