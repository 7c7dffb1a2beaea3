#pragma once
// What the player's window tests share: the demo song of the source tree, the player a test
// started, a window manager's close, the modal box the page puts up, and the brightest pixel of
// an area (lit text and lit keys).

#include "player/PlayerComponent.h"
#include "tests/support/MessagePump.h"
#include "tests/support/WaitUntil.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace lumerand::test
{
/** Points the demo catalogue at the source tree's song ("Call Back"); the catalogue reads the
    variable once per process, so call this before anything looks for the demo. */
inline void nameTheDemoSong()
{
    setenv ("LUMERAND_DEMO_SESSION", LUMERAND_TEST_SOURCE_DIR "/resources/demo/Call Back", 1);
}

/** The process id of this process's child that runs `program` (the framework's child process
    does not give it), once the child has started the program; empty when it has not within the
    patience. Asked by parent, not as the newest process of that name, so two test programs
    running at once never take each other's player. */
inline juce::String childRunning (const juce::File& program)
{
    juce::String pid;
    waitUntil ([&]
    {
        juce::ChildProcess pgrep;
        if (! pgrep.start (juce::StringArray { "pgrep", "-n", "-P", juce::String ((int) ::getpid()), "-f", "^" + program.getFullPathName() }))
            return false;
        pid = pgrep.readAllProcessOutput().trim();
        return pid.isNotEmpty() && pid.containsOnly ("0123456789");
    }, kPatience, std::chrono::milliseconds (20));
    return pid;
}

/** The X library, for the few calls the tests make on a connection of their own. */
inline void* xlib()
{
    static void* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    return library;
}

/** Asks a window to close as a window manager's close button does: a WM_DELETE_WINDOW message.
    (The suite's display has no window manager, and xdotool only destroys windows.) */
inline bool requestClose (unsigned long window)
{
    struct ClientMessage
    {
        int type;
        unsigned long serial;
        int sendEvent;
        void* display;
        unsigned long window;
        unsigned long messageType;
        int format;
        long data[5];
    };
    union Event
    {
        ClientMessage message;
        long pad[24];
    };
    void* x11 = xlib();
    if (x11 == nullptr)
        return false;
    auto open = reinterpret_cast<void* (*) (const char*)> (::dlsym (x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<unsigned long (*) (void*, const char*, int)> (::dlsym (x11, "XInternAtom"));
    auto send = reinterpret_cast<int (*) (void*, unsigned long, int, long, Event*)> (::dlsym (x11, "XSendEvent"));
    auto flush = reinterpret_cast<int (*) (void*)> (::dlsym (x11, "XFlush"));
    auto close = reinterpret_cast<int (*) (void*)> (::dlsym (x11, "XCloseDisplay"));
    void* display = open != nullptr ? open (nullptr) : nullptr;
    if (display == nullptr || intern == nullptr || send == nullptr || flush == nullptr || close == nullptr)
        return false;
    Event event {};
    event.message.type = 33; // ClientMessage
    event.message.window = window;
    event.message.messageType = intern (display, "WM_PROTOCOLS", 0);
    event.message.format = 32;
    event.message.data[0] = (long) intern (display, "WM_DELETE_WINDOW", 0);
    event.message.data[1] = 0; // CurrentTime
    const bool sent = send (display, window, 0, 0, &event) != 0;
    flush (display);
    close (display);
    return sent;
}

/** Resizes a window from another client, as a program or a user's tool does, and returns once
    the server has done it. */
inline bool resizeFromOutside (unsigned long window, int width, int height)
{
    void* x11 = xlib();
    if (x11 == nullptr)
        return false;
    auto open = reinterpret_cast<void* (*) (const char*)> (::dlsym (x11, "XOpenDisplay"));
    auto resize = reinterpret_cast<int (*) (void*, unsigned long, unsigned, unsigned)> (::dlsym (x11, "XResizeWindow"));
    auto close = reinterpret_cast<int (*) (void*)> (::dlsym (x11, "XCloseDisplay"));
    void* display = open != nullptr ? open (nullptr) : nullptr;
    if (display == nullptr || resize == nullptr || close == nullptr)
        return false;
    resize (display, window, (unsigned) width, (unsigned) height);
    close (display); // after a round trip: the server has made the change
    return true;
}

/** Makes a round trip on a connection, as the framework does while it paints or asks the server
    something: whatever events have arrived are read into the library's queue on the way, where
    nothing but a later read of the connection would hand them on. Returns how many wait there. */
inline int readInPassing (void* display)
{
    void* x11 = xlib();
    auto sync = x11 != nullptr ? reinterpret_cast<int (*) (void*, int)> (::dlsym (x11, "XSync")) : nullptr;
    auto queued = x11 != nullptr ? reinterpret_cast<int (*) (void*, int)> (::dlsym (x11, "XEventsQueued")) : nullptr;
    if (display == nullptr || sync == nullptr || queued == nullptr)
        return 0;
    sync (display, 0);
    return queued (display, 0); // QueuedAlready: only what was read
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

/** Runs the message loop until the page's load, if one runs, has ended (its song adopted or its
    error shown); false when it still runs after the patience. */
inline bool loadSettled (lumerand::player::PlayerComponent& page)
{
    return pumpMessages (kPatience, [&] { return ! page.isLoading(); });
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
