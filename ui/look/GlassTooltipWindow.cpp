#include "ui/look/GlassTooltipWindow.h"

#include <type_traits>

namespace tessel8::ui
{
GlassTooltipWindow::GlassTooltipWindow (juce::Component* parent, int delay, Coverage coverage)
    : juce::TooltipWindow (parent, delay), covers (std::move (coverage)), listened (parent), delayMs (delay)
{
    // The rounded corners show what lies behind.
    setOpaque (false);
    setLookAndFeel (&look);

    // The framework's window watches the pointer only where it can hover; a window on the desktop
    // of its own (no parent) keeps the framework's ways.
    auto& desktop = juce::Desktop::getInstance();
    hovers = parent != nullptr && desktop.getMainMouseSource().canHover();
    if (! hovers)
        return;
    // The events that end a tip (the pointer onto the tip, a click, the wheel) come through the
    // parent, whose parts are all the tips are for; the desktop's pointer poll ends with the last
    // of its listeners.
    desktop.removeGlobalMouseListener (this);
    parent->addMouseListener (this, true);
    parent->addMouseListener (&waker, true);
    desktop.addFocusChangeListener (this);
    watch();
}

GlassTooltipWindow::~GlassTooltipWindow()
{
    settler.stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    if (auto* parent = listened.getComponent())
    {
        parent->removeMouseListener (&waker);
        parent->removeMouseListener (this);
    }
    setLookAndFeel (nullptr);
}

// The framework keeps its window's timer a private base, which only a C-style cast reaches; were the
// base ever dropped, that cast would quietly become a reinterpretation, so the build holds it.
static_assert (std::is_base_of_v<juce::Timer, juce::TooltipWindow>,
               "the tooltip window's pointer watch is its private timer base");

juce::Timer& GlassTooltipWindow::pointerWatch() noexcept
{
    return *(juce::Timer*) this;
}

const juce::Timer& GlassTooltipWindow::pointerWatch() const noexcept
{
    return *(const juce::Timer*) this;
}

bool GlassTooltipWindow::isWatching() const noexcept
{
    return pointerWatch().isTimerRunning();
}

void GlassTooltipWindow::watch()
{
    if (! hovers)
        return;
    if (! pointerWatch().isTimerRunning())
        pointerWatch().startTimer (kWatchMs);
    settler.startTimer (delayMs + kLingerMs);
}

void GlassTooltipWindow::settle()
{
    // A tip on show follows the pointer's part (it goes when that part goes or changes its tip).
    if (isVisible())
        return;
    settler.stopTimer();
    pointerWatch().stopTimer();
}

void GlassTooltipWindow::globalFocusChanged (juce::Component*)
{
    // Tips show only while the application is in front, which it may just have come to.
    watch();
}

juce::String GlassTooltipWindow::getTipFor (juce::Component& component)
{
    // A window that shares its parent's native window with other components (the player's stage
    // editor above its transport strip) leaves their tips to them: it would show them cut to
    // its parent, beside their own.
    if (auto* parent = getParentComponent(); parent != nullptr && parent != &component && ! parent->isParentOf (&component))
        return {};
    if (covers && ! covers (component))
        return {};
    return juce::TooltipWindow::getTipFor (component);
}
} // namespace tessel8::ui
