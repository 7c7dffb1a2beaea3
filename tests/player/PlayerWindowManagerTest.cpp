// The player under a real window manager (Debian's openbox, started by this test on its own
// display): maximised, resized from outside and by a corner drag, the strip stays whole inside a
// window that stays on the screen, and the window and the window manager settle at once instead
// of trading size hints and configure events.
#include "PlayerTestSupport.h"
#include "player/PlayerComponent.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

using namespace lumerand::test;
using lumerand::player::PlayerComponent;

namespace
{
const juce::File kApp (LUMERAND_TEST_BINARY_DIR "/bin/lumerand-vistarium");

/** Runs a command to its end and returns what it printed, or empty when it failed. */
juce::String run (const juce::StringArray& command, int limitMs = 20000)
{
    juce::ChildProcess child;
    if (! child.start (command))
        return {};
    auto out = child.readAllProcessOutput();
    child.waitForProcessToFinish (limitMs);
    return child.getExitCode() == 0 ? out : juce::String();
}

/** The strip's song title, in the strip's 1440-unit frame (its top at 0). */
const juce::Rectangle<float> kTitleInStrip { 116.0f, 15.0f, 202.0f, 13.0f };

struct Geometry
{
    juce::Rectangle<int> bounds;  ///< the window's client area on the screen
    bool operator== (const Geometry&) const = default;
};

class PlayerUnderWindowManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "the test needs a display of its own (run under xvfb-run)";
        ASSERT_TRUE (kApp.existsAsFile()) << kApp.getFullPathName();
        nameTheDemoSong();
        setenv ("OSTREL_NO_UPDATE_CHECK", "1", 1);
        ASSERT_TRUE (windowManager.start (juce::StringArray { "openbox", "--sm-disable" }, 0)) << "openbox is not installed";
        ASSERT_TRUE (waitUntil ([] { return run ({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }).contains ("window id"); }))
            << "openbox did not start";
        const auto screen = run ({ "xdotool", "getdisplaygeometry" }).trim();
        screenSize = { screen.upToFirstOccurrenceOf (" ", false, false).getIntValue(),
                       screen.fromFirstOccurrenceOf (" ", false, false).getIntValue() };
    }

    void TearDown() override
    {
        if (app.isRunning())
            app.kill();
        if (windowManager.isRunning())
            windowManager.kill();
    }

    bool start()
    {
        if (! app.start (juce::StringArray { kApp.getFullPathName() }, 0))
            return false;
        const auto pid = childRunning (kApp);
        return pid.isNotEmpty() && waitUntil ([&]
        {
            const auto ids = juce::StringArray::fromLines (
                run ({ "xdotool", "search", "--onlyvisible", "--pid", pid, "--name", "^Lumerand Vistarium$" }).trim());
            window = ids.isEmpty() ? juce::String() : ids[ids.size() - 1];
            return window.isNotEmpty();
        });
    }

    /** Where the window's client area is on the screen (xdotool's position counts the frame twice). */
    Geometry geometry() const
    {
        const auto text = run ({ "xwininfo", "-id", window });
        const auto value = [&text] (const char* key)
        {
            return text.fromFirstOccurrenceOf (key, false, false).trim().upToFirstOccurrenceOf ("\n", false, false).getIntValue();
        };
        return { { value ("Absolute upper-left X:"), value ("Absolute upper-left Y:"), value ("Width:"), value ("Height:") } };
    }

    juce::Image screenshot (const juce::String& name)
    {
        const auto file = juce::File (juce::String (shots.path())).getChildFile (name);
        file.deleteFile();
        run ({ "import", "-window", window, file.getFullPathName() });
        return juce::ImageFileFormat::loadFrom (file);
    }

    /** The window inside the screen, and the page's strip inside the window and drawn there: its
        song title lit where the page's layout puts it for the window's size. */
    bool wholeOnScreen (const juce::String& name, Geometry& seen)
    {
        seen = geometry();
        const auto b = seen.bounds;
        if (b.isEmpty() || ! juce::Rectangle<int> (screenSize.x, screenSize.y).contains (b))
            return false;
        const auto strip = PlayerComponent::layoutFor (b.getWidth(), b.getHeight()).strip;
        if (strip.getHeight() <= 0 || ! juce::Rectangle<int> (b.getWidth(), b.getHeight()).contains (strip))
            return false;
        const auto title = (kTitleInStrip * (strip.getWidth() / 1440.0f)).toNearestInt() + strip.getPosition();
        const auto shot = screenshot (name);
        return shot.getWidth() == b.getWidth() && shot.getHeight() == b.getHeight() && brightestIn (shot, title) > 0.85f;
    }

    /** Waits for the window to be whole on the screen after a step, and says where it is. */
    void expectWhole (const juce::String& step)
    {
        Geometry seen;
        EXPECT_TRUE (waitUntil ([&] { return wholeOnScreen (step + ".png", seen); }, kPatience, std::chrono::milliseconds (100)))
            << step << ": the window is at " << seen.bounds.toString() << " on a " << screenSize.x << " x " << screenSize.y
            << " screen, or its strip is not drawn whole";
        std::printf ("%s: %s\n", step.toRawUTF8(), seen.bounds.toString().toRawUTF8());
    }

    /** The writes of the window's size hints that xprop sees over `seconds` (its first line is the
        value at the start, not a write). */
    int hintWritesOver (int seconds) const
    {
        const auto out = run ({ "timeout", juce::String (seconds), "xprop", "-spy", "-id", window, "WM_NORMAL_HINTS" },
                              (seconds + 5) * 1000);
        int lines = 0;
        for (const auto& line : juce::StringArray::fromLines (out))
            if (line.startsWith ("WM_NORMAL_HINTS"))
                ++lines;
        return std::max (0, lines - 1);
    }

    juce::ChildProcess windowManager, app;
    juce::String window;
    juce::Point<int> screenSize;
    TempDir shots { "lumerand-player-wm" };
};
} // namespace

