#pragma once

#include "ui/look/GlassTooltipLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tessel8::ui
{
/** A tooltip window that lives as a hidden child of its parent (so tips stay inside the parent
    and are cut to it) and draws itself with the glass tooltip look.

    The framework's tooltip window looks at the pointer eight times a second for as long as it
    exists, and listens to the mouse of the whole desktop, which keeps the desktop asking the
    display server where the pointer is ten times a second. This one hears the mouse through its
    parent instead, and looks at the pointer only while something may change a tip: from any
    mouse event in its parent or any focus change, until the pointer has been still for longer
    than the tip's delay with no tip shown. */
class GlassTooltipWindow : public juce::TooltipWindow, private juce::FocusChangeListener
{
public:
    /** Which components a window shows the tips of (another tooltip window covers the rest). */
    using Coverage = std::function<bool (juce::Component&)>;

    /** Makes the window a hidden child of `parent` that shows tips after `delayMs` of hovering,
        for the parent and the components inside it or, with `covers`, only for those of them
        it accepts. */
    GlassTooltipWindow (juce::Component* parent, int delayMs, Coverage covers = {});
    ~GlassTooltipWindow() override;

    juce::String getTipFor (juce::Component& component) override;

    /** The window looks at the pointer: something may yet change a tip. */
    bool isWatching() const noexcept;

    /** How long the window keeps looking after the last event, beyond the tip's delay. */
    static constexpr int kLingerMs = 600;

private:
    /** Wakes the window at every mouse event inside its parent. */
    struct Waker final : juce::MouseListener
    {
        explicit Waker (GlassTooltipWindow& w) : window (w) {}
        void mouseEnter (const juce::MouseEvent&) override { window.watch(); }
        void mouseExit (const juce::MouseEvent&) override { window.watch(); }
        void mouseMove (const juce::MouseEvent&) override { window.watch(); }
        void mouseDown (const juce::MouseEvent&) override { window.watch(); }
        void mouseUp (const juce::MouseEvent&) override { window.watch(); }
        void mouseDrag (const juce::MouseEvent&) override { window.watch(); }
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { window.watch(); }
        GlassTooltipWindow& window;
    };
    /** Ends the watch once nothing has happened for a while and no tip shows. */
    struct Settle final : juce::Timer
    {
        explicit Settle (GlassTooltipWindow& w) : window (w) {}
        void timerCallback() override { window.settle(); }
        GlassTooltipWindow& window;
    };

    void watch();
    void settle();
    void globalFocusChanged (juce::Component*) override;
    /** The framework window's own pointer watch, a base it keeps to itself. */
    juce::Timer& pointerWatch() noexcept;
    const juce::Timer& pointerWatch() const noexcept;

    GlassTooltipLookAndFeel look;
    Coverage covers;
    juce::Component::SafePointer<juce::Component> listened;
    Waker waker { *this };
    Settle settler { *this };
    int delayMs;
    bool hovers = false;

    /** The framework window's own look at the pointer. */
    static constexpr int kWatchMs = 123;

    JUCE_DECLARE_NON_COPYABLE (GlassTooltipWindow)
};
} // namespace tessel8::ui
