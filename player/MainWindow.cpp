#include "player/MainWindow.h"

#include "player/NativeDisplay.h"
#include "platform/Platform.h"
#include "ui/look/Palettes.h"

#include <numeric>

namespace lumerand::player
{
MainWindow::MainWindow()
    : juce::DocumentWindow ("Lumerand Vistarium", lumerand::theme::groundLow, juce::DocumentWindow::allButtons, false)
{
    // Off the desktop until present(): on it, the title bar, the resizing and the limits would
    // each replace the native window, mapping and focusing every short-lived one.
    setUsingNativeTitleBar (true);
    // When the window gains the focus it passes it on to the page, whose keys work from the
    // first frame; a window holding the focus itself would keep them until the first click.
    setWantsKeyboardFocus (false);
}

void MainWindow::present (std::unique_ptr<juce::Component> page)
{
    page->setSize (kWidth, kHeight);
    setContentOwned (page.release(), true);
    // The native frame resizes the window; a corner resizer would sit on the strip.
    setResizable (true, false);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    getConstrainer()->setFixedAspectRatio ((double) kWidth / (double) kHeight);
    centreWithSize (getWidth(), getHeight());
    settledBounds = getBounds();
    addToDesktop();
    setVisible (true);
    publishSizeHints();
    watchForStrandedEvents();
    if (auto* content = getContentComponent())
        content->grabKeyboardFocus();
}

void MainWindow::closeButtonPressed()
{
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
    publishSizeHints();
    watchForStrandedEvents();
}

void MainWindow::resized()
{
    juce::DocumentWindow::resized();
    keepWithinLimits();
    publishSizeHints();
    watchForStrandedEvents();
}

void MainWindow::watchForStrandedEvents()
{
    // The framework's X layer reads the connection while it paints (waiting for its shared-memory
    // blits) and takes in whatever else arrived; it dispatches those only when the connection is
    // readable again. A resize from outside that comes in while the window paints its own
    // correction would wait there for the next unrelated event.
    watchTicksLeft = kWatchMs / kWatchTickMs;
    if (! isTimerRunning())
        startTimer (kWatchTickMs);
}

void MainWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    publishSizeHints();
}

void MainWindow::timerCallback()
{
    if (auto* peer = getPeer())
    {
        // The framework hands the native peer its constrainer again on several paths of its own.
        if (peer->getConstrainer() != nullptr)
            publishSizeHints();
        platform::wakeQueuedWindowEvents (frameworkDisplay(), (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
    }
    if (--watchTicksLeft <= 0)
        stopTimer();
}

void MainWindow::keepWithinLimits()
{
    auto* constrainer = getConstrainer();
    if (correcting || constrainer == nullptr || ! isOnDesktop() || isFullScreen() || isMinimised())
        return;
    // A window manager keeps a resize within the hints; without one (or with one that ignores
    // them) the window takes any size it is given. It then puts itself back within its limits
    // and shape rather than squeeze the strip away or stretch the art.
    auto wanted = getBounds();
    const auto limits = juce::Desktop::getInstance().getDisplays().getTotalBounds (true);
    constrainer->checkBounds (wanted, settledBounds.isEmpty() ? getBounds() : settledBounds, limits, false, false, false, false);
    if (wanted.getWidth() != getWidth() || wanted.getHeight() != getHeight())
    {
        const juce::ScopedValueSetter<bool> guard (correcting, true);
        setBounds (getX(), getY(), wanted.getWidth(), wanted.getHeight());
    }
    settledBounds = getBounds();
}

void MainWindow::publishSizeHints()
{
    auto* peer = getPeer();
    auto* constrainer = getConstrainer();
    if (peer == nullptr || constrainer == nullptr)
        return;
    // Given a constrainer, the framework writes its own hints (no aspect ratio) at every
    // configure event, after which this window may not hear of any change to write them again.
    // The window keeps its limits itself (keepWithinLimits), so the native peer needs none.
    if (peer->getConstrainer() != nullptr)
        peer->setConstrainer (nullptr);
    const double scale = peer->getPlatformScaleFactor();
    const auto px = [scale] (int v) { return juce::roundToInt (v * scale); };
    const auto bounds = peer->getBounds();
    platform::WindowSizeHints hints;
    hints.x = px (bounds.getX());
    hints.y = px (bounds.getY());
    hints.width = px (bounds.getWidth());
    hints.height = px (bounds.getHeight());
    hints.minWidth = px (constrainer->getMinimumWidth());
    hints.minHeight = px (constrainer->getMinimumHeight());
    hints.maxWidth = px (constrainer->getMaximumWidth());
    hints.maxHeight = px (constrainer->getMaximumHeight());
    const int divisor = std::gcd (kWidth, kHeight);
    hints.aspectWidth = kWidth / divisor;
    hints.aspectHeight = kHeight / divisor;
    platform::setWindowSizeHints (frameworkDisplay(), (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), hints);
}
} // namespace lumerand::player
