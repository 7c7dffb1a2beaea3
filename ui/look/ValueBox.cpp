/*
 * Runs a click-to-type field around the `editing` flag. beginEdit() reads textFor, makes a new
 * text editor inside the box and gives it focus; Return and focus loss lead to finish(), Escape to
 * cancel(), and both end an edit through close(), which gives the editor up. A refused entry stops
 * finish() short of close(), so the edit stays open with `rejected` set for paint() to show.
 * beginEdit() and finish() check a SafePointer after calling textFor or parse, which may delete
 * the box, before they touch members again.
 */
#include "ui/look/ValueBox.h"

#include "ui/look/BrandFont.h"
#include "ui/look/Palettes.h"

#include <cmath>

namespace lumerand::ui::controls
{
namespace
{
using Self = juce::Component::SafePointer<ValueBox>;

int scaled (float units, float scale)
{
    return (int) std::lround (units * scale);
}
} // namespace

ValueBox::ValueBox()
{
    setWantsKeyboardFocus (true);
}

ValueBox::~ValueBox() = default;

void ValueBox::beginEdit()
{
    if (! isEnabled() || editing || ! textFor)
        return;

    Self self (this);
    const auto text = textFor();

    if (self == nullptr)
        return;

    editing = true;
    rejected = false;
    makeEditor();
    editor->setText (text, juce::dontSendNotification);
    // makeEditor() adds the field hidden, and a hidden component cannot take keyboard focus, so it
    // is shown first.
    editor->setVisible (true);
    editor->grabKeyboardFocus();
    editor->selectAll();
    repaint();
}

void ValueBox::makeEditor()
{
    if (editor != nullptr)
        return;
    editor = std::make_unique<juce::TextEditor>();
    editor->setColour (juce::TextEditor::backgroundColourId, fill);
    editor->setColour (juce::TextEditor::textColourId, tessel8::glass::textHi);
    editor->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor->setColour (juce::TextEditor::highlightColourId, theme::lightDim.withAlpha ((juce::uint8) 0x4C));
    editor->setMultiLine (false);
    editor->setJustification (juce::Justification::centredLeft);
    editor->onReturnKey = [this] { finish(); };
    editor->onEscapeKey = [this] { cancel(); };
    editor->onFocusLost = [this] { finish(); };
    editor->setBounds (editorBounds());
    // Runs after the default colours and the bounds are set, so the owner's hook can override the
    // former and measure the latter.
    if (styleEditor)
        styleEditor (*editor);
    addChildComponent (*editor);
}

void ValueBox::finish()
{
    if (! editing)
        return;

    if (parse)
    {
        Self self (this);
        const auto shown = textFor ? textFor() : juce::String();

        if (self == nullptr)
            return;

        const auto entry = editor != nullptr ? editor->getText() : juce::String();

        // An untouched entry skips parse, so a value shown rounded, say 0.333 as "0.33", is not
        // replaced by its own read-out.
        if (entry != shown)
        {
            const auto hook = parse; // the box, and with it the hook, may go while it runs
            const bool accepted = hook (entry);

            if (self == nullptr)
                return;

            // Returning before close() leaves `editing` true: the next Return or focus loss tries
            // the entry again, and the red outline stays until the edit closes.
            if (! accepted)
            {
                // The entry stays for correction.
                rejected = true;
                repaint();
                return;
            }
        }
    }

    close();
}

void ValueBox::cancel()
{
    if (editing)
        close();
}

void ValueBox::close()
{
    // Cleared before hiding: hiding the focused editor reports a focus loss, which commits.
    editing = false;
    rejected = false;
    if (editor != nullptr)
    {
        editor->setVisible (false);
        // Detached and released here, so the deferred deletion does not need the box to be alive
        // still. A shared_ptr holds the editor because std::function takes only copyable lambdas.
        removeChildComponent (editor.get());
        // The editor may be the caller (its Return or Escape): it goes once that has returned.
        juce::MessageManager::callAsync ([gone = std::shared_ptr<juce::TextEditor> (editor.release())] {});
    }
    repaint();
}

// paint() draws a stronger outline under the mouse, so entering and leaving both need a repaint.
void ValueBox::mouseEnter (const juce::MouseEvent&)
{
    repaint();
}

void ValueBox::mouseExit (const juce::MouseEvent&)
{
    repaint();
}

void ValueBox::mouseDown (const juce::MouseEvent&)
{
    beginEdit();
}

bool ValueBox::keyPressed (const juce::KeyPress& key)
{
    const auto anyModifier = juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier
                           | juce::ModifierKeys::altModifier | juce::ModifierKeys::commandModifier;

    // Return with a modifier is left unhandled and passes on to the parent; a plain Return counts
    // as handled even when beginEdit() declines.
    if (key.getKeyCode() == juce::KeyPress::returnKey && ! key.getModifiers().testFlags (anyModifier))
    {
        beginEdit();
        return true;
    }

    return false;
}

juce::Rectangle<int> ValueBox::editorBounds() const
{
    // At scale 1.5 a framed box of 100 by 30 gets insets of 7.5 and 4.5, rounded to 8 and 5, which
    // leaves a field of 84 by 20.
    const int dx = scaled (bare ? 3.0f : 5.0f, scale);
    const int dy = scaled (bare ? 2.0f : 3.0f, scale);
    return { dx, dy, std::max (0, getWidth() - 2 * dx), std::max (0, getHeight() - 2 * dy) };
}

void ValueBox::resized()
{
    if (editor == nullptr)
        return;
    editor->setBounds (editorBounds());
    if (styleEditor)
        styleEditor (*editor);
}

void ValueBox::paint (juce::Graphics& g)
{
    const juce::Colour refused (refusedColour);

    if (bare)
    {
        if (rejected)
        {
            g.setColour (refused);
            g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 5.0f * scale, 1.2f);
        }

        return;
    }

