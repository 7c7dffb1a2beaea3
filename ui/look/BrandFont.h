#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tessel8
{
/** The interface's brand font: the default sans-serif typeface at `height` logical pixels,
    style "Bold" or "Regular". Resolves through the default look and feel, so once the
    default look is installed it is the embedded value face. */
juce::Font brandFont (float height, bool bold);
} // namespace tessel8
