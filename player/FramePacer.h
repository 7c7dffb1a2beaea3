#pragma once
// The pace of painting in the player's process. The framework's Linux window runs a display-refresh
// timer of its own for as long as it exists, at the rate its display has in the framework's display
// list (100 Hz where the display gives none), and paints its pending repaints only from it: a window
// that draws nothing still wakes the process a hundred times a second.
//
// The pacer writes a resting rate into that list before the player's window is made, so every
// window of the process keeps its own timer at a few frames a second, and runs the display's rate
// itself while anything is drawn: at each of its frames it does for every window what the
// framework's refresh does (the refresh listeners, then the pending repaints). It never touches
// another window's events or state: a box or dialog on the desktop simply keeps it at the
// display's rate while it is shown.
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

namespace lumerand::player
{
class FramePacer final : private juce::Timer, private juce::FocusChangeListener
{
public:
    /** The rate of the framework's own timers: the stage window's refresh pass (which looks for
        changes made elsewhere) runs this often at rest. */
    static constexpr int kRestingHz = 8;
    /** How long after the last paint asked for the pacer keeps the display's rate. */
    static constexpr double kLingerSeconds = 1.0;

    /** Writes the resting rate into the display list, keeping each display's own: made before
        the window, whose timer takes the rate when it is made. Message thread only, like
        everything here. */
    FramePacer();
    /** Gives every display its own rate back; the window's timer takes it at its next move. */
    ~FramePacer() override;

    /** Follows `window`, the main window, once it is on the desktop: hears of every paint asked
        for in it, and of each refresh of its own timer. */
    void follow (juce::Component& window);

    /** Something will be drawn: frames at the display's rate, from now on. */
    void wake();
    /** No frames of the pacer's own run: only the windows' resting timers. */
    bool isResting() const noexcept { return ! isTimerRunning(); }

private:
    class Tap;

    void timerCallback() override;
    void globalFocusChanged (juce::Component*) override;
    /** At each refresh of the window's own timer: writes the resting rate again should the
        framework have made its display list anew (new screens or settings), and wakes while
        another window of the process is shown. */
    void restingFrame();
    bool anotherWindowShown() const;
    void restDisplays();

    juce::Component::SafePointer<juce::Component> window;
    juce::VBlankAttachment refresh;
    /** Each display's own rate, by its place in the framework's list. */
    std::vector<std::optional<double>> ownRates;
    /** The rate of the pacer's frames: the fastest display's own, as the framework would take it. */
    int frameHz = 100;
    double lastAsked = 0.0;
    /** Whether this pacer wrote the list: with two at once, the first one does. */
    bool owner = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FramePacer)
    JUCE_DECLARE_NON_COPYABLE (FramePacer)
};
} // namespace lumerand::player
