#pragma once
// Pointer input given to a window the way its peer receives it from the system, so the
// framework's own dispatch (hit tests, enter and exit, the component under the pointer) runs.

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumerand::test
{
/** The pointer moves to `p` (the window's coordinates) with no button down. */
inline void movePointer (juce::Component& window, juce::Point<float> p)
{
    if (auto* peer = window.getPeer())
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, {}, 0.0f, 0.0f, juce::Time::currentTimeMillis());
}

/** A left-button press and release at `p` (the window's coordinates). */
inline void click (juce::Component& window, juce::Point<float> p)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;
    const auto t = juce::Time::currentTimeMillis();
    using Type = juce::MouseInputSource::InputSourceType;
    peer->handleMouseEvent (Type::mouse, p, {}, 0.0f, 0.0f, t);
    peer->handleMouseEvent (Type::mouse, p, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, t + 1);
    peer->handleMouseEvent (Type::mouse, p, {}, 0.0f, 0.0f, t + 2);
}
} // namespace lumerand::test
