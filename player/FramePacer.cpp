#include "player/FramePacer.h"

#include "player/NativeDisplay.h"

#include <algorithm>
#include <cmath>

namespace lumerand::player
{
namespace
{
double secondsNow()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

/** The framework's list of displays. It hands it out read-only; the rate in it is read by nothing
    but the windows' display-refresh timers, when a window is made and whenever it reads its place. */
juce::Array<juce::Displays::Display>& displayList()
{
    return const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()).displays;
}

/** A window's display-refresh listeners, called as the framework's own refresh calls them. */
struct RefreshListeners final : juce::ComponentPeer
{
    static void call (juce::ComponentPeer& peer)
    {
        auto listeners = &RefreshListeners::vBlankListeners;
        (peer.*listeners).call ([] (auto& l) { l.onVBlank(); });
    }
};

/** The rate the framework's window takes for a display rate: rounded, and 100 Hz for none. */
int frameworkHz (std::optional<double> displayHz) noexcept
{
    constexpr int kUnknownHz = 100;
    const long rounded = displayHz.has_value() ? std::lround (*displayHz) : 0;
    return rounded > 0 ? (int) rounded : kUnknownHz;
}

/** A pacer has written the list and not yet given the rates back. */
bool listHeld = false;
} // namespace

/** Sits where a window on the desktop keeps a cached picture of itself, which the framework tells
    of every repaint asked for in the window before it passes it on: so the pacer hears of each.
    A window on the desktop is painted by its own window, never through this; should it become a
    child of another component it is painted whole, as without a cached picture. */
class FramePacer::Tap final : public juce::CachedComponentImage
{
public:
    Tap (juce::Component& owner, juce::WeakReference<FramePacer> pacer) : owner (owner), pacer (std::move (pacer)) {}

    void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, false); }
    bool invalidateAll() override { return asked(); }
    bool invalidate (const juce::Rectangle<int>&) override { return asked(); }
    void releaseResources() override {}

private:
    bool asked()
    {
        if (auto* p = pacer.get())
            p->wake();
        return true;
    }

    juce::Component& owner;
    juce::WeakReference<FramePacer> pacer;
};

FramePacer::FramePacer() : lastAsked (secondsNow())
{
    int fastest = 0;
    for (const auto& display : displayList())
    {
        ownRates.push_back (display.verticalFrequencyHz);
        fastest = std::max (fastest, frameworkHz (display.verticalFrequencyHz));
    }
    if (fastest > 0)
        frameHz = fastest;
    owner = ! listHeld;
    if (owner)
    {
        listHeld = true;
        restDisplays();
    }
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

FramePacer::~FramePacer()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    stopTimer();
    if (window != nullptr && dynamic_cast<Tap*> (window->getCachedComponentImage()) != nullptr)
        window->setCachedComponentImage (nullptr);
    if (! owner)
        return;
    listHeld = false;
    auto& displays = displayList();
    for (int i = 0; i < displays.size() && (size_t) i < ownRates.size(); ++i)
        if (auto& rate = displays.getReference (i).verticalFrequencyHz; rate == (double) kRestingHz)
            rate = ownRates[(size_t) i];
}

void FramePacer::restDisplays()
{
    for (auto& display : displayList())
        display.verticalFrequencyHz = (double) kRestingHz;
}

void FramePacer::follow (juce::Component& w)
{
    window = &w;
    if (w.getCachedComponentImage() == nullptr)
        w.setCachedComponentImage (new Tap (w, this));
    refresh = juce::VBlankAttachment (&w, [this] { restingFrame(); });
    wake();
}

void FramePacer::wake()
{
    lastAsked = secondsNow();
    if (! isTimerRunning())
        startTimerHz (frameHz);
}

void FramePacer::restingFrame()
{
    if (! owner)
        return;
    // The framework makes its list again when the screens or their settings change, with each
    // display's own rate, which the window's timer takes at its next move.
    auto& displays = displayList();
    bool remade = (size_t) displays.size() != ownRates.size();
    ownRates.resize ((size_t) displays.size());
    for (int i = 0; i < displays.size(); ++i)
        if (const auto rate = displays.getReference (i).verticalFrequencyHz; rate != (double) kRestingHz)
        {
            ownRates[(size_t) i] = rate;
            remade = true;
        }
    if (remade)
        restDisplays();
    if (isResting() && anotherWindowShown())
        wake();
}

bool FramePacer::anotherWindowShown() const
{
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i); peer != nullptr && &peer->getComponent() != window.getComponent()
                                                            && peer->getComponent().isVisible())
            return true;
    return false;
}

void FramePacer::timerCallback()
{
    // What the framework's refresh does for a window, for every window: its listeners first,
    // which may close a window (so each is looked up again), then its pending repaints.
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
    {
        auto* peer = juce::ComponentPeer::getPeer (i);
        if (peer == nullptr)
            continue;
        RefreshListeners::call (*peer);
        if (! juce::ComponentPeer::isValidPeer (peer))
            continue;
        settlePendingPaints (peer->getNativeHandle());
        peer->performAnyPendingRepaintsNow();
    }
    if (anotherWindowShown())
        lastAsked = secondsNow();
    else if (secondsNow() - lastAsked >= kLingerSeconds)
        stopTimer();
}

void FramePacer::globalFocusChanged (juce::Component*)
{
    // A box or a dialog takes the focus as it comes: its first frames are drawn at once.
    if (anotherWindowShown())
        wake();
}
} // namespace lumerand::player
