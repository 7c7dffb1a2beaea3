// Window titles where panels read them: every window of the process on the desktop carries its
// title as UTF-8 _NET_WM_NAME, read back from the display server by xprop as bytes.
#include "ui/look/WindowTitles.h"

#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

using lumerand::test::pumpMessages;

namespace
{
/** A window property's bytes as the display server holds them, as text; "(none)" without it. */
juce::String netProperty (const juce::Component& window, const char* name)
{
    const auto id = juce::String ((juce::pointer_sized_uint) window.getPeer()->getNativeHandle());
    juce::ChildProcess xprop;
    if (! xprop.start (juce::StringArray { "xprop", "-id", id, "-f", name, "8x", name }))
        return "(no xprop)";
    const auto out = xprop.readAllProcessOutput();
    if (! out.contains ("UTF8_STRING") || ! out.contains ("="))
        return "(none)";
    juce::MemoryBlock bytes;
    for (const auto& item : juce::StringArray::fromTokens (out.fromFirstOccurrenceOf ("=", false, false), ",", ""))
        if (const auto hex = item.trim(); hex.isNotEmpty())
        {
            const auto byte = (char) hex.getHexValue32();
            bytes.append (&byte, 1);
        }
    return juce::String::fromUTF8 ((const char*) bytes.getData(), (int) bytes.getSize());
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
    EXPECT_EQ (netProperty (titled, "_NET_WM_NAME"), title);
    EXPECT_EQ (netProperty (titled, "_NET_WM_ICON_NAME"), title);
    EXPECT_EQ (netProperty (box, "_NET_WM_NAME"), "Could not open stems");
    EXPECT_EQ (netProperty (untitled, "_NET_WM_NAME"), "(none)") << "a window without a title is left alone";

    titled.setName ("Export the mix");
    lumerand::ui::publishWindowTitles();
    EXPECT_EQ (netProperty (titled, "_NET_WM_NAME"), "Export the mix");

    // A window whose toolkit gave it no title (a host's window round an editor) takes the one
    // given, and keeps it through later passes.
    juce::Component editor;
    editor.setSize (100, 50);
    untitled.addAndMakeVisible (editor);
    lumerand::ui::publishWindowTitle (editor, "Lumerand Vistarium");
    lumerand::ui::publishWindowTitles();
    EXPECT_EQ (netProperty (untitled, "_NET_WM_NAME"), "Lumerand Vistarium");
    // A window with a title of its own keeps it.
    juce::Component inside;
    titled.addAndMakeVisible (inside);
    lumerand::ui::publishWindowTitle (inside, "Lumerand Vistarium");
    EXPECT_EQ (netProperty (titled, "_NET_WM_NAME"), "Export the mix");

    // A new window in the place of a closed one is named again, not taken for the one before.
    box.removeFromDesktop();
    box.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    lumerand::ui::publishWindowTitles();
    EXPECT_EQ (netProperty (box, "_NET_WM_NAME"), "Could not open stems");
    pumpMessages (std::chrono::milliseconds (10));
}
