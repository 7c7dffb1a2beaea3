#pragma once
// The player's one window: native title bar, the player page as its content, resizable within
// limits at the page's aspect ratio, which it hands to the window manager as size hints. Whatever
// size the window is given, the page lays itself out whole inside it.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace lumerand::player
{
class MainWindow final : public juce::DocumentWindow, private juce::Timer
{
public:
    static constexpr int kWidth = 1440, kHeight = 956;
    static constexpr int kMinWidth = 1152, kMinHeight = 765;
    static constexpr int kMaxWidth = 2560, kMaxHeight = 1700;

    /** The sizes the window may take, in logical pixels of its content. */
    struct Limits
    {
        int minWidth = kMinWidth, minHeight = kMinHeight, maxWidth = kMaxWidth, maxHeight = kMaxHeight;
        bool operator== (const Limits&) const = default;
    };

    /** The limits on a screen whose work area (the screen less its panels) is `workArea`, for a
        window whose frame adds `frame`: never larger than the work area, and the minimum no
        larger than the maximum on a small screen. */
    static Limits limitsFor (juce::Rectangle<int> workArea, juce::BorderSize<int> frame);
    /** The size the window takes when it may choose, for a wanted size: within the limits and at
        the page's shape, reached by shrinking the longer side (growing only up to a minimum). */
    static juce::Point<int> fittedSize (int width, int height, const Limits& limits);
    /** The size is the page's shape to the pixel (one side rounded). */
    static bool keepsShape (int width, int height);

    /** "Lumerand Vistarium" with all three buttons and the native title bar; not yet on the desktop. */
    MainWindow();

    /** Takes the page, sizes the window to the design size fitted to the screen's work area,
        and shows it centred with its size hints. */
    void present (std::unique_ptr<juce::Component> page);

    /** Runs `onClose`, or without one asks the running application to quit. */
    void closeButtonPressed() override;
    /** What a close (the title bar's button, the window manager's close) does instead of quitting. */
    std::function<void()> onClose;

    /** A key that reaches the window itself (nothing inside it holds the focus) goes to the page. */
    bool keyPressed (const juce::KeyPress& key) override;
    void moved() override;
    void resized() override;
    void parentSizeChanged() override;
    void activeWindowStatusChanged() override;

    const Limits& getLimits() const noexcept { return limits; }
    /** How many times the window wrote its size hints: once per change of the limits, and after
        the framework wrote position-only hints of its own over them. */
    int getHintWrites() const noexcept { return hintWrites; }

    /** How long after a move or resize the window looks for configure events the framework
        read but left undispatched, and how often. */
    static constexpr int kWatchMs = 2000, kWatchTickMs = 50;
    /** How often the window makes sure its size hints are still its own. */
    static constexpr int kHintCheckMs = 250;

private:
    Limits currentLimits() const;
    void refreshLimits();
    void publishSizeHints();
    void keepWithinLimits();
    void watchForStrandedEvents();
    void timerCallback() override;

    Limits limits;
    bool hintsWritten = false;
    int hintWrites = 0;
    int watchTicksLeft = 0;
    /** The size the window last asked to leave, when, and how often: a request lost on a busy
        machine is made again after a pause, a few times at most, so the window and a window
        manager that will not give way never fight. */
    juce::Point<int> askedSize;
    juce::uint32 askedAtMs = 0;
    int asksForSize = 0;
    static constexpr int kAskAgainMs = 1000, kMaxAsks = 3;
};
} // namespace lumerand::player
