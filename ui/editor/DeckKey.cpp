/*
 * Paints nothing itself and passes each button state change to an optional callback, skipped while
 * unset.
 */
#include "ui/editor/DeckKey.h"

namespace lumerand::ui
{
DeckKey::DeckKey (const juce::String& name) : juce::Button (name)
{
    setTitle (name);
}

DeckKey::~DeckKey() = default;

void DeckKey::paintButton (juce::Graphics&, bool, bool) {}

void DeckKey::buttonStateChanged()
{
    if (onChange)
        onChange();
}
} // namespace lumerand::ui
