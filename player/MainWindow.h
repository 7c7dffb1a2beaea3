#pragma once
// The player's one window: native title bar, the player page as its content, resizable at the
// page's aspect ratio within fixed limits, which it also hands to the window manager.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace lumerand::player
{
class MainWindow final : public juce::DocumentWindow, private juce::Timer
{
public:
    static constexpr int kWidth = 1440, kHeight = 956;
    static constexpr int kMinWidth = 1152, kMinHeight = 765;
    static constexpr int kMaxWidth = 2560, kMaxHeight = 1700;

    /** "Lumerand Vistarium" with all three buttons and the native title bar; not yet on the desktop. */
    MainWindow();

    /** Takes the page at the design size, fits the window to it, sets the limits and the aspect
        ratio, and shows the window centred. */
    void present (std::unique_ptr<juce::Component> page);

    /** Asks the running application to quit. */
    void closeButtonPressed() override;

    /** A key that reaches the window itself (nothing inside it holds the focus) goes to the page. */
    bool keyPressed (const juce::KeyPress& key) override;
    void moved() override;
    void resized() override;
    void activeWindowStatusChanged() override;
    void visibilityChanged() override;

    /** Writes the limits and the aspect ratio into the native window's size hints (the framework
        writes the minimum and maximum and replaces them with the position at every move). */
    void publishSizeHints();

    /** How long after a move or resize the window looks for configure events the framework
        read but left undispatched, and how often. */
    static constexpr int kWatchMs = 2000, kWatchTickMs = 50;

private:
    void keepWithinLimits();
    void watchForStrandedEvents();
    void timerCallback() override;
    int watchTicksLeft = 0;

    bool correcting = false;
    juce::Rectangle<int> settledBounds;
};
} // namespace lumerand::player
