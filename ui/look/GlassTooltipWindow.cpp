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
    // A window that shares its parent's native window with other components (the player's stage
    // editor above its transport strip) leaves their tips to them: it would show them cut to
    // its parent, beside their own.
    if (auto* parent = getParentComponent(); parent != nullptr && parent != &component && ! parent->isParentOf (&component))
        return {};
    if (covers && ! covers (component))
        return {};
    return juce::TooltipWindow::getTipFor (component);
}
} // namespace tessel8::ui
