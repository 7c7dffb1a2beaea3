/*
 * Builds the tooltip window at construction, or leaves it null for the host's whole life when the
 * stored setting is off.
 */
#include "ui/look/TooltipHost.h"

namespace tessel8::ui
{
TooltipHost::TooltipHost (juce::Component& p, int delay, GlassTooltipWindow::Coverage covers)
    : parent (&p), delayMs (delay)
{
    if (! settings->getUserSettings()->getBoolValue ("showTooltips", true))
        return;

    if (window == nullptr)
        window = std::make_unique<GlassTooltipWindow> (parent, delayMs, std::move (covers));
}

TooltipHost::~TooltipHost()
{
    window.reset();
}
} // namespace tessel8::ui
