/*
 * Gives alert windows their colours, rounded box and fonts. The constructor stores the colours in
 * the look, and drawAlertBox() asks the alert for them, so a colour set on one alert itself wins.
 */
#include "player/AlertLook.h"

#include "ui/look/BrandFont.h"
#include "ui/look/Palettes.h"

namespace lumerand::player
{
AlertLook::AlertLook()
{
    setColour (juce::AlertWindow::backgroundColourId, lumerand::theme::header);
    setColour (juce::AlertWindow::textColourId, lumerand::theme::light);
    setColour (juce::AlertWindow::outlineColourId, lumerand::theme::lightDim.withAlpha (0.35f));
}

void AlertLook::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                              juce::TextLayout& text)
{
    const auto bounds = alert.getLocalBounds().toFloat();
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds, 6.0f);
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 6.0f, 1.0f);
    text.draw (g, textArea.toFloat());
}

juce::Font AlertLook::getAlertWindowTitleFont() { return tessel8::brandFont (18.0f, true); }
juce::Font AlertLook::getAlertWindowMessageFont() { return tessel8::brandFont (14.0f, false); }
juce::Font AlertLook::getAlertWindowFont() { return tessel8::brandFont (14.0f, false); }
} // namespace lumerand::player
