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

    /** Runs `body (x, connection)` with the connection locked, or gives `otherwise` without a
        display or an X library. */
    template <typename Result, typename Body>
    Result withDisplay (void* display, Result otherwise, Body&& body)
    {
        const auto& x = xlib();
        if (display == nullptr || ! x.usable())
            return otherwise;
        auto* connection = static_cast<Display*> (display);
        x.lock (connection);
        const Result result = body (x, connection);
        x.unlock (connection);
        return result;
    }

    /** A window property's 32-bit items of one type (none when it has another type or format),
        freed with it. */
    class Property
    {
    public:
        Property (const Xlib& x, Display* connection, Window of, Atom name, long items, Atom type) : x (x)
        {
            Atom actualType = None;
            int format = 0;
            unsigned long after = 0;
            if (name == None
                || x.getProperty (connection, of, name, 0, items, False, type, &actualType, &format, &count, &after, &data) != Success
                || actualType != type || format != 32 || data == nullptr)
                count = 0;
        }
        ~Property()
        {
            if (data != nullptr)
                x.free (data);
        }
        Property (const Property&) = delete;
        Property& operator= (const Property&) = delete;

        unsigned long size() const noexcept { return count; }
        unsigned long operator[] (unsigned long i) const noexcept { return reinterpret_cast<const unsigned long*> (data)[i]; }

    private:
        const Xlib& x;
        unsigned char* data = nullptr;
        unsigned long count = 0;
    };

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
        x.sync (connection, False);
        const auto previous = x.setErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        const bool running = windowProperty (x, connection, child, check) == child;
        x.sync (connection, False);
        x.setErrorHandler (previous);
        return running;
    });
}

bool windowMaximised (void* display, unsigned long window) noexcept
{
    if (window == 0)
        return false;
    return withDisplay (display, false, [window] (const Xlib& x, Display* connection)
    {
        const Property state (x, connection, (Window) window, x.internAtom (connection, "_NET_WM_STATE", True), 64, XA_ATOM);
        if (state.size() == 0)
            return false;
        const Atom sized[] = { x.internAtom (connection, "_NET_WM_STATE_MAXIMIZED_VERT", True),
                               x.internAtom (connection, "_NET_WM_STATE_MAXIMIZED_HORZ", True),
                               x.internAtom (connection, "_NET_WM_STATE_FULLSCREEN", True) };
        for (unsigned long i = 0; i < state.size(); ++i)
            for (const Atom a : sized)
                if (a != None && state[i] == a)
                    return true;
        return false;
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

void flushWindowRequests (void* display) noexcept
{
    withDisplay (display, false, [] (const Xlib& x, Display* connection)
    {
        x.flush (connection);
        return true;
    });
}
} // namespace lumerand::platform
