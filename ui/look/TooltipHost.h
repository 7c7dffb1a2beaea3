#pragma once

#include "ui/look/GlassTooltipWindow.h"
#include "ui/look/SharedSettingsFile.h"

#include <memory>

namespace tessel8::ui
{
/** Gives a window its tooltips, unless the user switched them off in the shared settings
    ("showTooltips"). The setting is read once, when the host is built: a change affects windows
    built afterwards. */
class TooltipHost
{
public:
    /** Creates the tooltip window as a child of `parent` (build the host after the parent's other
        children); with `covers`, it shows only the tips of the components that accepts. */
    TooltipHost (juce::Component& parent, int delayMs, GlassTooltipWindow::Coverage covers = {});
    /** Deletes the tooltip window, then releases the settings. */
    ~TooltipHost();

private:
    juce::Component* parent;
    int delayMs;
    Settings settings;
    std::unique_ptr<GlassTooltipWindow> window;

    JUCE_DECLARE_NON_COPYABLE (TooltipHost)
};
} // namespace tessel8::ui
