/*
 * Builds fonts by style name or from a given typeface; the typeface overload hands null to the
 * other, in style Regular.
 */
#include "ui/look/FontMaker.h"

namespace lumerand::ui
{
juce::Font makeFont (float height, const juce::String& style)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), style, height);
}

juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height)
{
    if (typeface == nullptr)
        return makeFont (height);
    return juce::Font (typeface).withHeight (height);
}
} // namespace lumerand::ui
