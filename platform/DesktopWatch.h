#pragma once
// What the desktop tells about one top-level window, on an X connection of the watch's own: the
// work area of the window's desktop, the frame round it, where it is, the states the window
// manager holds it in, and when any of these changes.

#include <cstdint>

namespace lumerand::platform
{
/** A rectangle of the screen, in pixels. */
struct ScreenArea
{
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const noexcept { return width <= 0 || height <= 0; }
    bool contains (const ScreenArea& other) const noexcept
    {
        return other.x >= x && other.y >= y && other.x + other.width <= x + width && other.y + other.height <= y + height;
    }
    bool operator== (const ScreenArea&) const = default;
};

/** Pixels a window manager's frame adds on each side of a window. */
struct FrameExtents
{
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator== (const FrameExtents&) const = default;
};

/** The space panels reserve along the screen's edges (a strut), in pixels from each edge. */
struct Struts
{
    long left = 0, right = 0, top = 0, bottom = 0;
};

/** The screen less the widest reservation along each edge; the whole screen when what is left
    would be empty. */
ScreenArea screenLessStruts (const ScreenArea& screen, const Struts* struts, int count) noexcept;

/** The work area of desktop `desktop` from a `_NET_WORKAREA` list of `count` items (x, y,
    width, height per desktop): that desktop's, the first one's when the list is shorter, none
    (empty) without a whole one. */
ScreenArea workAreaOfDesktop (const unsigned long* items, unsigned long count, unsigned long desktop) noexcept;

/** Where a top-level window is and what the window manager does with it. */
struct WindowPlace
{
    ScreenArea client;          ///< the window itself, on the screen
    FrameExtents frame;         ///< the window manager's frame round it
    bool maximised = false;     ///< either way
    bool fullScreen = false;
    bool hidden = false;        ///< minimised or not mapped
    bool known = false;         ///< false when the window could not be asked
    ScreenArea outer() const noexcept
    {
        return { client.x - frame.left, client.y - frame.top, client.width + frame.left + frame.right,
                 client.height + frame.top + frame.bottom };
    }
};

class DesktopWatch
{
public:
    /** Connects to the display of the Xlib connection `sameAs` (null: $DISPLAY's); without X
        the watch knows nothing and says so (`connected`). */
    explicit DesktopWatch (void* sameAs) noexcept;
    ~DesktopWatch();
    DesktopWatch (const DesktopWatch&) = delete;
    DesktopWatch& operator= (const DesktopWatch&) = delete;

    bool connected() const noexcept { return connection != nullptr; }
    /** The connection's descriptor, readable when events have come; -1 without a connection. */
    int descriptor() const noexcept;

    /** Watches this window (and no longer the one before): its place, frame, states, size hints. */
    void follow (unsigned long window) noexcept;
    unsigned long followed() const noexcept { return window; }

    /** Reads every event that has come; true when one of them may have changed the work area,
        the followed window's place, frame, states or size hints. */
    bool takeEvents() noexcept;
    /** Part of the followed window was uncovered since the last call (as the events read by
        `takeEvents` tell) and must be drawn again. */
    bool takeExposure() noexcept
    {
        const bool seen = exposed;
        exposed = false;
        return seen;
    }

    /** The work area of the followed window's desktop (the current desktop's before it has one):
        the window manager's `_NET_WORKAREA`, else the screen less the struts of the panels it
        manages, else the whole screen. */
    ScreenArea workArea() const noexcept;
    /** The followed window as the server and the window manager have it now. */
    WindowPlace place() const noexcept;
    /** A pointer button is down: a user's hand is moving or sizing something. */
    bool pointerButtonHeld() const noexcept;
    /** The followed window was full screen, or at the screen's whole size, at some moment since
        the last call, as the events read since then tell (a round trip to full screen and back
        can be over before anyone asks for the state). */
    bool takeFullScreenSeen() noexcept
    {
        const bool seen = fullScreenSeen;
        fullScreenSeen = false;
        return seen;
    }

private:
    void* connection = nullptr;
    unsigned long window = 0;
    bool fullScreenSeen = false;
    bool exposed = false;
};
} // namespace lumerand::platform
