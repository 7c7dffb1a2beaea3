#pragma once
// The header's menus open inside the editor, which keeps them within its bounds, but a child of
// the editor is laid out in the editor's own pixels: a menu there keeps its 1x size while the bar
// it drops from is drawn at the window's scale. The host is a see-through layer over the editor at
// that scale; a menu opened inside it is drawn, placed and hit-tested at the bar's size.

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumerand::ui
{
class MenuHost final : public juce::Component
{
public:
    MenuHost();

    /** Lays the host over the whole of `window` at `scale` and brings it to the front; it shows
        while it holds a menu. */
    void cover (juce::Component& window, float scale);

    void childrenChanged() override;
};
} // namespace lumerand::ui
