#pragma once
// Window titles where the desktop reads them. The framework writes a window's title only as the
// legacy WM_NAME text property; panels, pagers and most window managers read the UTF-8
// _NET_WM_NAME first, and without it list the window as "Untitled" or garble its name.

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumerand::ui
{
/** Gives every window of the process on the desktop its title as _NET_WM_NAME: the title the
    framework gave it (its component's name). A window is written again only when its title
    changed; windows without a title are left alone. Cheap enough for every display refresh,
    which is how windows the framework makes on its own (its dialogs and boxes) are reached.
    Message thread only; nothing without X. */
void publishWindowTitles();

/** Names the desktop window `inside` sits in: its own title, or `title` where it has none (the
    window a host gives an editor). Message thread only. */
void publishWindowTitle (juce::Component& inside, const juce::String& title);
} // namespace lumerand::ui
