// The player under a window manager with a taskbar of its own (Debian's icewm, whose taskbar
// along the bottom reserves its height), started by this test on its own 1920x1200 display: the
// whole window stays inside the work area the window manager publishes, and every way into full
// screen and out of it (the window manager's key and a program's request) covers the monitor and
// then gives back the frame and the size from before, with the strip clear of the taskbar.
#include "WindowManagerTestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <thread>
#include <utility>

using namespace lumerand::test;

namespace
{
/** Longer than the framework keeps a window's picture while nothing paints. */
constexpr std::chrono::seconds kIdlePause { 5 };

class PlayerUnderATaskbar : public PlayerUnderAWindowManager
{
protected:
    void SetUp() override
    {
        // A preferences folder of its own, empty: the window manager's defaults, whatever the
        // machine's user has set.
        setenv ("ICEWM_PRIVCFG", juce::String (config.path()).toRawUTF8(), 1);
        // Up once its taskbar has taken its space off the screen.
        startWindowManager ({ "icewm" }, [this] (juce::Rectangle<int> work) { return work.getHeight() < screenSize.y; });
    }

    /** The window manager's own full-screen key, to the window it has focused. */
    void fullScreenKey()
    {
        ASSERT_TRUE (waitUntil ([&] { return runTool ({ "xdotool", "getwindowfocus" }).trim() == window; }))
            << "the window manager did not focus the player";
        runTool ({ "xdotool", "key", "alt+F11" });
    }

    void fullScreenRequest() { runTool ({ "wmctrl", "-i", "-r", window, "-b", "toggle,fullscreen" }); }

    /** Into full screen and out of it again; afterwards the window stands as it did before, frame
        and all, inside the work area. */
    void roundTrip (int round, juce::Rectangle<int> work)
    {
        const bool byKey = round % 2 == 0;
        const auto step = "full-screen-" + juce::String (round) + (byKey ? "-key" : "-request");
        // Where the window stands once nothing moves it any more.
        juce::Rectangle<int> normal = geometry();
        ASSERT_TRUE (waitUntil ([&] { const auto was = std::exchange (normal, geometry()); return normal == was; },
                                kPatience, std::chrono::milliseconds (300)));
        const auto normalFrame = frame();
        ASSERT_GT (normalFrame.getTop(), 0) << step << ": the window has no frame before full screen";
        byKey ? fullScreenKey() : fullScreenRequest();
        expectFullScreen (step);
        screenshotOfScreen (step + "-screen.png");
        byKey ? fullScreenKey() : fullScreenRequest();
        expectInWorkArea (step + "-left", work);
        EXPECT_TRUE (waitUntil ([&] { return ! fullScreen() && frame() == normalFrame && geometry() == normal; },
                                kPatience, std::chrono::milliseconds (100)))
            << step << ": the window came back at " << geometry().toString() << " with a frame of " << frame().getTop() << " "
            << frame().getLeft() << " " << frame().getBottom() << " " << frame().getRight() << ", not at " << normal.toString();
        screenshotOfScreen (step + "-left-screen.png");
    }

    TempDir config { "lumerand-icewm" };
};
} // namespace

/** Full screen and back by turns by the window manager's key and by a program's request. */
constexpr int kRoundsEach = 4;

TEST_F (PlayerUnderATaskbar, MaximisedAndFullScreenFromWhereItFirstStoodTheWindowComesBackWhole)
{
    const auto work = workArea();
    std::printf ("work area %s on a %d x %d screen\n", work.toString().toRawUTF8(), screenSize.x, screenSize.y);
    ASSERT_TRUE (start()) << "no window appeared";
    expectInWorkArea ("taskbar-start", work);
    screenshotOfScreen ("taskbar-start-screen.png");

    // Maximised, the window manager hides the frame's outer edges past the screen's: the window
    // itself and its strip stay inside the work area. Restored, it stands as before.
    const auto normal = geometry();
    runTool ({ "wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz" });
    juce::Rectangle<int> seen;
    EXPECT_TRUE (waitUntil ([&]
    {
        seen = geometry();
        return maximised() && seen != normal && work.contains (seen) && stripDrawn (seen, "taskbar-maximised.png");
    }, kPatience, std::chrono::milliseconds (100))) << "maximised, the window is at " << seen.toString();
    screenshotOfScreen ("taskbar-maximised-screen.png");
    runTool ({ "wmctrl", "-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz" });
    expectInWorkArea ("taskbar-restored", work);
    EXPECT_TRUE (waitUntil ([&] { return ! maximised() && geometry() == normal; }, kPatience, std::chrono::milliseconds (100)))
        << "restored, the window is at " << geometry().toString() << ", not " << normal.toString();

    // Full screen and back from where the window first stood.
    for (int round = 1; round <= kRoundsEach; ++round)
        roundTrip (round, work);
}

TEST_F (PlayerUnderATaskbar, FullScreenFromTheRightHalfAndQuickTripsAfterARestComeBackToTheirPlace)
{
    const auto work = workArea();
    ASSERT_TRUE (start()) << "no window appeared";
    expectInWorkArea ("taskbar-start-again", work);

    // Full screen and back from the right half of the screen, as a tiling key asks for it (the
    // window grows to its minimum and stays whole).
    runTool ({ "wmctrl", "-i", "-r", window, "-e", "0,960,0,960,600" });
    expectInWorkArea ("taskbar-right-half", work);
    screenshotOfScreen ("taskbar-right-half-screen.png");
    for (int round = kRoundsEach + 1; round <= 2 * kRoundsEach; ++round)
        roundTrip (round, work);

    // Quick round trips, the way back asked at once: over before the window has looked at its
    // state, they too end with the window where it stood. Each after a pause, as a user's: the
    // framework drops its window picture after 3 s idle, and its first paint at the new size
    // then asks for the window's place (icewm keeps that as where full screen goes back to).
    const auto normalNow = geometry();
    for (int round = 1; round <= 2; ++round)
    {
        const auto step = "quick-full-screen-" + juce::String (round);
        std::this_thread::sleep_for (kIdlePause);
        fullScreenRequest();
        fullScreenRequest();
        expectInWorkArea (step, work);
        EXPECT_TRUE (waitUntil ([&] { return ! fullScreen() && geometry() == normalNow; }, kPatience, std::chrono::milliseconds (100)))
            << step << ": the window came back at " << geometry().toString() << ", not " << normalNow.toString();
        screenshotOfScreen (step + "-screen.png");
    }
}
