#pragma once
// What the tests of the application under a real window manager share: the command-line tools
// that look at and move its window (xprop, xwininfo, xdotool, wmctrl, import), the window manager
// started on the test's own display, and the checks that the window and its strip stand whole
// where they should.

#include "PlayerTestSupport.h"
#include "player/PlayerComponent.h"
#include "tests/support/TempHome.h"
#include "tests/support/Utf8Title.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

namespace lumerand::test
{
inline const juce::File kPlayerApp (LUMERAND_TEST_BINARY_DIR "/bin/lumerand-vistarium");

/** Runs a command to its end and returns what it printed, or empty when it failed. */
inline juce::String runTool (const juce::StringArray& command, int limitMs = 20000)
{
    juce::ChildProcess child;
    if (! child.start (command))
        return {};
    auto out = child.readAllProcessOutput();
    child.waitForProcessToFinish (limitMs);
    return child.getExitCode() == 0 ? out : juce::String();
}

/** The numbers a property holds, in order ("_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 21, 5"). */
inline juce::Array<int> numbersOf (const juce::String& xpropLine)
{
    juce::Array<int> numbers;
    if (! xpropLine.contains ("="))
        return numbers;
    for (const auto& item : juce::StringArray::fromTokens (xpropLine.fromFirstOccurrenceOf ("=", false, false), ",", ""))
        numbers.add (item.trim().getIntValue());
    return numbers;
}

/** The strip's song title, in the strip's 1440-unit frame (its top at 0). */
inline const juce::Rectangle<float> kTitleInStrip { 116.0f, 15.0f, 202.0f, 13.0f };

/** The player started by the test under a window manager the test starts on its own display. */
class PlayerUnderAWindowManager : public ::testing::Test
{
protected:
    /** Starts the window manager and waits until it has taken the screen and named a work area
        for which `workAreaReady` holds. */
    template <typename Ready>
    void startWindowManager (const juce::StringArray& command, Ready&& workAreaReady)
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "the test needs a display of its own (run under with_own_display.sh)";
        ASSERT_TRUE (kPlayerApp.existsAsFile()) << kPlayerApp.getFullPathName();
        nameTheDemoSong();
        setenv ("OSTREL_NO_UPDATE_CHECK", "1", 1);
        // A window manager killed on this display before leaves its names on the root: only the
        // new one's mean that it is up (it names the work area once it has taken the screen).
        for (const auto* stale : { "_NET_SUPPORTING_WM_CHECK", "_NET_WORKAREA" })
            runTool ({ "xprop", "-root", "-remove", stale });
        const auto screen = runTool ({ "xdotool", "getdisplaygeometry" }).trim();
        screenSize = { screen.upToFirstOccurrenceOf (" ", false, false).getIntValue(),
                       screen.fromFirstOccurrenceOf (" ", false, false).getIntValue() };
        ASSERT_TRUE (windowManager.start (command, 0)) << command[0] << " is not installed";
        ASSERT_TRUE (waitUntil ([&]
        {
            return runTool ({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }).contains ("window id")
                && ! workArea().isEmpty() && workAreaReady (workArea());
        })) << command[0] << " did not start; its work area: " << workArea().toString();
    }

    void TearDown() override
    {
        if (app.isRunning())
            app.kill();
        if (windowManager.isRunning())
            windowManager.kill();
    }

    /** Starts the player and waits for its window. */
    bool start()
    {
        if (! app.start (juce::StringArray { kPlayerApp.getFullPathName() }, 0))
            return false;
        pid = childRunning (kPlayerApp);
        return pid.isNotEmpty() && waitUntil ([&]
        {
            const auto ids = juce::StringArray::fromLines (
                runTool ({ "xdotool", "search", "--all", "--onlyvisible", "--pid", pid, "--name", "^Lumerand Vistarium$" }).trim());
            window = ids.isEmpty() ? juce::String() : ids[ids.size() - 1];
            return window.isNotEmpty();
        });
    }

    /** Where the window's client area is on the screen (xdotool's position counts the frame twice). */
    juce::Rectangle<int> geometry() const
    {
        const auto text = runTool ({ "xwininfo", "-id", window });
        const auto value = [&text] (const char* key)
        {
            return text.fromFirstOccurrenceOf (key, false, false).trim().upToFirstOccurrenceOf ("\n", false, false).getIntValue();
        };
        return { value ("Absolute upper-left X:"), value ("Absolute upper-left Y:"), value ("Width:"), value ("Height:") };
    }

