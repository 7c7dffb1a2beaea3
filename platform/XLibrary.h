#pragma once
// The X library as this layer reaches it: opened with dlopen (the layer does not link X11, so a
// process without windows never loads it), for the units of this folder only; nothing above the
// layer includes this header or sees Xlib's macros.

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace lumerand::platform::x11
{
/** The Xlib calls the window functions need, from the library the process loaded for its windows. */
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
    decltype (&::XOpenDisplay) openDisplay = nullptr;
    decltype (&::XCloseDisplay) closeDisplay = nullptr;
    decltype (&::XDisplayString) displayString = nullptr;
    decltype (&::XConnectionNumber) connectionNumber = nullptr;
    decltype (&::XSelectInput) selectInput = nullptr;
    decltype (&::XPending) pending = nullptr;
    decltype (&::XNextEvent) nextEvent = nullptr;
    decltype (&::XGetGeometry) getGeometry = nullptr;
    decltype (&::XTranslateCoordinates) translateCoordinates = nullptr;
    decltype (&::XQueryPointer) queryPointer = nullptr;
    decltype (&::XChangeProperty) changeProperty = nullptr;

    Xlib();
    bool usable() const noexcept;
};

const Xlib& xlib();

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

/** Runs `body()` with X errors on the connection ignored, for questions about windows another
    client may destroy at any moment: the default handler would end the process. */
template <typename Body>
auto ignoringErrors (const Xlib& x, Display* connection, Body&& body)
{
    x.sync (connection, False);
    const auto previous = x.setErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    auto result = body();
    x.sync (connection, False);
    x.setErrorHandler (previous);
    return result;
}

/** A window property's 32-bit items of one type (none when it has another type or format),
    freed with it. */
class Property
{
public:
    Property (const Xlib& x, Display* connection, Window of, Atom name, long items, Atom type);
    ~Property();
    Property (const Property&) = delete;
    Property& operator= (const Property&) = delete;

    unsigned long size() const noexcept { return count; }
    unsigned long operator[] (unsigned long i) const noexcept { return reinterpret_cast<const unsigned long*> (data)[i]; }

private:
    const Xlib& x;
    unsigned char* data = nullptr;
    unsigned long count = 0;
};
} // namespace lumerand::platform::x11
