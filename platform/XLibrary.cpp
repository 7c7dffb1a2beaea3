/*
 * Fills a table of X11 function pointers at run time and reads window properties through it. The
 * first call of xlib() opens the library and looks up each symbol, and the table stays constant
 * from then on. usable() has to be true before a pointer is called, because a failed open or
 * lookup leaves null behind. Property fetches its data and frees it through the same table.
 */
#include "platform/XLibrary.h"

#include <dlfcn.h>

namespace lumerand::platform::x11
{
namespace
{
    template <typename Function>
    void load (void* library, Function& into, const char* name)
    {
        into = reinterpret_cast<Function> (::dlsym (library, name));
    }
} // namespace

Xlib::Xlib()
{
    // The handle is never closed, so the pointers stay valid until the process ends. When the open
    // fails, they all keep their null defaults.
    void* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return;
    load (library, setNormalHints, "XSetWMNormalHints");
    load (library, flush, "XFlush");
    load (library, lock, "XLockDisplay");
    load (library, unlock, "XUnlockDisplay");
    load (library, internAtom, "XInternAtom");
    load (library, getProperty, "XGetWindowProperty");
    load (library, rootWindow, "XDefaultRootWindow");
    load (library, free, "XFree");
    load (library, moveResize, "XMoveResizeWindow");
    load (library, getNormalHints, "XGetWMNormalHints");
    load (library, setErrorHandler, "XSetErrorHandler");
    load (library, sync, "XSync");
    load (library, openDisplay, "XOpenDisplay");
    load (library, closeDisplay, "XCloseDisplay");
    load (library, displayString, "XDisplayString");
    load (library, connectionNumber, "XConnectionNumber");
    load (library, selectInput, "XSelectInput");
    load (library, pending, "XPending");
    load (library, nextEvent, "XNextEvent");
    load (library, getGeometry, "XGetGeometry");
    load (library, translateCoordinates, "XTranslateCoordinates");
    load (library, queryPointer, "XQueryPointer");
    load (library, changeProperty, "XChangeProperty");
}

bool Xlib::usable() const noexcept
{
    // A pointer added to the struct needs an entry here as well as its load line, or a missing
    // symbol goes unnoticed.
    const void* all[] = { (void*) setNormalHints, (void*) flush, (void*) lock, (void*) unlock, (void*) internAtom,
                          (void*) getProperty, (void*) rootWindow, (void*) free, (void*) moveResize,
                          (void*) getNormalHints, (void*) setErrorHandler, (void*) sync, (void*) openDisplay,
                          (void*) closeDisplay, (void*) displayString, (void*) connectionNumber, (void*) selectInput,
                          (void*) pending, (void*) nextEvent, (void*) getGeometry, (void*) translateCoordinates,
                          (void*) queryPointer, (void*) changeProperty };
    for (const void* f : all)
        if (f == nullptr)
            return false;
    return true;
}

const Xlib& xlib()
{
    static const Xlib loaded;
    return loaded;
}

Property::Property (const Xlib& x, Display* connection, Window of, Atom name, long items, Atom type) : x (x)
{
    Atom actualType = None;
    int format = 0;
    unsigned long after = 0;
    // A failed or mismatched read clears only the count, so size() gives 0. The data pointer stays
    // as it is, since Xlib may have allocated a buffer that the destructor must free.
    if (name == None
        || x.getProperty (connection, of, name, 0, items, False, type, &actualType, &format, &count, &after, &data) != Success
        || actualType != type || format != 32 || data == nullptr)
        count = 0;
}

Property::~Property()
{
    if (data != nullptr)
        x.free (data);
}
} // namespace lumerand::platform::x11
