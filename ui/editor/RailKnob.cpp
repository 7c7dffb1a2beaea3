/*
 * Tells the rail of pointer crossings after the slider feel has handled them, and draws nothing.
 */
#include "ui/editor/RailKnob.h"

namespace lumerand::ui
{
RailKnob::~RailKnob() = default;

void RailKnob::mouseEnter (const juce::MouseEvent& e)
{
    // The base handler may end up deleting this knob; the pointer then reads null.
    juce::Component::SafePointer<RailKnob> self (this);
    FeelSlider::mouseEnter (e);
    if (self != nullptr && onHover)
        onHover();
}

void RailKnob::mouseExit (const juce::MouseEvent& e)
{
    juce::Component::SafePointer<RailKnob> self (this);
    FeelSlider::mouseExit (e);
    if (self != nullptr && onHover)
        onHover();
}

void RailKnob::paint (juce::Graphics&) {}
} // namespace lumerand::ui