TEST_F (PlayerUnderWindowManager, TheStripStaysWholeAndTheSizeSettles)
{
    ASSERT_TRUE (start()) << "no window appeared";
    expectWhole ("wm-start");

    run ({ "wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz" });
    expectWhole ("wm-maximised");
    run ({ "wmctrl", "-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz" });
    expectWhole ("wm-restored");

    for (const auto& [w, h] : { std::pair { 800, 500 }, std::pair { 1600, 800 }, std::pair { 2800, 1900 } })
    {
        run ({ "xdotool", "windowsize", window, juce::String (w), juce::String (h) });
        expectWhole ("wm-" + juce::String (w) + "x" + juce::String (h));
    }

    // A drag of the frame's bottom-right corner, up and to the left, as a user's hand makes it.
    const auto before = geometry().bounds;
    const auto extents = run ({ "xprop", "-id", window, "_NET_FRAME_EXTENTS" }).fromFirstOccurrenceOf ("=", false, false);
    const auto sides = juce::StringArray::fromTokens (extents, ",", "");
    ASSERT_EQ (sides.size(), 4) << extents;
    const auto corner = before.getBottomRight() + juce::Point<int> (sides[1].trim().getIntValue(), sides[3].trim().getIntValue())
                        - juce::Point<int> (2, 2);
    juce::StringArray drag { "xdotool", "mousemove", juce::String (corner.x), juce::String (corner.y), "mousedown", "1" };
    for (int step = 1; step <= 10; ++step)
        drag.addArray ({ "mousemove", juce::String (corner.x - 30 * step), juce::String (corner.y - 12 * step), "sleep", "0.03" });
    drag.addArray ({ "mouseup", "1" });
    run (drag);
    expectWhole ("wm-corner-drag");
    EXPECT_NE (geometry().bounds.getWidth(), before.getWidth()) << "the corner drag did not resize the window";

    // Settled: the window writes its hints once per change of its limits, and the window manager
    // has nothing to answer.
    const int writes = hintWritesOver (5);
    std::printf ("size-hint writes in the 5 s after the last change: %d\n", writes);
    EXPECT_LE (writes, 2);
    expectWhole ("wm-settled");
}
