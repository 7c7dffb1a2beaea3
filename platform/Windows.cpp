#include "platform/Platform.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

namespace lumerand::platform
{
namespace
{
    /** The few Xlib calls the size hints need, from the library the process already loaded for
        its windows (this layer does not link X11: a process without windows never loads it). */
    struct Xlib
    {
        decltype (&::XSetWMNormalHints) setNormalHints = nullptr;
        decltype (&::XFlush) flush = nullptr;
        decltype (&::XLockDisplay) lock = nullptr;
        decltype (&::XUnlockDisplay) unlock = nullptr;
        decltype (&::XInternAtom) internAtom = nullptr;
        decltype (&::XGetWindowProperty) getProperty = nullptr;
        decltype (&::XDefaultRootWindow) rootWindow = nullptr;
        decltype (&::XFree) free = nullptr;
        decltype (&::XMoveResizeWindow) moveResize = nullptr;
        decltype (&::XGetWMNormalHints) getNormalHints = nullptr;
        decltype (&::XSetErrorHandler) setErrorHandler = nullptr;
        decltype (&::XSync) sync = nullptr;

        Xlib()
        {
            void* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
            if (library == nullptr)
                return;
            setNormalHints = reinterpret_cast<decltype (setNormalHints)> (::dlsym (library, "XSetWMNormalHints"));
            flush = reinterpret_cast<decltype (flush)> (::dlsym (library, "XFlush"));
            lock = reinterpret_cast<decltype (lock)> (::dlsym (library, "XLockDisplay"));
            unlock = reinterpret_cast<decltype (unlock)> (::dlsym (library, "XUnlockDisplay"));
            internAtom = reinterpret_cast<decltype (internAtom)> (::dlsym (library, "XInternAtom"));
            getProperty = reinterpret_cast<decltype (getProperty)> (::dlsym (library, "XGetWindowProperty"));
            rootWindow = reinterpret_cast<decltype (rootWindow)> (::dlsym (library, "XDefaultRootWindow"));
            free = reinterpret_cast<decltype (free)> (::dlsym (library, "XFree"));
            moveResize = reinterpret_cast<decltype (moveResize)> (::dlsym (library, "XMoveResizeWindow"));
            getNormalHints = reinterpret_cast<decltype (getNormalHints)> (::dlsym (library, "XGetWMNormalHints"));
            setErrorHandler = reinterpret_cast<decltype (setErrorHandler)> (::dlsym (library, "XSetErrorHandler"));
            sync = reinterpret_cast<decltype (sync)> (::dlsym (library, "XSync"));
        }

        bool usable() const noexcept
        {
            return setNormalHints != nullptr && flush != nullptr && lock != nullptr && unlock != nullptr
                && internAtom != nullptr && getProperty != nullptr
                && rootWindow != nullptr && free != nullptr && moveResize != nullptr && getNormalHints != nullptr
                && setErrorHandler != nullptr && sync != nullptr;
        }
    };

    const Xlib& xlib()
    {
        static const Xlib loaded;
        return loaded;
    }

    /** The one window a window property names, or None. */
    Window windowProperty (const Xlib& x, Display* connection, Window of, Atom name)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        Window named = None;
        if (x.getProperty (connection, of, name, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) == Success
            && type == XA_WINDOW && format == 32 && items == 1 && data != nullptr)
            named = (Window) *reinterpret_cast<unsigned long*> (data);
        if (data != nullptr)
            x.free (data);
        return named;
    }
} // namespace

bool windowManagerRunning (void* display) noexcept
{
    const auto& x = xlib();
    if (display == nullptr || ! x.usable())
        return false;
    auto* connection = static_cast<Display*> (display);
    x.lock (connection);
    // A window manager that follows the desktop conventions names a child window of its own on
    // the root, and the same window on that child; a stale name left by one that died does not
    // name itself.
    bool running = false;
    if (const Atom check = x.internAtom (connection, "_NET_SUPPORTING_WM_CHECK", True); check != None)
    {
        const Window root = x.rootWindow (connection);
        if (const Window child = windowProperty (x, connection, root, check); child != None)
        {
            // The named window may be gone with the manager that made it: the error that asking
            // it gives is expected, and the default handler would end the process.
            x.sync (connection, False);
            const auto previous = x.setErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
            running = windowProperty (x, connection, child, check) == child;
            x.sync (connection, False);
            x.setErrorHandler (previous);
        }
    }
    x.unlock (connection);
    return running;
}

bool windowMaximised (void* display, unsigned long window) noexcept
{
    const auto& x = xlib();
    if (display == nullptr || window == 0 || ! x.usable())
        return false;
    auto* connection = static_cast<Display*> (display);
    x.lock (connection);
    bool maximised = false;
    const Atom state = x.internAtom (connection, "_NET_WM_STATE", True);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (state != None
        && x.getProperty (connection, (Window) window, state, 0, 64, False, XA_ATOM, &type, &format, &items, &after, &data) == Success
        && type == XA_ATOM && format == 32 && data != nullptr)
    {
        const Atom sized[] = { x.internAtom (connection, "_NET_WM_STATE_MAXIMIZED_VERT", True),
                               x.internAtom (connection, "_NET_WM_STATE_MAXIMIZED_HORZ", True),
                               x.internAtom (connection, "_NET_WM_STATE_FULLSCREEN", True) };
        const auto* atoms = reinterpret_cast<const unsigned long*> (data);
        for (unsigned long i = 0; i < items && ! maximised; ++i)
            for (const Atom a : sized)
                maximised = maximised || (a != None && atoms[i] == a);
    }
    if (data != nullptr)
        x.free (data);
    x.unlock (connection);
    return maximised;
}

bool windowKeepsSizeHints (void* display, unsigned long window) noexcept
{
    const auto& x = xlib();
    if (display == nullptr || window == 0 || ! x.usable())
        return false;
    auto* connection = static_cast<Display*> (display);
    x.lock (connection);
    XSizeHints hints {};
    long supplied = 0;
    const bool read = x.getNormalHints (connection, (Window) window, &hints, &supplied) != 0;
    x.unlock (connection);
    constexpr long wanted = PMinSize | PMaxSize | PAspect;
    return read && (hints.flags & wanted) == wanted;
}

bool moveResizeWindow (void* display, unsigned long window, int left, int top, int width, int height) noexcept
{
    const auto& x = xlib();
    if (display == nullptr || window == 0 || width < 1 || height < 1 || ! x.usable())
        return false;
    auto* connection = static_cast<Display*> (display);
    x.lock (connection);
    x.moveResize (connection, (Window) window, left, top, (unsigned int) width, (unsigned int) height);
    x.flush (connection);
    x.unlock (connection);
    return true;
}

bool setWindowSizeHints (void* display, unsigned long window, const WindowSizeHints& hints) noexcept
{
    if (display == nullptr || window == 0)
        return false;
    const auto& x = xlib();
    if (! x.usable())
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

    auto* connection = static_cast<Display*> (display);
    x.lock (connection);
    x.setNormalHints (connection, (Window) window, &native);
    x.flush (connection);
    x.unlock (connection);
    return true;
}

void flushWindowRequests (void* display) noexcept
{
    const auto& x = xlib();
    if (display == nullptr || ! x.usable())
        return;
    auto* connection = static_cast<Display*> (display);
    x.lock (connection);
    x.flush (connection);
    x.unlock (connection);
}

} // namespace lumerand::platform
