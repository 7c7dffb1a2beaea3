#pragma once

#include "ui/look/GlassTooltipLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tessel8::ui
{
/** A tooltip window that lives as a hidden child of its parent (so tips stay inside the parent
    and are cut to it) and draws itself with the glass tooltip look. */
class GlassTooltipWindow : public juce::TooltipWindow
{
public:
    /** Makes the window a hidden child of `parent` that shows tips after `delayMs` of hovering. */
    GlassTooltipWindow (juce::Component* parent, int delayMs);
    ~GlassTooltipWindow() override;

private:
    GlassTooltipLookAndFeel look;

    JUCE_DECLARE_NON_COPYABLE (GlassTooltipWindow)
};
} // namespace tessel8::ui
