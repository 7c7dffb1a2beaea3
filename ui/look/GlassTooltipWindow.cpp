#include "ui/look/GlassTooltipWindow.h"

namespace tessel8::ui
{
GlassTooltipWindow::GlassTooltipWindow (juce::Component* parent, int delayMs)
    : juce::TooltipWindow (parent, delayMs)
{
    // The rounded corners show what lies behind.
    setOpaque (false);
    setLookAndFeel (&look);
}

GlassTooltipWindow::~GlassTooltipWindow()
{
    setLookAndFeel (nullptr);
}
} // namespace tessel8::ui
