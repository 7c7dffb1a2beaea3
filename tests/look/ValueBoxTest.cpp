/*
 * Drives ValueBox through its entry field: opening, accepting, refusing, cancelling, committing on
 * focus loss, scaled layout, painting, and deletion in the middle of a commit. Window puts a box
 * on the desktop and supplies its callbacks, where textFor gives the shown text and parse records
 * an entry and then accepts or refuses it. The editing tests open the field, change its text, send
 * a key and let messages run before they look at the result. The layout and painting tests need no
 * desktop window.
 */
#include "ui/look/Palettes.h"
#include "ui/look/ValueBox.h"

#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <memory>

using lumerand::ui::controls::ValueBox;

namespace
{
/** A window on the desktop holding a value box (and something else to take the focus). */
struct Window : juce::Component
{
    Window()
    {
        setSize (240, 80);
        box.setBounds (10, 10, 120, 28);
        other.setBounds (150, 10, 60, 28);
        // A plain component does not take keyboard focus by default, and the focus loss test needs
        // one that does.
        other.setWantsKeyboardFocus (true);
        addAndMakeVisible (box);
        addAndMakeVisible (other);
        addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        setVisible (true);
        toFront (true);

        box.textFor = [this] { return shown; };
        // The entry is recorded before it is judged, so entries also lists refusals, while shown
        // changes only on acceptance: "abc" is added but leaves "1.5" in place. Only the
        // characters are checked, not whether they form a number.
        box.parse = [this] (const juce::String& entry) {
            entries.add (entry);
            if (! entry.containsOnly ("0123456789.-"))
                return false;
            shown = entry;
            return true;
        };
    }
    // The destructor body runs before the members are destroyed, so a callback set off by leaving
    // the desktop still finds shown and entries alive.
    ~Window() override { removeFromDesktop(); }

    /** Other test processes share the display and may take its focus at any moment, which
        commits an open entry. Tests of other paths switch that off; focus loss has its own test. */
    void ignoreFocusLoss() { focusLossIgnored = true; }

    void settle() { lumerand::test::pumpMessages (std::chrono::milliseconds (50)); }
    /** The open entry field. */
    juce::TextEditor& field() { return *box.getEditor(); }
    // Hands the key straight to the field, so it works without real keyboard focus. The box must
    // be editing, because field() dereferences the editor unchecked.
    void press (int key, int mods = 0)
    {
        field().keyPressed (juce::KeyPress (key, juce::ModifierKeys (mods), 0));
        settle();
    }
    void click()
    {
        box.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f }, {}, 0, 0, 0, 0, 0, &box, &box, juce::Time::getCurrentTime(), { 5.0f, 5.0f }, juce::Time::getCurrentTime(), 1, false));
        // Each edit has its own field, so the handler is removed on every click, and before
        // settle() runs messages that could deliver a focus loss. The editor is null when the box
        // did not open.
        if (focusLossIgnored && box.getEditor() != nullptr)
            box.getEditor()->onFocusLost = nullptr;
        settle();
    }
    bool focusLossIgnored = false;

    ValueBox box;
    juce::Component other;
    juce::String shown { "1.5" };
    juce::StringArray entries;
};

/** Pixels of the box drawn alone, on a transparent image. */
juce::Image paintBox (ValueBox& box)
{
    juce::Image image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
    juce::Graphics g (image);
    // Calls the box's own paint only, so child components such as an open entry field are not in
    // the image.
    box.paint (g);
    return image;
}

// Counts pixels more than half opaque whose red, green and blue each differ from the colour by
// less than 24. A channel of 200 thus matches 177 to 223, which leaves out strongly blended edges.
int countPixels (const juce::Image& image, juce::Colour near)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (p.getAlpha() > 0x80 && std::abs (p.getRed() - near.getRed()) < 24 && std::abs (p.getGreen() - near.getGreen()) < 24
                && std::abs (p.getBlue() - near.getBlue()) < 24)
                ++n;
        }
    return n;
}

