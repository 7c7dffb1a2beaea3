#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace lumerand::ui
{
/** A key of the source rail: a button without a look of its own (the rail lights the key's art
    in its deck), telling the rail when its pressed or hovered state changes. */
class DeckKey : public juce::Button
{
public:
    explicit DeckKey (const juce::String& name);
    ~DeckKey() override;

    /** Called whenever the button's state (normal, over, down) changes. */
    std::function<void()> onChange;

protected:
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    void buttonStateChanged() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeckKey)
};
} // namespace lumerand::ui
