#include "ui/look/GlassTooltipWindow.h"

namespace tessel8::ui
{
GlassTooltipWindow::GlassTooltipWindow (juce::Component* parent, int delayMs, Coverage coverage)
    : juce::TooltipWindow (parent, delayMs), covers (std::move (coverage))
{
    // The rounded corners show what lies behind.
    setOpaque (false);
    setLookAndFeel (&look);
}

GlassTooltipWindow::~GlassTooltipWindow()
{
    setLookAndFeel (nullptr);
}

juce::String GlassTooltipWindow::getTipFor (juce::Component& component)
{
    if (covers && ! covers (component))
        return {};
    return juce::TooltipWindow::getTipFor (component);
}
} // namespace tessel8::ui
