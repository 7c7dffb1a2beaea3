#pragma once
// A display without a window manager (a bare Xvfb) lacks the window-manager atoms, and JUCE sets
// WM_PROTOCOLS with whatever it finds: atom 0, a fatal BadAtom error. Creating the atoms before
// JUCE first talks to the display avoids that. Call before the first window opens.

#include <dlfcn.h>
#include <cstdio>
#include <initializer_list>

namespace lumerand::test
{
inline void prepareBareDisplay()
{
    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);

    static const bool done = [] {
        void* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11 == nullptr)
            return false;
        auto open = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
        auto intern = reinterpret_cast<InternAtom> (::dlsym (x11, "XInternAtom"));
        void* display = open != nullptr ? open (nullptr) : nullptr;
        if (display == nullptr || intern == nullptr)
            return false;
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE",
                                  "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            intern (display, name, 0);
        // The connection stays open: a server that resets when its last client leaves would
        // forget the atoms again.
        return true;
    }();
    (void) done;
}

/** Makes X errors non-fatal for a test that stands in for a host application. Xlib's default
    handler ends the process on any error; a host installs its own (the framework does so only in
    its own applications), so errors such as a query on a window that a plug-in has just destroyed
    go by. Each error is still printed. */
inline void handleXErrorsAsAHost()
{
    struct ErrorEvent  // the leading fields of Xlib's XErrorEvent
    {
        int type;
        void* display;
        unsigned long resource;
        unsigned long serial;
        unsigned char errorCode, requestCode, minorCode;
    };
    using Handler = int (*) (void*, ErrorEvent*);
    using SetHandler = Handler (*) (Handler);

    void* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    auto set = x11 != nullptr ? reinterpret_cast<SetHandler> (::dlsym (x11, "XSetErrorHandler")) : nullptr;
    if (set != nullptr)
        set ([] (void*, ErrorEvent* e)
        {
            std::fprintf (stderr, "X error %d on request %d (resource 0x%lx), carried on as a host does\n",
                          (int) e->errorCode, (int) e->requestCode, e->resource);
            return 0;
        });
}
} // namespace lumerand::test
