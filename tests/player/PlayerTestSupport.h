#pragma once
// What the player's window tests share: the demo song of the source tree, the modal box the page
// puts up, and the brightest pixel of an area (lit text and lit keys).

#include "player/PlayerComponent.h"
#include "tests/support/MessagePump.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace lumerand::test
{
/** Points the demo catalogue at the source tree's song ("Call Back"); the catalogue reads the
    variable once per process, so call this before anything looks for the demo. */
inline void nameTheDemoSong()
{
    setenv ("LUMERAND_DEMO_SESSION", LUMERAND_TEST_SOURCE_DIR "/resources/demo/Call Back", 1);
}

/** The modal box of type `Box` once it is up; null when none comes within `limit`. */
template <typename Box>
Box* shownModal (std::chrono::milliseconds limit)
{
    Box* box = nullptr;
    pumpMessages (limit, [&]
    {
        box = dynamic_cast<Box*> (juce::Component::getCurrentlyModalComponent());
        return box != nullptr;
    });
    return box;
}

/** The message of one of the player page's boxes (the framework's box does not give its text back). */
inline juce::String messageOf (const juce::AlertWindow* box)
{
    if (auto* pageBox = dynamic_cast<const lumerand::player::PlayerComponent::PageBox*> (box))
        return pageBox->message;
    return "(not a page box)";
}

/** The brightest pixel of an area (0..1). */
inline float brightestIn (const juce::Image& image, juce::Rectangle<int> area)
{
    float most = 0.0f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            most = std::max (most, image.getPixelAt (x, y).getBrightness());
    return most;
}
} // namespace lumerand::test