const juce::Colour refused { ValueBox::refusedColour };
} // namespace

TEST (ValueBoxEditing, ClickOpensOnTheShownTextAndAnUnchangedEntryIsNotParsed)
{
    Window w;
    // Has to come before click(), which is where the flag takes effect.
    w.ignoreFocusLoss();
    w.click();
    ASSERT_TRUE (w.box.isEditing());
    ASSERT_NE (w.box.getEditor(), nullptr);
    EXPECT_TRUE (w.field().isVisible());
    EXPECT_EQ (w.field().getText(), "1.5");
    EXPECT_EQ (w.field().getHighlightedRegion(), juce::Range<int> (0, 3)); // all selected, ready to type over

    w.press (juce::KeyPress::returnKey);
    EXPECT_FALSE (w.box.isEditing());
    EXPECT_EQ (w.box.getEditor(), nullptr) << "the entry field outlived its edit";
    EXPECT_EQ (w.box.getNumChildComponents(), 0);
    EXPECT_TRUE (w.entries.isEmpty());
}

TEST (ValueBoxEditing, RefusedEntryStaysWithItsOutlineUntilCorrectedOrCancelled)
{
    Window w;
    w.ignoreFocusLoss();
    w.click();
    w.field().setText ("abc");
    w.press (juce::KeyPress::returnKey);

    EXPECT_EQ (w.entries, juce::StringArray ("abc"));
    EXPECT_TRUE (w.box.isEditing());
    EXPECT_TRUE (w.box.isRejected());
    EXPECT_EQ (w.field().getText(), "abc"); // kept for correction
    // The outline comes from the box itself, as the field is not part of this image.
    EXPECT_GT (countPixels (paintBox (w.box), refused), 20);

    // Correcting it: accepted and closed.
    w.field().setText ("2.5");
    w.press (juce::KeyPress::returnKey);
    EXPECT_FALSE (w.box.isEditing());
    EXPECT_FALSE (w.box.isRejected());
    EXPECT_EQ (w.shown, "2.5");
    EXPECT_EQ (countPixels (paintBox (w.box), refused), 0);

    // Escape closes a refused entry without applying anything.
    w.click();
    w.field().setText ("x");
    w.press (juce::KeyPress::returnKey);
    ASSERT_TRUE (w.box.isRejected());
    w.press (juce::KeyPress::escapeKey);
    EXPECT_FALSE (w.box.isEditing());
    EXPECT_FALSE (w.box.isRejected());
    EXPECT_EQ (w.shown, "2.5");
    // "x" was recorded when Return refused it; Escape added no further entry.
    EXPECT_EQ (w.entries, juce::StringArray ("abc", "2.5", "x"));
}

TEST (ValueBoxEditing, FocusLossCommits)
{
    Window w;
    // ignoreFocusLoss() is not called here, because the field's own focus handler is what is being
    // tested.
    w.box.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); // opening grabs the display's focus
    ASSERT_NE (w.box.getEditor(), nullptr);
    // Without focus in the field first, moving it to the other component would cause no loss to
    // react to.
    ASSERT_TRUE (w.field().hasKeyboardFocus (false));
    w.field().setText ("7");
    w.other.grabKeyboardFocus(); // or another window takes it: the entry is committed either way
    w.settle();
    EXPECT_EQ (w.shown, "7");
    EXPECT_FALSE (w.box.isEditing());
}

