#include "player/MainWindow.h"

#include "player/NativeDisplay.h"
#include "platform/Platform.h"
#include "ui/look/Palettes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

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

void MainWindow::present (std::unique_ptr<juce::Component> page)
{
    page->setSize (kWidth, kHeight);
    setContentOwned (page.release(), true);
    // The native frame resizes the window; a corner resizer would sit on the strip. There is no
    // bounds constrainer: given one, the framework's X layer writes hints of its own (limits
    // without the shape) at every configure event, and a window manager that applies them
    // answers with another configure event, without end.
    setResizable (true, false);
    limits = currentLimits();
    const auto size = fittedSize (kWidth, kHeight, limits);
    centreWithSize (size.x, size.y);
    addToDesktop();
    setVisible (true);
    // The framework's first paint of a new window moves it to where it already is, writing
    // position-only hints; painting now puts that before the window's own hints.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
    publishSizeHints();
    watchForStrandedEvents();
    if (auto* content = getContentComponent())
        content->grabKeyboardFocus();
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
    refreshLimits();
    watchForStrandedEvents();
}

void MainWindow::resized()
{
    juce::DocumentWindow::resized();
    if (! isOnDesktop())
        return;
    refreshLimits();
    keepWithinLimits();
    watchForStrandedEvents();
}

void MainWindow::parentSizeChanged()
{
    juce::DocumentWindow::parentSizeChanged();
    if (isOnDesktop())
        refreshLimits();
}

void MainWindow::watchForStrandedEvents()
{
    // A resize from outside that comes in while the window paints is read with the paint's
    // completions and left undispatched (see dispatchStrandedWindowEvents): look for it often
    // while the window is being moved or sized, and now and then after.
    watchTicksLeft = kWatchMs / kWatchTickMs;
    startTimer (kWatchTickMs);
}

void MainWindow::timerCallback()
{
    auto* peer = getPeer();
    if (peer == nullptr)
        return;
    // A configure event stranded while the framework painted would wait until the connection is
    // readable while nothing else reads it: the window would not hear of a resize from outside.
    // Dispatching it may close or resize the window, so the rest looks at the window afresh.
    const juce::Component::SafePointer<MainWindow> self (this);
    dispatchStrandedWindowEvents();
    if (self == nullptr || (peer = getPeer()) == nullptr)
        return;
    auto* display = frameworkDisplay();
    const auto handle = (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();
    if (watchTicksLeft > 0 && --watchTicksLeft == 0)
        startTimer (kHintCheckMs);
    // The framework drops its window picture after a few idle seconds, and the first paint of a
    // new one moves the window to where it is, writing position-only hints over the window's.
    if (hintsWritten && ! platform::windowKeepsSizeHints (display, handle))
        publishSizeHints();
    if (hintsWritten && askedSize != juce::Point<int>())
        keepWithinLimits();
}

MainWindow::Limits MainWindow::currentLimits() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = isOnDesktop() ? displays.getDisplayForRect (getScreenBounds()) : displays.getPrimaryDisplay();
    const auto work = display != nullptr ? display->userArea : juce::Rectangle<int> (kMaxWidth, kMaxHeight);
    juce::BorderSize<int> frame;
    if (auto* peer = getPeer())
        if (const auto size = peer->getFrameSizeIfPresent())
            frame = *size;
    return limitsFor (work, frame);
}

void MainWindow::refreshLimits()
{
    // The hints change only with the limits (another screen, its panels, the frame once the window
    // manager has put one round the window): a window manager reads every write of them as a
    // request to size the window again.
    if (! hintsWritten)
        return; // present() writes the first ones, once the window is shown
    const auto now = currentLimits();
    if (now == limits)
        return;
    limits = now;
    publishSizeHints();
}

void MainWindow::keepWithinLimits()
{
    auto* peer = getPeer();
    if (peer == nullptr || isFullScreen() || isMinimised())
        return;
    auto* display = frameworkDisplay();
    const auto handle = (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();
    // A window manager keeps a user's resize within the hints, and may decide otherwise on its
    // own (maximised, tiled): such a size stands, and the page lays itself out whole in it. A
    // size past the limits that a program asked for (window managers let those through) is put
    // back once; without a window manager the shape is the window's to keep as well.
    const bool managed = platform::windowManagerRunning (display);
    if (managed && platform::windowMaximised (display, handle))
        return;
    const juce::Point<int> size (getWidth(), getHeight());
    const bool withinLimits = size.x >= limits.minWidth && size.x <= limits.maxWidth && size.y >= limits.minHeight
                           && size.y <= limits.maxHeight;
    if (withinLimits && (managed || keepsShape (size.x, size.y)))
    {
        askedSize = {};
        return;
    }
    const auto now = juce::Time::getMillisecondCounter();
    if (size == askedSize && (asksForSize >= kMaxAsks || now - askedAtMs < kAskAgainMs))
        return; // asked for this size already: what came back stands
    asksForSize = size == askedSize ? asksForSize + 1 : 1;
    askedSize = size;
    askedAtMs = now;

    // Within the limits at the shape, and moved only as far as the work area needs.
    const auto wanted = fittedSize (size.x, size.y, limits);
    const auto frameSize = peer->getFrameSizeIfPresent();
    const auto frame = frameSize ? *frameSize : juce::BorderSize<int> {};
    const auto* screen = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds());
    auto outer = frame.addedTo (getScreenBounds()).withSize (wanted.x + frame.getLeftAndRight(), wanted.y + frame.getTopAndBottom());
    if (screen != nullptr)
        outer = outer.constrainedWithin (screen->userArea);
    const double scale = peer->getPlatformScaleFactor();
    const auto px = [scale] (int v) { return juce::roundToInt (v * scale); };
    platform::moveResizeWindow (display, handle, px (outer.getX()), px (outer.getY()), px (wanted.x), px (wanted.y));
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
    hints.maxWidth = px (limits.maxWidth);
    hints.maxHeight = px (limits.maxHeight);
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
