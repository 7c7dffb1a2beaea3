// The framework declares its X window system only to units that ask for the X headers; this one
// unit does, so that no other sees Xlib's macros.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "player/NativeDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumerand::player
{
void* frameworkDisplay() noexcept
{
    if (auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating())
        return windowing->getDisplay();
    return nullptr;
}
} // namespace lumerand::player
