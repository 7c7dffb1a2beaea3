#pragma once
// The banner a stage window shows when its track's saved state was refused: one sentence naming
// the track and the reason, in the look of the isolation notice. Unlike that notice it answers a
// click on its text or its cross, which dismisses it; elsewhere clicks reach the stage beneath.

#include "ui/editor/IsolationNotice.h"

#include <functional>

namespace lumerand::ui
{
class RefusalNotice final : public IsolationNotice, public juce::SettableTooltipClient
{
public:
    RefusalNotice();
    ~RefusalNotice() override;

    /** Called when the user dismisses the notice; the notice hides itself first. */
    std::function<void()> onDismiss;

    /** Hides the notice and tells `onDismiss`. */
    void dismiss();
    /** Where the dismissing cross is drawn, in the notice's coordinates. */
    juce::Rectangle<float> crossArea() const;

    bool hitTest (int x, int y) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RefusalNotice)
};
} // namespace lumerand::ui
