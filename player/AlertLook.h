#pragma once
// The player's message boxes in the application's own look: its dark ground, lit ink and faces,
// glass buttons, and no icon (the title says what kind of message it is).
#include "ui/look/GlassLookAndFeel.h"

namespace lumerand::player
{
class AlertLook final : public tessel8::glass::GlassLookAndFeel
{
public:
    AlertLook();

    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea, juce::TextLayout&) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
};
} // namespace lumerand::player
