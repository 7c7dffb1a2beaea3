#include "ui/editor/MenuHost.h"

#include <cmath>

namespace lumerand::ui
{
MenuHost::MenuHost() : juce::Component ("menu host")
{
    // Only the menus inside take the pointer; everywhere else it reaches the editor beneath.
    setInterceptsMouseClicks (false, true);
}

void MenuHost::cover (juce::Component& window, float scale)
{
    if (! (scale > 0.0f))
        scale = 1.0f;
    if (getParentComponent() != &window)
        window.addChildComponent (*this);
    setTransform (juce::AffineTransform::scale (scale));
    setBounds (0, 0, (int) std::ceil ((float) window.getWidth() / scale), (int) std::ceil ((float) window.getHeight() / scale));
    toFront (false);
}

void MenuHost::childrenChanged()
{
    // Without a menu the layer leaves the editor as it was, also to assistive technology.
    setVisible (getNumChildComponents() > 0);
}
} // namespace lumerand::ui
