#include "player/FramePacer.h"

#include "player/NativeDisplay.h"

#include <cmath>

namespace lumerand::player
{
namespace
{
double secondsNow()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

/** The framework's list of displays. It hands it out read-only, but the refresh rate in it is
    read by nothing but the windows' display-refresh timers, when a window is made and whenever
    it reads its place. */
juce::Array<juce::Displays::Display>& displayList()
{
    return const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()).displays;
}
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

FramePacer::FramePacer (juce::Component& w)
    : window (w), refresh (&w, [this] { frame(); }), lastAsked (secondsNow())
{
    tapWindows();
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

FramePacer::~FramePacer()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    if (resting)
        setResting (false);
}

void FramePacer::wake()
{
    lastAsked = secondsNow();
    if (resting)
        setResting (false);
}

void FramePacer::frame()
{
    tapWindows();
    if (resting)
    {
        // The framework makes the list again when the screens or their settings change, with
        // each display's own rate, which the next window to read its place would take.
        const auto& displays = displayList();
        for (int i = 0; i < displays.size(); ++i)
            if ((size_t) i >= kept.size() || displays.getReference (i).verticalFrequencyHz != kept[(size_t) i].restingHz)
                return setResting (true);
        return;
    }
    if (secondsNow() - lastAsked >= kLingerSeconds)
        setResting (true);
}

void FramePacer::tapWindows()
{
    auto& desktop = juce::Desktop::getInstance();
    bool tapped = false;
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->getCachedComponentImage() == nullptr)
        {
            c->setCachedComponentImage (new Tap (*c, this));
            tapped = true;
        }
    // A window that has just come (a tooltip, a menu, a box) has its first frame to draw.
    if (tapped)
        wake();
}

int FramePacer::restingHzFor (std::optional<double> ownHz) noexcept
{
    // As the framework's window takes a display's rate: rounded, and 100 Hz when there is none.
    constexpr int kUnknownHz = 100, kMsPerSecond = 1000;
    const int own = ownHz.has_value() && std::lround (*ownHz) > 0 ? (int) std::lround (*ownHz) : kUnknownHz;
    int rate = kRestingHz;
    while (rate > 1 && (kMsPerSecond / own == rate || kMsPerSecond / rate == own))
        --rate;
    return rate;
}

void FramePacer::setResting (bool rest)
{
    auto& displays = displayList();
    if (rest)
    {
        kept.resize ((size_t) displays.size());
        for (int i = 0; i < displays.size(); ++i)
        {
            auto& rate = displays.getReference (i).verticalFrequencyHz;
            auto& k = kept[(size_t) i];
            if (k.restingHz > 0.0 && rate == k.restingHz)
                continue;
            k = { rate, (double) restingHzFor (rate) };
            rate = k.restingHz;
        }
    }
    else
    {
        for (int i = 0; i < displays.size() && (size_t) i < kept.size(); ++i)
            if (auto& rate = displays.getReference (i).verticalFrequencyHz; kept[(size_t) i].restingHz > 0.0 && rate == kept[(size_t) i].restingHz)
                rate = kept[(size_t) i].ownHz;
    }
    resting = rest;
    rereadAllWindows();
}

void FramePacer::rereadAllWindows()
{
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            rereadWindowPlace (peer->getNativeHandle());
}

void FramePacer::globalFocusChanged (juce::Component*)
{
    // A box or a dialog takes the focus as it comes: tap it before its first frame.
    tapWindows();
}
} // namespace lumerand::player
