#include "player/MainWindow.h"

#include "player/NativeDisplay.h"
#include "platform/Platform.h"
#include "ui/look/Palettes.h"
#include "ui/look/WindowTitles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <utility>

namespace lumerand::player
{
MainWindow::Limits MainWindow::limitsFor (juce::Rectangle<int> workArea, juce::BorderSize<int> frame)
{
    Limits l;
    l.maxWidth = std::max (1, std::min (kMaxWidth, workArea.getWidth() - frame.getLeftAndRight()));
    l.maxHeight = std::max (1, std::min (kMaxHeight, workArea.getHeight() - frame.getTopAndBottom()));
    l.minWidth = std::min (kMinWidth, l.maxWidth);
    l.minHeight = std::min (kMinHeight, l.maxHeight);
    return l;
}

juce::Point<int> MainWindow::fittedSize (int width, int height, const Limits& l)
{
    int w = std::clamp (width, l.minWidth, l.maxWidth);
    int h = std::clamp (height, l.minHeight, l.maxHeight);
    if ((int64_t) w * kHeight > (int64_t) h * kWidth)
        w = std::clamp ((int) std::lround ((double) h * kWidth / kHeight), l.minWidth, l.maxWidth);
    else
        h = std::clamp ((int) std::lround ((double) w * kHeight / kWidth), l.minHeight, l.maxHeight);
    return { w, h };
}

bool MainWindow::keepsShape (int width, int height)
{
    // One side rounded to the nearest pixel is off the exact shape by at most half a pixel.
    return std::llabs ((int64_t) width * kHeight - (int64_t) height * kWidth) <= std::max (kWidth, kHeight) / 2;
}

MainWindow::MainWindow()
    : juce::DocumentWindow ("Lumerand Vistarium", lumerand::theme::groundLow, juce::DocumentWindow::allButtons, false)
{
    // Off the desktop until present(): on it, the title bar, the resizing and the limits would
    // each replace the native window, mapping and focusing every short-lived one.
    setUsingNativeTitleBar (true);
    // The document window comes with limits on a constrainer; see present() for why it goes.
    setConstrainer (nullptr);
    // When the window gains the focus it passes it on to the page, whose keys work from the
    // first frame; a window holding the focus itself would keep them until the first click.
    setWantsKeyboardFocus (false);
}

MainWindow::~MainWindow()
{
    if (desktopDescriptor >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (desktopDescriptor);
}

void MainWindow::present (std::unique_ptr<juce::Component> page)
{
    page->setSize (kWidth, kHeight);
    setContentOwned (page.release(), true);
    // The native frame resizes the window; a corner resizer would sit on the strip. There is no
    // bounds constrainer: given one, the framework's X layer writes hints of its own (limits
    // without the shape) at every configure event, and a window manager that applies them
    // answers with another configure event, without end.
    setResizable (true, false);
    startWatchingDesktop();
    // The frame is not known before the window manager has put one round the window: the first
    // review after it has moves the window as far as the frame needs.
    const auto work = workAreaPx ({}) / scale();
    limits = limitsFor (work, {});
    const auto size = fittedSize (kWidth, kHeight, limits);
    setBounds (work.withSizeKeepingCentre (size.x, size.y));
    addToDesktop();
    // Named before it is mapped: a panel lists it under that name from the start.
    ui::publishWindowTitles();
    setVisible (true);
    // The framework's first paint of a new window moves it to where it already is, writing
    // position-only hints; painting now puts that before the window's own hints.
    if (auto* peer = getPeer())
    {
        peer->performAnyPendingRepaintsNow();
        if (desktop != nullptr)
            desktop->follow ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
    }
    publishSizeHints();
    pacer.follow (*this);
    if (auto* content = getContentComponent())
        content->grabKeyboardFocus();
}

void MainWindow::refreshed()
{
    dispatchStrandedWindowEvents();
    auto* peer = getPeer();
    if (peer == nullptr)
        return;
    // Painting what is pending (at rest, nothing) counts as a use of the framework's picture.
    settlePendingPaints (peer->getNativeHandle());
    peer->performAnyPendingRepaintsNow();
    // The boxes and dialogs the framework makes on its own get their titles here.
    ui::publishWindowTitles();
}

void MainWindow::closeButtonPressed()
{
    if (onClose)
        return onClose();
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

bool MainWindow::keyPressed (const juce::KeyPress& key)
{
    if (auto* page = getContentComponent(); page != nullptr && ! page->hasKeyboardFocus (true))
        return page->keyPressed (key);
    return juce::DocumentWindow::keyPressed (key);
}

void MainWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();
    if (! isActiveWindow())
        return;
    // A focused child that went away (the stem editor replaced by a load) leaves the focus with
    // nobody; the page takes it back whenever the window is activated again.
    if (auto* page = getContentComponent(); page != nullptr && ! page->hasKeyboardFocus (true)
                                            && ! isCurrentlyBlockedByAnotherModalComponent())
        page->grabKeyboardFocus();
}

void MainWindow::moved()
{
    juce::DocumentWindow::moved();
    if (! isOnDesktop())
        return;
    settle.startTimer (kSettleMs);
}

void MainWindow::resized()
{
    juce::DocumentWindow::resized();
    if (! isOnDesktop())
        return;
    settle.startTimer (kSettleMs);
}

void MainWindow::parentSizeChanged()
{
    juce::DocumentWindow::parentSizeChanged();
    if (isOnDesktop())
        settle.startTimer (kSettleMs);
}

void MainWindow::startWatchingDesktop()
{
    // The window's own connection to the display tells it of every change of the work area (a
    // panel added, moved or gone), of the frame, of the window manager's states and of its own
    // place and hints, without a poll; the framework's connection hears of none of the root's.
    desktop = std::make_unique<platform::DesktopWatch> (frameworkDisplay());
    settle.onQuiet = [this] { reviewPlace(); };
    desktopDescriptor = desktop->descriptor();
    if (desktopDescriptor >= 0)
        juce::LinuxEventLoop::registerFdCallback (desktopDescriptor, [this] (int) { desktopEventsCame(); });
}

void MainWindow::desktopEventsCame()
{
    if (desktop == nullptr)
        return;
    if (desktop->takeEvents())
        settle.startTimer (kSettleMs);
    // The framework paints what another window uncovered at the next display refresh.
    if (desktop->takeExposure())
        pacer.wake();
}

double MainWindow::scale() const
{
    if (auto* peer = getPeer())
        return peer->getPlatformScaleFactor();
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr
             ? juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->scale
             : 1.0;
}

juce::Rectangle<int> MainWindow::monitorPx (const platform::WindowPlace& place)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto centre = place.known ? juce::Point<int> (place.client.x + place.client.width / 2, place.client.y + place.client.height / 2)
                                    : juce::Point<int>();
    const auto* display = place.known ? displays.getDisplayForPoint (displays.physicalToLogical (centre)) : displays.getPrimaryDisplay();
    return display != nullptr ? displays.logicalToPhysical (display->totalArea) : juce::Rectangle<int>();
}

juce::Rectangle<int> MainWindow::workAreaPx (const platform::WindowPlace& place) const
{
    // The framework gives the whole screen as the user area on this system: the work area is
    // the desktop's (its panels left out), cut to the monitor the window is on.
    const auto monitor = monitorPx (place);
    juce::Rectangle<int> work;
    if (desktop != nullptr && desktop->connected())
    {
        const auto area = desktop->workArea();
        work = { area.x, area.y, area.width, area.height };
    }
    if (work.isEmpty())
        return monitor.isEmpty() ? juce::Rectangle<int> (kMaxWidth, kMaxHeight) : monitor;
    const auto onMonitor = monitor.isEmpty() ? work : work.getIntersection (monitor);
    return onMonitor.isEmpty() ? work : onMonitor;
}

void MainWindow::refreshLimits (juce::Rectangle<int> workPx, platform::FrameExtents frame)
{
    // The hints change only with the limits (another screen, its panels, the frame once the window
    // manager has put one round the window): a window manager reads every write of them as a
    // request to size the window again.
    const double s = scale();
    const juce::BorderSize<int> border (juce::roundToInt (frame.top / s), juce::roundToInt (frame.left / s),
                                        juce::roundToInt (frame.bottom / s), juce::roundToInt (frame.right / s));
    const auto now = limitsFor (workPx / s, border);
    if (now == limits)
        return;
    limits = now;
    publishSizeHints();
}

bool MainWindow::sizeStands (juce::Point<int> sizePx, bool managed) const
{
    const double s = scale();
    const int w = juce::roundToInt (sizePx.x / s), h = juce::roundToInt (sizePx.y / s);
    // A window manager keeps a user's resize within the hints and may decide a size of its own
    // (tiled): such a size stands. Without one the shape is the window's to keep as well.
    const int slack = managed ? kRoundingPx : 0;
    const bool within = w >= limits.minWidth - slack && w <= limits.maxWidth && h >= limits.minHeight - slack
                     && h <= limits.maxHeight;
    return within && (managed || keepsShape (w, h));
}

void MainWindow::reviewPlace()
{
    auto* peer = getPeer();
    if (peer == nullptr || desktop == nullptr || ! desktop->connected())
        return;
    auto* display = frameworkDisplay();
    const auto handle = (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();
    desktop->follow (handle);
    // The first paint into a new picture of the framework's writes position-only hints over the
    // window's; the window keeps its picture (see refreshed), but should such hints come, its own
    // go back.
    if (hintsWritten && ! platform::windowKeepsSizeHints (display, handle))
        publishSizeHints();
    const auto place = desktop->place();
    // What the questions above read in passing waits in the connection's queue.
    desktopEventsCame();
    // A quick round trip to full screen ends before a review sees it, and the window manager may
    // still leave the window at the monitor's size (icewm was seen to put it back framed at
    // 1920x1200, which the limits alone then cut to the largest size, not the one before).
    wasFullScreen = desktop->takeFullScreenSeen() || wasFullScreen;
    if (! place.known || place.hidden || isMinimised())
        return;
    // A size and place the window manager decided on its own (maximised, full screen) stands:
    // it keeps the window on the screen, and the page lays itself out whole in it.
    if (place.fullScreen)
    {
        // A window manager keeps even a full-screen window within the hints' maximum: for as
        // long as it lasts the maximum is the monitor's whole size.
        wasFullScreen = true;
        if (const auto monitor = monitorPx (place); monitor != fullScreenArea)
        {
            fullScreenArea = monitor;
            publishSizeHints();
        }
        return;
    }
    if (place.maximised)
        return;
    if (! fullScreenArea.isEmpty())
    {
        fullScreenArea = {};
        publishSizeHints();
    }
    const auto work = workAreaPx (place);
    refreshLimits (work, place.frame);
    const auto outer = place.outer();
    const juce::Rectangle<int> outerNow (outer.x, outer.y, outer.width, outer.height);
    const juce::Point<int> sizeNow (place.client.width, place.client.height);
    const auto frameWidth = place.frame.left + place.frame.right, frameHeight = place.frame.top + place.frame.bottom;

    // Leaving full screen goes back to the frame and size before it where the window manager
    // left the window as it was in full screen (some leave it frameless at the screen's size,
    // under the panels); a place it or a program chose since stands.
    const bool leftAsFullScreen = (normalFramed && frameWidth + frameHeight == 0) || outerNow.contains (monitorPx (place));
    if (std::exchange (wasFullScreen, false) && leftAsFullScreen && ! normalOuter.isEmpty()
        && (outerNow != normalOuter || sizeNow != normalSize))
        return ask (normalOuter.constrainedWithin (work), normalSize);

    // A hand on the frame or the title bar puts the window where the user wants it. Letting go
    // where the last motion left the window brings no event: look again until it has let go.
    if (desktop->pointerButtonHeld())
        return settle.startTimer (kSettleMs);
    const bool managed = platform::windowManagerRunning (display);
    juce::Point<int> size = sizeNow;
    if (! sizeStands (sizeNow, managed))
    {
        const double s = scale();
        const auto fitted = fittedSize (juce::roundToInt (sizeNow.x / s), juce::roundToInt (sizeNow.y / s), limits);
        size = { juce::roundToInt (fitted.x * s), juce::roundToInt (fitted.y * s) };
    }
    // The whole window, frame included, inside the work area: moved only as far as it needs.
    const auto wanted = outerNow.withSize (size.x + frameWidth, size.y + frameHeight).constrainedWithin (work);
    if (wanted == outerNow && size == sizeNow)
    {
        lastAsk = {};
        normalOuter = outerNow;
        normalSize = sizeNow;
        normalFramed = frameWidth + frameHeight > 0;
        return;
    }
    ask (wanted, size);
}

void MainWindow::ask (juce::Rectangle<int> outer, juce::Point<int> size)
{
    auto* peer = getPeer();
    if (peer == nullptr)
        return;
    const auto now = juce::Time::getMillisecondCounter();
    const bool again = outer == lastAsk.outer && size == lastAsk.size;
    if (again && lastAsk.count >= kMaxAsks)
        return; // asked for this already: what came back stands
    if (again && now - lastAsk.atMs < (juce::uint32) kAskAgainMs)
        return settle.startTimer (kAskAgainMs - (int) (now - lastAsk.atMs));
    lastAsk = { outer, size, now, again ? lastAsk.count + 1 : 1 };
    platform::moveResizeWindow (frameworkDisplay(), (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(),
                                outer.getX(), outer.getY(), size.x, size.y);
    // A request a busy machine lost brings no event: look again after the pause.
    settle.startTimer (kAskAgainMs);
}

void MainWindow::publishSizeHints()
{
    auto* peer = getPeer();
    if (peer == nullptr)
        return;
    const double scale = peer->getPlatformScaleFactor();
    const auto px = [scale] (int v) { return juce::roundToInt (v * scale); };
    const auto bounds = peer->getBounds();
    platform::WindowSizeHints hints;
    hints.x = px (bounds.getX());
    hints.y = px (bounds.getY());
    hints.width = px (bounds.getWidth());
    hints.height = px (bounds.getHeight());
    hints.minWidth = px (limits.minWidth);
    hints.minHeight = px (limits.minHeight);
    hints.maxWidth = std::max (px (limits.maxWidth), fullScreenArea.getWidth());
    hints.maxHeight = std::max (px (limits.maxHeight), fullScreenArea.getHeight());
    const int divisor = std::gcd (kWidth, kHeight);
    hints.aspectWidth = kWidth / divisor;
    hints.aspectHeight = kHeight / divisor;
    if (platform::setWindowSizeHints (frameworkDisplay(), (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), hints))
    {
        hintsWritten = true;
        ++hintWrites;
    }
}
} // namespace lumerand::player
