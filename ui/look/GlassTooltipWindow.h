#pragma once

#include "ui/look/GlassTooltipLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tessel8::ui
{
/** A tooltip window that lives as a hidden child of its parent (so tips stay inside the parent
    and are cut to it) and draws itself with the glass tooltip look. */
class GlassTooltipWindow : public juce::TooltipWindow
{
public:
    /** Which components a window shows the tips of (another tooltip window covers the rest). */
    using Coverage = std::function<bool (juce::Component&)>;

    /** Makes the window a hidden child of `parent` that shows tips after `delayMs` of hovering,
        for the parent and the components inside it or, with `covers`, only for those of them
        it accepts. */
    GlassTooltipWindow (juce::Component* parent, int delayMs, Coverage covers = {});
    ~GlassTooltipWindow() override;

    juce::String getTipFor (juce::Component& component) override;

private:
    GlassTooltipLookAndFeel look;
    Coverage covers;

    JUCE_DECLARE_NON_COPYABLE (GlassTooltipWindow)
};
} // namespace tessel8::ui
