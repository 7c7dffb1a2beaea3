#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tessel8::ui
{
namespace detail
{
/** Widest tooltip text before it wraps. */
constexpr float tooltipTextWidth = 316.0f;

/** Lays a tooltip out: a control name in capitals before the first " — " (space, em dash,
    space) is set bold and bright, the rest regular and dimmer. A separator at the very start or
    after 47 characters is not taken as ending a name, and the whole text is regular. */
juce::TextLayout makeTooltipLayout (const juce::String& text, float maxWidth);
} // namespace detail

/** Tooltips as a dark glass panel with rounded corners and a two-weight text. */
class GlassTooltipLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~GlassTooltipLookAndFeel() override;

    /** Places the tip below and right of the pointer, flipped left or up in the right or lower
        half of the parent area, and kept inside that area. All in the parent's coordinates. */
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
};
} // namespace tessel8::ui