    // The half-pixel offset puts a one-pixel outline on whole pixels inside the box: a width of
    // 100 runs from 0.5 to 99.5.
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) std::max (0, getWidth() - 1), (float) std::max (0, getHeight() - 1));
    const float corner = 4.0f * scale;

    g.setColour (fill);
    g.fillRoundedRectangle (r, corner);

    // A shadow line under the top edge and a faint light along the bottom: a slightly sunk field.
    const float x0 = corner + 0.5f, x1 = r.getWidth() + 0.5f - corner;
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x47));
    g.drawLine (x0, 1.5f, x1, 1.5f, 1.0f);
    g.setColour (tessel8::glass::textHi.withAlpha ((juce::uint8) 0x0D));
    g.drawLine (x0, r.getHeight() - 0.5f, x1, r.getHeight() - 0.5f, 1.0f);

    // Passing true counts focus held by the child editor. A refused entry that has lost focus
    // falls to the next branch and stays red.
    if (hasKeyboardFocus (true))
    {
        g.setColour (rejected ? refused : theme::lightDim);
        g.drawRoundedRectangle (r, corner, 1.4f);
    }
    else if (rejected)
    {
        g.setColour (refused);
        g.drawRoundedRectangle (r, corner, 1.4f);
    }
    else
    {
        g.setColour (tessel8::glass::textHi.withAlpha ((juce::uint8) (isMouseOver (true) ? 0x73 : 0x29)));
        g.drawRoundedRectangle (r, corner, 1.0f);
    }

    if (! editing && textFor)
    {
        const int inset = scaled (9.0f, scale);
        g.setFont (tessel8::brandFont (14.0f * scale, false));
        g.setColour (tessel8::glass::textHi.withAlpha ((juce::uint8) (isEnabled() ? 0xFF : 0x66)));
        g.drawText (textFor(), getLocalBounds().reduced (inset, 0), juce::Justification::centredLeft, false);
    }
}
} // namespace lumerand::ui::controls
