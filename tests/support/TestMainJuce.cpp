#include "tests/support/AllocationCounter.h"
#include "tests/support/BareDisplay.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Last, so that Xlib's macros reach nothing above; only its types are used (the library itself is
// opened at run time, as the framework opens it).
#include <X11/Xlib.h>
#include <dlfcn.h>

namespace
{
using ErrorHandler = int (*) (Display*, XErrorEvent*);
ErrorHandler defaultHandler = nullptr;

/** The framework installs an X error handler that ignores every error only in its applications;
    here Xlib's default one ends the process on any. Many test programs share one display, and a
    window of another program may go between the moment the framework learns of it (the window
    holding the focus, say) and the moment it asks about it: such an error about another
    client's window is printed and passed over. Any other error still ends the process. */
int onXError (Display* display, XErrorEvent* error)
{
    // Every id a connection makes is its resource base with bits of its mask: Xlib's display holds
    // the two as its third and fourth private fields (resource_base, resource_mask in Xlibint.h).
    const auto* connection = reinterpret_cast<_XPrivDisplay> (display);
    const bool ours = (error->resourceid & ~connection->private4) == connection->private3;
    const bool goneWindow = error->error_code == BadWindow || error->error_code == BadDrawable;
    if (goneWindow && ! ours)
    {
        std::fprintf (stderr, "X error %d on request %d about another client's window 0x%lx: passed over\n",
                      (int) error->error_code, (int) error->request_code, error->resourceid);
        return 0;
    }
    return defaultHandler != nullptr ? defaultHandler (display, error) : 0;
}

void passOverOtherClientsGoneWindows()
{
    void* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    using SetHandler = ErrorHandler (*) (ErrorHandler);
    auto set = x11 != nullptr ? reinterpret_cast<SetHandler> (::dlsym (x11, "XSetErrorHandler")) : nullptr;
    if (set != nullptr)
        defaultHandler = set (onXError);
}
} // namespace

int main (int argc, char** argv)
{
    (void) lumerand::test::threadAllocations();
    ::testing::InitGoogleTest (&argc, argv);
    // The test body runs on the thread that owns the message manager, like a real app's message thread.
    if (std::getenv ("DISPLAY") != nullptr)
    {
        lumerand::test::prepareBareDisplay();
        passOverOtherClientsGoneWindows();
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    return result;
}