    /** The frame round the window (left, right, top, bottom); all 0 without one. */
    juce::BorderSize<int> frame() const
    {
        const auto sides = numbersOf (runTool ({ "xprop", "-id", window, "_NET_FRAME_EXTENTS" }));
        return sides.size() == 4 ? juce::BorderSize<int> (sides[2], sides[0], sides[3], sides[1]) : juce::BorderSize<int>();
    }

    /** The window manager's work area of the current desktop. */
    static juce::Rectangle<int> workArea()
    {
        const auto area = numbersOf (runTool ({ "xprop", "-root", "_NET_WORKAREA" }));
        return area.size() >= 4 ? juce::Rectangle<int> (area[0], area[1], area[2], area[3]) : juce::Rectangle<int>();
    }

    juce::String states() const { return runTool ({ "xprop", "-id", window, "_NET_WM_STATE" }); }
    bool fullScreen() const { return states().contains ("_NET_WM_STATE_FULLSCREEN"); }
    bool maximised() const { return states().contains ("_NET_WM_STATE_MAXIMIZED"); }

    /** The window's own picture, as the screen shows it. */
    juce::Image screenshot (const juce::String& name)
    {
        const auto file = shotFolder().getChildFile (name);
        file.deleteFile();
        runTool ({ "import", "-window", window, file.getFullPathName() });
        return juce::ImageFileFormat::loadFrom (file);
    }

    /** The whole screen, panels and frames included, kept for a look at where a step ended. */
    void screenshotOfScreen (const juce::String& name)
    {
        runTool ({ "import", "-window", "root", shotFolder().getChildFile (name).getFullPathName() });
    }

    /** The page's strip inside a window of these bounds and drawn there: its song title lit where
        the page's layout puts it for the window's size. */
    bool stripDrawn (juce::Rectangle<int> b, const juce::String& name)
    {
        const auto strip = lumerand::player::PlayerComponent::layoutFor (b.getWidth(), b.getHeight()).strip;
        if (strip.getHeight() <= 0 || ! juce::Rectangle<int> (b.getWidth(), b.getHeight()).contains (strip))
            return false;
        const auto title = (kTitleInStrip * (strip.getWidth() / 1440.0f)).toNearestInt() + strip.getPosition();
        const auto shot = screenshot (name);
        return shot.getWidth() == b.getWidth() && shot.getHeight() == b.getHeight() && brightestIn (shot, title) > 0.85f;
    }

    /** The whole window, frame included, inside `area`, and its strip drawn whole. */
    bool wholeWithin (juce::Rectangle<int> area, const juce::String& name, juce::Rectangle<int>& seen, juce::Rectangle<int>& outer)
    {
        seen = geometry();
        outer = frame().addedTo (seen);
        return ! seen.isEmpty() && area.contains (outer) && stripDrawn (seen, name);
    }

    /** Waits for the whole window, frame included, to be inside the work area after a step. */
    void expectInWorkArea (const juce::String& step, juce::Rectangle<int> work)
    {
        juce::Rectangle<int> seen, outer;
        EXPECT_TRUE (waitUntil ([&] { return wholeWithin (work, step + ".png", seen, outer); }, kPatience, std::chrono::milliseconds (100)))
            << step << ": the window's frame is at " << outer.toString() << ", the work area " << work.toString()
            << ", or its strip is not drawn whole";
        std::printf ("%s: window %s, frame included %s\n", step.toRawUTF8(), seen.toString().toRawUTF8(), outer.toString().toRawUTF8());
    }

    /** Waits for the window to be full screen: the state set, the monitor covered, the strip drawn. */
    void expectFullScreen (const juce::String& step)
    {
        juce::Rectangle<int> seen;
        EXPECT_TRUE (waitUntil ([&]
        {
            seen = geometry();
            return fullScreen() && seen == juce::Rectangle<int> (screenSize.x, screenSize.y) && stripDrawn (seen, step + ".png");
        }, kPatience, std::chrono::milliseconds (100))) << step << ": the window is at " << seen.toString() << ", "
                                                         << (fullScreen() ? "full screen" : "not full screen");
    }

    juce::ChildProcess windowManager, app;
    juce::String pid, window;
    juce::Point<int> screenSize;

private:
    /** LUMERAND_KEEP_SCREENSHOTS names a folder that keeps them; otherwise they go with the test. */
    juce::File shotFolder() const
    {
        if (const char* keep = std::getenv ("LUMERAND_KEEP_SCREENSHOTS"); keep != nullptr && juce::File::isAbsolutePath (keep))
            return juce::File (keep);
        return juce::File (juce::String (shots.path()));
    }

    TempDir shots { "lumerand-player-wm" };
};
} // namespace lumerand::test
