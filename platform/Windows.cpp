#include "platform/Platform.h"

#include "platform/XLibrary.h"

#include <cstring>

namespace lumerand::platform
{
namespace
{
    using namespace x11;

    /** The one window a window property names, or None. */
    Window windowProperty (const Xlib& x, Display* connection, Window of, Atom name)
    {
        const Property named (x, connection, of, name, 1, XA_WINDOW);
        return named.size() == 1 ? (Window) named[0] : None;
    }
} // namespace

bool windowManagerRunning (void* display) noexcept
{
    return withDisplay (display, false, [] (const Xlib& x, Display* connection)
    {
        // A window manager that follows the desktop conventions names a child window of its own
        // on the root, and the same window on that child; a stale name left by one that died
        // does not name itself.
        const Atom check = x.internAtom (connection, "_NET_SUPPORTING_WM_CHECK", True);
        const Window child = check != None ? windowProperty (x, connection, x.rootWindow (connection), check) : None;
        if (child == None)
            return false;
        // The named window may be gone with the manager that made it: the error that asking it
        // gives is expected, and the default handler would end the process.
        return ignoringErrors (x, connection, [&] { return windowProperty (x, connection, child, check) == child; });
    });
}

bool windowKeepsSizeHints (void* display, unsigned long window) noexcept
{
    if (window == 0)
        return false;
    return withDisplay (display, false, [window] (const Xlib& x, Display* connection)
    {
        XSizeHints hints {};
        long supplied = 0;
        constexpr long wanted = PMinSize | PMaxSize | PAspect;
        return x.getNormalHints (connection, (Window) window, &hints, &supplied) != 0 && (hints.flags & wanted) == wanted;
    });
}

bool moveResizeWindow (void* display, unsigned long window, int left, int top, int width, int height) noexcept
{
    if (window == 0 || width < 1 || height < 1)
        return false;
    return withDisplay (display, false, [=] (const Xlib& x, Display* connection)
    {
        x.moveResize (connection, (Window) window, left, top, (unsigned int) width, (unsigned int) height);
        x.flush (connection);
        return true;
    });
}

bool setWindowSizeHints (void* display, unsigned long window, const WindowSizeHints& hints) noexcept
{
    if (window == 0)
        return false;
    XSizeHints native {};
    native.flags = USPosition | USSize | PMinSize | PMaxSize | PBaseSize;
    native.x = hints.x;
    native.y = hints.y;
    native.width = hints.width;
    native.height = hints.height;
    native.min_width = hints.minWidth;
    native.min_height = hints.minHeight;
    native.max_width = hints.maxWidth;
    native.max_height = hints.maxHeight;
    // With a base size of zero a window manager compares the whole window with the aspect ratio.
    native.base_width = 0;
    native.base_height = 0;
    if (hints.aspectWidth > 0 && hints.aspectHeight > 0)
    {
        native.flags |= PAspect;
        native.min_aspect.x = native.max_aspect.x = hints.aspectWidth;
        native.min_aspect.y = native.max_aspect.y = hints.aspectHeight;
    }
    return withDisplay (display, false, [&] (const Xlib& x, Display* connection)
    {
        x.setNormalHints (connection, (Window) window, &native);
        x.flush (connection);
        return true;
    });
}

bool setWindowTitle (void* display, unsigned long window, const char* utf8Title) noexcept
{
    if (window == 0 || utf8Title == nullptr)
        return false;
    return withDisplay (display, false, [=] (const Xlib& x, Display* connection)
    {
        const Atom utf8 = x.internAtom (connection, "UTF8_STRING", False);
        const auto length = (int) std::strlen (utf8Title);
        const auto* bytes = reinterpret_cast<const unsigned char*> (utf8Title);
        for (const char* name : { "_NET_WM_NAME", "_NET_WM_ICON_NAME" })
            x.changeProperty (connection, (Window) window, x.internAtom (connection, name, False), utf8, 8, PropModeReplace,
                              bytes, length);
        x.flush (connection);
        return true;
    });
}

void flushWindowRequests (void* display) noexcept
{
    withDisplay (display, false, [] (const Xlib& x, Display* connection)
    {
        x.flush (connection);
        return true;
    });
}
} // namespace lumerand::platform
