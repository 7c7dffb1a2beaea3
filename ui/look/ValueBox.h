#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace lumerand::ui::controls
{
/** A click-to-type read-out: shows a value text and, when clicked (or on Return), opens a text
    editor whose entry is applied through `parse`. A refused entry keeps the editor open with a
    red outline until it is corrected or cancelled with Escape. A `bare` box leaves the read-out
    to its owner and draws only the editor and the refusal outline. Message thread only; any hook
    may delete the box. */
class ValueBox : public juce::Component, public juce::SettableTooltipClient
{
public:
    ValueBox();
    ~ValueBox() override;

    /** Text of the value shown and edited. */
    std::function<juce::String()> textFor;
    /** Applies a typed entry; false refuses it. */
    std::function<bool (const juce::String&)> parse;
    /** The owner draws the read-out; the box shows only its editor and the refusal outline. */
    bool bare = false;
    /** Font at a height, for the owner to style the editor with (the box does not call it). */
    std::function<juce::Font (float)> fontFor;
    /** Styles the entry field each time one is made for an edit, and again at each layout while
        it is open (the owner's font and colours at the box's scale). */
    std::function<void (juce::TextEditor&)> styleEditor;
    /** The entry field while an edit is open, else null. It is made for each edit: a text
        editor listens to the mouse of the whole desktop, which then asks the display server
        where the pointer is ten times a second for as long as any editor exists. */
    juce::TextEditor* getEditor() const noexcept { return editor.get(); }
    /** Where the entry field stands in the box: inset by the box's scale. */
    juce::Rectangle<int> editorBounds() const;
    /** Background of a framed box and of the editor. */
    juce::Colour fill { 0xFF0B1015u };
    /** Size factor of insets, corners, line widths and text. */
    float scale = 1.0f;

    /** Opens the editor on the current text, all selected. */
    void beginEdit();
    /** Commits the entry (Return, focus loss): an unchanged text closes without applying. */
    void finish();
    /** Closes the editor without applying (Escape). */
    void cancel();

    /** The editor is open. */
    bool isEditing() const noexcept { return editing; }
    /** The last entry was refused. */
    bool isRejected() const noexcept { return rejected; }

    /** Outline of a refused entry. */
    static constexpr juce::uint32 refusedColour = 0xFFFF8677u;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

private:
    void makeEditor();
    void close();

    std::unique_ptr<juce::TextEditor> editor;

    bool editing = false;
    bool rejected = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueBox)
};
} // namespace lumerand::ui::controls
