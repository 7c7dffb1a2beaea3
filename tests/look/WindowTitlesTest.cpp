// Window titles where panels read them: every window of the process on the desktop carries its
// title as UTF-8 _NET_WM_NAME, read back from the display server by xprop as bytes.
#include "ui/look/WindowTitles.h"

#include "tests/support/MessagePump.h"
#include "tests/support/Utf8Title.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

using lumerand::test::pumpMessages;

namespace
{
/** The title panels read of a window. */
juce::String netTitle (const juce::Component& window)
{
    return lumerand::test::utf8Title (juce::String ((juce::pointer_sized_uint) window.getPeer()->getNativeHandle()));
}

struct Window final : juce::Component
{
    explicit Window (const juce::String& name) : juce::Component (name)
    {
        setSize (200, 100);
        addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    }
    ~Window() override { removeFromDesktop(); }
};
} // namespace

TEST (WindowTitles, EveryWindowCarriesItsTitleInUtf8AndFollowsARename)
{
    // Beyond Latin-1, so that a legacy string property could not hold it.
    const auto title = juce::String::fromUTF8 ("Grüße \xe2\x80\x94 \xe2\x98\x82 Stems");
    Window titled (title), untitled ({});
    juce::AlertWindow box ("Could not open stems", "made by the framework's own code", juce::MessageBoxIconType::NoIcon);
    ASSERT_NE (titled.getPeer(), nullptr);
    ASSERT_NE (box.getPeer(), nullptr);

    lumerand::ui::publishWindowTitles();
    EXPECT_EQ (netTitle (titled), title);
    EXPECT_EQ (netTitle (titled), title);
    EXPECT_EQ (netTitle (box), "Could not open stems");
    EXPECT_EQ (netTitle (untitled), juce::String()) << "a window without a title is left alone";

    titled.setName ("Export the mix");
    lumerand::ui::publishWindowTitles();
    EXPECT_EQ (netTitle (titled), "Export the mix");

    // A window whose toolkit gave it no title (a host's window round an editor) takes the one
    // given, and keeps it through later passes.
    juce::Component editor;
    editor.setSize (100, 50);
    untitled.addAndMakeVisible (editor);
    lumerand::ui::publishWindowTitle (editor, "Lumerand Vistarium");
    lumerand::ui::publishWindowTitles();
    EXPECT_EQ (netTitle (untitled), "Lumerand Vistarium");
    // A window with a title of its own keeps it.
    juce::Component inside;
    titled.addAndMakeVisible (inside);
    lumerand::ui::publishWindowTitle (inside, "Lumerand Vistarium");
    EXPECT_EQ (netTitle (titled), "Export the mix");

    // A new window in the place of a closed one is named again, not taken for the one before.
    box.removeFromDesktop();
    box.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    lumerand::ui::publishWindowTitles();
    EXPECT_EQ (netTitle (box), "Could not open stems");
    pumpMessages (std::chrono::milliseconds (10));
}
