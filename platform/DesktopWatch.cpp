/*
 * Opens an X connection of its own and turns what the server and the window manager publish into
 * plain rectangles and flags. A caller can wait on descriptor(), drain the events with
 * takeEvents(), and then ask workArea() and place(), which query the server afresh on each call
 * and cache nothing. follow() picks the window whose events are selected and which those queries
 * are about. takeEvents() also latches two flags, for exposure and for full screen, which stay set
 * until their own take functions clear them.
 */
#include "platform/DesktopWatch.h"

#include "platform/XLibrary.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace lumerand::platform
{
namespace
{
    using namespace x11;

    // The `_NET_WM_DESKTOP` value of a window shown on all desktops. It is no index into the work
    // areas, so workArea() puts the current desktop in its place.
    constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;
    constexpr long kMaxDesktops = 64, kMaxClients = 4096;
    /** Items of `_NET_WM_STRUT_PARTIAL` (the first four are the plain strut's) and of a work area. */
    constexpr long kStrutItems = 12, kAreaItems = 4;

    /** The root's properties that move the work area. */
    constexpr const char* kRootNames[] = { "_NET_WORKAREA", "_NET_CURRENT_DESKTOP", "_NET_CLIENT_LIST",
                                           "_NET_SUPPORTING_WM_CHECK" };
    /** The window's properties that change its place, frame, states or limits. */
    constexpr const char* kWindowNames[] = { "_NET_WM_STATE", "_NET_FRAME_EXTENTS", "_NET_WM_DESKTOP", "WM_NORMAL_HINTS",
                                             "WM_STATE" };

    Display* asDisplay (void* connection) { return static_cast<Display*> (connection); }

    // True asks only for atoms that exist already: a name nobody has interned gives None. Two
    // unknown names would therefore compare equal, which is why the comparisons here test for None
    // first.
    Atom atom (const Xlib& x, Display* d, const char* name) { return x.internAtom (d, name, True); }

    bool oneOf (const Xlib& x, Display* d, Atom a, const char* const* names, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            if (a != None && a == atom (x, d, names[i]))
                return true;
        return false;
    }

    /** The one cardinal a property holds, or `otherwise`. */
    unsigned long cardinal (const Xlib& x, Display* d, Window of, const char* name, unsigned long otherwise)
    {
        const Property value (x, d, of, atom (x, d, name), 1, XA_CARDINAL);
        return value.size() == 1 ? value[0] : otherwise;
    }

    // Asks the server for the root window's present size, so a screen resized after the connection
    // was made is seen. An empty area means that the request failed.
    ScreenArea screenOf (const Xlib& x, Display* d)
    {
        Window root = None;
        int left = 0, top = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (x.getGeometry (d, x.rootWindow (d), &root, &left, &top, &width, &height, &border, &depth) == 0)
            return {};
        return { 0, 0, (int) width, (int) height };
    }

    /** The struts of the windows the window manager manages (panels among them). */
    std::vector<Struts> clientStruts (const Xlib& x, Display* d)
    {
        std::vector<Struts> all;
        const Property clients (x, d, x.rootWindow (d), atom (x, d, "_NET_CLIENT_LIST"), kMaxClients, XA_WINDOW);
        const Atom partial = atom (x, d, "_NET_WM_STRUT_PARTIAL"), plain = atom (x, d, "_NET_WM_STRUT");
        // A client may go away while it is asked.
        ignoringErrors (x, d, [&]
        {
            for (unsigned long i = 0; i < clients.size(); ++i)
            {
                const Property strut (x, d, (Window) clients[i], partial, kStrutItems, XA_CARDINAL);
                // The older four-item strut is looked up only when the partial one gave fewer than
                // four items; a client with neither adds nothing to the list.
                const Property old (x, d, (Window) clients[i], strut.size() >= 4 ? None : plain, 4, XA_CARDINAL);
                const Property& used = strut.size() >= 4 ? strut : old;
                if (used.size() >= 4)
                    all.push_back ({ (long) used[0], (long) used[1], (long) used[2], (long) used[3] });
            }
            return true;
        });
        return all;
    }

    ScreenArea intersection (const ScreenArea& a, const ScreenArea& b)
    {
        const int left = std::max (a.x, b.x), top = std::max (a.y, b.y);
        const int right = std::min (a.x + a.width, b.x + b.width), bottom = std::min (a.y + a.height, b.y + b.height);
        // Areas that do not overlap would give a negative size; it is held at 0, so that empty()
        // tells of it.
        return { left, top, std::max (0, right - left), std::max (0, bottom - top) };
    }
} // namespace

ScreenArea screenLessStruts (const ScreenArea& screen, const Struts* struts, int count) noexcept
{
    // Reservations on one edge overlap rather than add up: panels of 30 and 50 pixels at the top
    // of a 1080 pixel high screen take 50, leaving 1030 from y = 50. Starting from zeros, a count
    // of 0 leaves the screen whole.
    Struts widest;
    for (int i = 0; i < count; ++i)
    {
        widest.left = std::max (widest.left, struts[i].left);
        widest.right = std::max (widest.right, struts[i].right);
        widest.top = std::max (widest.top, struts[i].top);
        widest.bottom = std::max (widest.bottom, struts[i].bottom);
    }
    const long width = (long) screen.width - widest.left - widest.right;
    const long height = (long) screen.height - widest.top - widest.bottom;
    if (width <= 0 || height <= 0)
        return screen;
    return { screen.x + (int) widest.left, screen.y + (int) widest.top, (int) width, (int) height };
}

ScreenArea workAreaOfDesktop (const unsigned long* items, unsigned long count, unsigned long desktop) noexcept
{
    if (items == nullptr || count < kAreaItems)
        return {};
    // Only a whole group of four counts. With 8 items, desktop 1 needs 8 and starts at item 4;
    // desktop 2 would need 12, so it gets the first group at item 0.
    const unsigned long first = (desktop + 1) * kAreaItems <= count ? desktop * kAreaItems : 0;
    // The items are 32-bit cardinals in longs: the position may be a negative 32-bit value.
    return { (int) (int32_t) items[first], (int) (int32_t) items[first + 1], (int) (int32_t) items[first + 2],
             (int) (int32_t) items[first + 3] };
}

DesktopWatch::DesktopWatch (void* sameAs) noexcept
{
    const auto& x = xlib();
    // The display string of the caller's connection names its server, so the new connection
    // reaches the same one without sharing the caller's event queue.
    if (x.usable())
        connection = x.openDisplay (sameAs != nullptr ? x.displayString (asDisplay (sameAs)) : nullptr);
    if (connection == nullptr)
        return;
    auto* d = asDisplay (connection);
    // The root is watched from here on for the life of the connection; follow() changes only the
    // selection on the followed window.
    x.selectInput (d, x.rootWindow (d), PropertyChangeMask);
    // No reply is awaited here, so without the flush the selection could sit in Xlib's buffer
    // while the caller waits on the descriptor for events.
    x.flush (d);
}

DesktopWatch::~DesktopWatch()
{
    if (connection != nullptr)
        xlib().closeDisplay (asDisplay (connection));
}

int DesktopWatch::descriptor() const noexcept
{
    return connection != nullptr ? xlib().connectionNumber (asDisplay (connection)) : -1;
}

void DesktopWatch::follow (unsigned long newWindow) noexcept
{
    if (connection == nullptr || newWindow == window)
        return;
    const auto& x = xlib();
    auto* d = asDisplay (connection);
    const auto previous = window;
    window = newWindow;
    // The window before may be gone already.
    ignoringErrors (x, d, [&]
    {
        if (previous != 0)
            x.selectInput (d, (Window) previous, NoEventMask);
        // Event masks are kept per client, so this leaves the toolkit's own selection on the
        // window alone. Property changes bring states and hints, structure events bring moves,
        // mapping and reparenting, and exposure events bring uncovered parts. Following window 0
        // only drops the previous one.
        if (window != 0)
            x.selectInput (d, (Window) window, PropertyChangeMask | StructureNotifyMask | ExposureMask);
        return true;
    });
}

bool DesktopWatch::takeEvents() noexcept
{
    if (connection == nullptr)
        return false;
    const auto& x = xlib();
    auto* d = asDisplay (connection);
    bool changed = false;
    // Asked again on each turn, because the queries made inside the loop wait for replies and may
    // queue further events while they do.
    while (x.pending (d) > 0)
    {
        XEvent event {};
        x.nextEvent (d, &event);
        if (event.type == PropertyNotify)
        {
            const bool onRoot = event.xproperty.window == x.rootWindow (d);
            // One relevant event settles the answer, but the loop goes on: the queue must be
            // drained and the latched flags kept up to date.
            changed = changed
                   || (onRoot ? oneOf (x, d, event.xproperty.atom, kRootNames, std::size (kRootNames))
                              : oneOf (x, d, event.xproperty.atom, kWindowNames, std::size (kWindowNames)));
            // The event says that the state changed, not what it became. place() reads the state
            // as it is now, which may already be later than this event.
            if (! onRoot && event.xproperty.atom != None && event.xproperty.atom == atom (x, d, "_NET_WM_STATE"))
                fullScreenSeen = fullScreenSeen || place().fullScreen;
        }
        else if (event.type == ConfigureNotify || event.type == MapNotify || event.type == UnmapNotify
                 || event.type == ReparentNotify)
        {
            changed = true;
            // A round trip to full screen and back may be over before anyone looks at the state:
            // the window's size on the way tells of it.
            if (event.type == ConfigureNotify && event.xconfigure.window == (Window) window)
            {
                // On a 1920 x 1080 screen an event of 1920 x 1080 sets the flag, while a window
                // maximised to 1920 x 1050 beside a panel does not.
                const auto screen = screenOf (x, d);
                fullScreenSeen = fullScreenSeen
                              || (! screen.empty() && event.xconfigure.width >= screen.width && event.xconfigure.height >= screen.height);
            }
        }
        else if (event.type == Expose)
        {
            // Exposure asks for a redraw but moves nothing, so it is kept apart from the returned
            // value.
            exposed = true;
        }
    }
    return changed;
}

ScreenArea DesktopWatch::workArea() const noexcept
{
    if (connection == nullptr)
        return {};
    const auto& x = xlib();
    auto* d = asDisplay (connection);
    const Window root = x.rootWindow (d);
    const auto screen = screenOf (x, d);
    const unsigned long current = cardinal (x, d, root, "_NET_CURRENT_DESKTOP", 0);
    // The window may be gone by now, hence the guard against X errors. A window without a desktop
    // of its own counts as being on the current one.
    unsigned long desktop = window != 0 ? ignoringErrors (x, d, [&] { return cardinal (x, d, (Window) window, "_NET_WM_DESKTOP", current); })
                                        : current;
    if (desktop == kAllDesktops)
        desktop = current;
    const Property areas (x, d, root, atom (x, d, "_NET_WORKAREA"), kMaxDesktops * kAreaItems, XA_CARDINAL);
    std::vector<unsigned long> items (areas.size());
    for (unsigned long i = 0; i < areas.size(); ++i)
        items[i] = areas[i];
    auto area = workAreaOfDesktop (items.data(), (unsigned long) items.size(), desktop);
    if (area.empty())
    {
        const auto struts = clientStruts (x, d);
        area = screenLessStruts (screen, struts.data(), (int) struts.size());
    }
    // The listed area may reach past the screen, so it is cut to it; if nothing is left, the whole
    // screen is the answer. When the screen's size could not be read, the result is empty whatever
    // was listed.
    area = intersection (area, screen);
    return area.empty() ? screen : area;
}

WindowPlace DesktopWatch::place() const noexcept
{
    WindowPlace place;
    if (connection == nullptr || window == 0)
        return place;
    const auto& x = xlib();
    auto* d = asDisplay (connection);
    const Window w = (Window) window;
    return ignoringErrors (x, d, [&]
    {
        Window root = None, child = None;
        int left = 0, top = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        // The geometry's position is relative to the parent, which is often the window manager's
        // frame. Translating the window's own corner to the root overwrites left and top with
        // screen coordinates, so this must come second; it also needs the root found by the first
        // call.
        if (x.getGeometry (d, w, &root, &left, &top, &width, &height, &border, &depth) == 0
            || x.translateCoordinates (d, w, root, 0, 0, &left, &top, &child) == 0)
            return place;
        place.client = { left, top, (int) width, (int) height };
        const Property extents (x, d, w, atom (x, d, "_NET_FRAME_EXTENTS"), 4, XA_CARDINAL);
        // The property lists left, right, top, bottom, the same order as the fields of
        // FrameExtents. Without all four the frame stays at zero.
        if (extents.size() == 4)
            place.frame = { (int) extents[0], (int) extents[1], (int) extents[2], (int) extents[3] };
        const Property state (x, d, w, atom (x, d, "_NET_WM_STATE"), 64, XA_ATOM);
        const Atom vertical = atom (x, d, "_NET_WM_STATE_MAXIMIZED_VERT"), horizontal = atom (x, d, "_NET_WM_STATE_MAXIMIZED_HORZ"),
                   full = atom (x, d, "_NET_WM_STATE_FULLSCREEN"), hidden = atom (x, d, "_NET_WM_STATE_HIDDEN");
        for (unsigned long i = 0; i < state.size(); ++i)
        {
            const Atom a = (Atom) state[i];
            // One direction is enough: a window maximised only vertically counts as maximised too.
            place.maximised = place.maximised || (a != None && (a == vertical || a == horizontal));
            place.fullScreen = place.fullScreen || (a != None && a == full);
            place.hidden = place.hidden || (a != None && a == hidden);
        }
        // Set last, so a failed geometry request returns with known still false; a missing frame
        // or state property does not prevent it.
        place.known = true;
        return place;
    });
}

bool DesktopWatch::pointerButtonHeld() const noexcept
{
    if (connection == nullptr)
        return false;
    const auto& x = xlib();
    auto* d = asDisplay (connection);
    Window root = None, child = None;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    x.queryPointer (d, x.rootWindow (d), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    // The wheel's buttons are pressed and released at once: only the three a hand holds count.
    constexpr unsigned kButtons = Button1Mask | Button2Mask | Button3Mask;
    // The mask also carries modifier keys such as Shift, which must not count as a held button.
    return (mask & kButtons) != 0;
}
} // namespace lumerand::platform