TEST (ValueBoxEditing, ReturnOpensOnlyWithoutModifiers)
{
    struct Case { int key; int mods; bool consumed; };
    const Case cases[] = {
        { juce::KeyPress::returnKey, 0, true },
        { juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, false },
        { juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, false },
        { juce::KeyPress::returnKey, juce::ModifierKeys::altModifier, false },
        { 'a', 0, false },
    };

    for (const auto& c : cases)
    {
        // A new window for each case, so an edit opened by one cannot affect the next.
        Window w;
        EXPECT_EQ (w.box.keyPressed (juce::KeyPress (c.key, juce::ModifierKeys (c.mods), 0)), c.consumed) << c.mods;
        EXPECT_EQ (w.box.isEditing(), c.consumed) << c.mods;
    }

    Window disabled;
    disabled.box.setEnabled (false);
    disabled.click();
    EXPECT_FALSE (disabled.box.isEditing());

    Window noText;
    // With no callback to supply the text, a click must leave the box closed.
    noText.box.textFor = nullptr;
    noText.click();
    EXPECT_FALSE (noText.box.isEditing());
}

TEST (ValueBoxLayout, EditorInsetsFollowTheScale)
{
    // The framed inset is 5 by 3 and the bare one 3 by 2, each multiplied by the scale, rounded
    // and taken from both sides. Framed at 1.5 gives 8 and 5, so 120 - 16 = 104 wide and 28 - 10 =
    // 18 high. At 2.0 a 12 by 8 box would come to -8 by -4, which is held at zero.
    struct Case { bool bare; float scale; int w, h; juce::Rectangle<int> expected; };
    const Case cases[] = {
        { false, 1.0f, 120, 28, { 5, 3, 110, 22 } },
        { true, 1.0f, 120, 28, { 3, 2, 114, 24 } },
        { false, 1.5f, 120, 28, { 8, 5, 104, 18 } }, // 7.5 and 4.5 round away from zero
        { true, 1.5f, 120, 28, { 5, 3, 110, 22 } },
        { false, 2.0f, 12, 8, { 10, 6, 0, 0 } },     // never below zero
    };

    for (const auto& c : cases)
    {
        ValueBox box;
        box.bare = c.bare;
        box.scale = c.scale;
        box.setSize (c.w, c.h);
        box.resized();
        EXPECT_EQ (box.editorBounds(), c.expected) << c.bare << " " << c.scale;
    }
}

TEST (ValueBoxPainting, FramedShowsTheTextAndBareOnlyTheRefusal)
{
    ValueBox box;
    box.setSize (120, 28);
    box.textFor = [] { return juce::String ("-6.0 dB"); };

    const auto framed = paintBox (box);
    EXPECT_EQ (framed.getPixelAt (60, 14).getAlpha(), 255);             // filled
    EXPECT_GT (countPixels (framed, tessel8::glass::textHi), 10);        // the value text
    EXPECT_EQ (countPixels (framed, refused), 0);

    box.setEnabled (false); // the text dims
    EXPECT_EQ (countPixels (paintBox (box), tessel8::glass::textHi), 0);

    box.bare = true;
    const auto bare = paintBox (box);
    int inked = 0;
    // Any trace of ink counts here, unlike countPixels, which needs a matching colour and higher
    // opacity.
    for (int y = 0; y < bare.getHeight(); ++y)
        for (int x = 0; x < bare.getWidth(); ++x)
            inked += bare.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    EXPECT_EQ (inked, 0); // the owner draws the read-out
}

TEST (ValueBoxLifetime, ParseMayDeleteTheBox)
{
    auto w = std::make_unique<Window>();
    // Stays usable for the calls below without going through w, but dangles once finish() has run
    // the callback.
    auto* window = w.get();
    window->ignoreFocusLoss();
    window->click();
    window->field().setText ("9");
    // Resetting w destroys the window, the box and this very callback while finish() is still
    // running, so nothing captured may be touched after the reset. The text "9" differs from the
    // shown "1.5", which is why parse is reached at all.
    window->box.parse = [&w] (const juce::String&) { w.reset(); return true; };
    window->box.finish();
    EXPECT_EQ (w, nullptr);
    // Runs messages still queued from the edit, so that one reaching for the deleted box would
    // show up within this test.
    lumerand::test::pumpMessages (std::chrono::milliseconds (50));
}
