#pragma once

#include "ui/look/FeelSlider.h"

#include <functional>

namespace lumerand::ui
{
/** A knob of the source rail: the slider feel without a look of its own (the rail draws every
    knob into its deck), telling the rail when the pointer enters or leaves it. */
class RailKnob : public tessel8::ui::FeelSlider
{
public:
    RailKnob() = default;
    ~RailKnob() override;

    /** Called after the pointer entered or left the knob. */
    std::function<void()> onHover;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RailKnob)
};
} // namespace lumerand::ui
