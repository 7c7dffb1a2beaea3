#pragma once
// The pace of the framework's display-refresh timers in the player's process. The framework runs
// one per window at the display's rate for as long as the window exists, and paints the window's
// pending repaints from it: a window that draws nothing still wakes the process a hundred times a
// second. The pacer lets them run at the display's rate while anything asks for a paint, and at a
// few frames a second once nothing has for a while.
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

namespace lumerand::player
{
class FramePacer final : private juce::FocusChangeListener
{
public:
    /** How often the windows' timers run once nothing draws, at most: the stage window's refresh
        pass (which looks for changes made elsewhere) waits this long between its looks. */
    static constexpr int kRestingHz = 8;
    /** The resting rate for a display of `ownHz` (none: unknown). The framework restarts a
        window's timer only when the timer's period in milliseconds differs from the new rate in
        hertz (it compares the two), so a rate whose period is the other's number would be
        ignored; such a rate is passed over for the next lower one. */
    static int restingHzFor (std::optional<double> ownHz) noexcept;
    /** How long after the last paint asked for the timers keep the display's rate. */
    static constexpr double kLingerSeconds = 1.0;

    /** Paces the timers of every window of the process, following `window`'s (the main
        window's) refresh, and hears of every paint asked for in it and in every other window
        on the desktop. Message thread only, like everything here. */
    explicit FramePacer (juce::Component& window);
    /** Gives every display its own rate back. */
    ~FramePacer() override;

    /** Something will be drawn: the display's rate again, at once. */
    void wake();
    /** The timers run at the resting rate. */
    bool isResting() const noexcept { return resting; }

private:
    class Tap;

    void frame();
    void tapWindows();
    void setResting (bool rest);
    static void rereadAllWindows();
    void globalFocusChanged (juce::Component*) override;

    juce::Component& window;
    juce::VBlankAttachment refresh;
    /** A display's own rate, kept while it rests, and the rate it rests at. */
    struct Kept
    {
        std::optional<double> ownHz;
        double restingHz = 0.0;
    };
    /** By the display's place in the framework's list. */
    std::vector<Kept> kept;
    double lastAsked = 0.0;
    bool resting = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FramePacer)
    JUCE_DECLARE_NON_COPYABLE (FramePacer)
};
} // namespace lumerand::player
