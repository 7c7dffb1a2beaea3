#pragma once
// The player's one window: native title bar, the player page as its content, resizable within
// limits at the page's aspect ratio, which it hands to the window manager as size hints. Whatever
// size the window is given, the page lays itself out whole inside it.
#include "platform/DesktopWatch.h"
#include "player/FramePacer.h"
#include "player/NativeDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace lumerand::player
{
class MainWindow final : public juce::DocumentWindow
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
    ~MainWindow() override;

    /** Takes the page, sizes the window to the design size fitted to the desktop's work area,
        and shows it centred there with its size hints. */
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
    /** The pace of painting in the process. */
    const FramePacer& getFramePacer() const noexcept { return pacer; }

    /** How long the desktop must be quiet before the window looks at where it stands: a move,
        a full-screen change or a drag comes as a burst of events, and only its end counts. */
    static constexpr int kSettleMs = 120;

private:
    /** Runs the window's review once the desktop has been quiet for a while. */
    struct SettleTimer final : juce::Timer
    {
        std::function<void()> onQuiet;
        void timerCallback() override
        {
            stopTimer();
            onQuiet();
        }
    };

    /** A place and size the window asked the window manager for, in pixels. */
    struct Ask
    {
        juce::Rectangle<int> outer;     ///< frame included
        juce::Point<int> size;          ///< of the window itself
        juce::uint32 atMs = 0;
        int count = 0;
    };

    void startWatchingDesktop();
    void desktopEventsCame();
    void reviewPlace();
    static juce::Rectangle<int> monitorPx (const platform::WindowPlace& place);
    juce::Rectangle<int> workAreaPx (const platform::WindowPlace& place) const;
    double scale() const;
    void refreshLimits (juce::Rectangle<int> workPx, platform::FrameExtents frame);
    bool sizeStands (juce::Point<int> sizePx, bool managed) const;
    void ask (juce::Rectangle<int> outer, juce::Point<int> size);
    void publishSizeHints();

    /** Made with the window, before it is on the desktop: its timer takes the resting rate. */
    FramePacer pacer;
    Limits limits;
    bool hintsWritten = false;
    int hintWrites = 0;
    /** At every display refresh of the window: at the display's rate while anything is drawn, a
        few times a second at rest.
        A configure event the framework read while it painted waits, undispatched, until its
        connection is readable again while nothing else reads it first: the window would not hear
        of a resize from outside, so it looks for such events.
        The framework drops the window's picture after three seconds without a paint, and its
        first paint into a new one asks the window manager to put the window where the framework
        last had it. After a quick round trip to full screen that is the full screen's place and
        size, which the window manager then takes for the window's own (openbox, at the largest
        size the hints allow, in the work area's corner): the window keeps its picture instead.
        And every window of the process gets its title where panels read it. */
    void refreshed();
    juce::VBlankAttachment refresh { this, [this] { refreshed(); } };
    std::unique_ptr<platform::DesktopWatch> desktop;
    int desktopDescriptor = -1;

    SettleTimer settle;
    /** The last request, kept so that a request the window manager rounds or refuses is not made
        again without end: the same one is made again only after a pause (a busy machine may
        have lost it), a few times at most. */
    Ask lastAsk;
    static constexpr int kAskAgainMs = 1000, kMaxAsks = 3;
    /** Where the window stood, frame included, and its size, the last time the window manager
        held it in no state of its own: leaving full screen goes back there. */
    juce::Rectangle<int> normalOuter;
    juce::Point<int> normalSize;
    bool normalFramed = false;
    bool wasFullScreen = false;
    /** The monitor a full-screen window covers, in pixels; empty while it is not full screen. */
    juce::Rectangle<int> fullScreenArea;
    /** A window manager rounds a size to the aspect ratio of the hints, and at the minimum width
        the ratio's height lies between two pixels: one pixel under the minimum is its rounding. */
    static constexpr int kRoundingPx = 1;
};
} // namespace lumerand::player
