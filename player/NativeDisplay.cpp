// The framework declares its X window system only to units that ask for the X headers; this one
// unit does, so that no other sees Xlib's macros.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "player/NativeDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>
// The run loop's own entry for a descriptor's handler (declared for plug-in wrappers).
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <cstdint>

namespace lumerand::player
{
void* frameworkDisplay() noexcept
{
    if (auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating())
        return windowing->getDisplay();
    return nullptr;
}

bool dispatchStrandedWindowEvents()
{
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (display == nullptr)
        return false;
    const auto& x = *juce::X11Symbols::getInstance();
    int queued = 0, connection = -1;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // Only what is already read: asking the server would itself read the connection.
        queued = x.xEventsQueued (display, QueuedAlready);
        connection = x.xConnectionNumber (display);
    }
    if (queued <= 0 || connection < 0)
        return false;
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
    return true;
}

void settlePendingPaints (void* nativeWindow) noexcept
{
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    const auto window = (::Window) reinterpret_cast<std::uintptr_t> (nativeWindow);
    if (windowing != nullptr && window != None)
        windowing->processPendingPaintsForWindow (window);
}
} // namespace lumerand::player
