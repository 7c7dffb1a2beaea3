/*
 * Overwrites two accents and four colour IDs of a glass look the caller owns, leaving its other
 * settings alone. Highlights reuse theme::lightDim at about 90 % alpha for menus and 35 % for
 * selected text.
 */
#include "ui/editor/EditorLook.h"

#include "ui/look/Palettes.h"

namespace lumerand::ui
{
namespace
{
constexpr juce::uint8 menuHighlightAlpha = 0xE6, textHighlightAlpha = 0x59;
} // namespace

void tintEditorLook (tessel8::glass::GlassLookAndFeel& glass)
{
    glass.accent = theme::lightDim;
    glass.accentLit = theme::light;
    glass.setColour (juce::PopupMenu::highlightedBackgroundColourId, theme::lightDim.withAlpha (menuHighlightAlpha));
    glass.setColour (juce::PopupMenu::highlightedTextColourId, tessel8::glass::textOnLight);
    glass.setColour (juce::TextEditor::highlightColourId, theme::lightDim.withAlpha (textHighlightAlpha));
    glass.setColour (juce::CaretComponent::caretColourId, theme::lightDim);
}
} // namespace lumerand::ui
