// The player under a real window manager (Debian's openbox, started by this test on its own
// display): maximised, resized from outside and by a corner drag, the strip stays whole inside a
// window that stays on the screen, and the window and the window manager settle at once instead
// of trading size hints and configure events. With a panel along the bottom of the screen the
// whole window, frame included, stays out of the panel's space after every request.
#include "PlayerTestSupport.h"
#include "player/PlayerComponent.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <dlfcn.h>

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

/** A panel along the bottom edge of the screen, as a desktop's taskbar is: a dock window that
    reserves its height (`_NET_WM_STRUT_PARTIAL`), on a connection of its own that lives as long
    as the panel. */
class DockPanel
{
public:
    DockPanel (juce::Point<int> screen, int height)
    {
        void* x11 = xlib();
        const auto symbol = [x11] (const char* name) { return x11 != nullptr ? ::dlsym (x11, name) : nullptr; };
        open = reinterpret_cast<decltype (open)> (symbol ("XOpenDisplay"));
        close = reinterpret_cast<decltype (close)> (symbol ("XCloseDisplay"));
        root = reinterpret_cast<decltype (root)> (symbol ("XDefaultRootWindow"));
        create = reinterpret_cast<decltype (create)> (symbol ("XCreateSimpleWindow"));
        intern = reinterpret_cast<decltype (intern)> (symbol ("XInternAtom"));
        change = reinterpret_cast<decltype (change)> (symbol ("XChangeProperty"));
        map = reinterpret_cast<decltype (map)> (symbol ("XMapWindow"));
        sync = reinterpret_cast<decltype (sync)> (symbol ("XSync"));
        if (open == nullptr || close == nullptr || root == nullptr || create == nullptr || intern == nullptr
            || change == nullptr || map == nullptr || sync == nullptr || (display = open (nullptr)) == nullptr)
            return;
        constexpr unsigned long kPanelColour = 0x2a4f8f;
        const unsigned long panel = create (display, root (display), 0, screen.y - height, (unsigned) screen.x, (unsigned) height,
                                            0, 0, kPanelColour);
        constexpr unsigned long kAtom = 4, kCardinal = 6;
        constexpr int kReplace = 0;
        const long dock[] = { (long) intern (display, "_NET_WM_WINDOW_TYPE_DOCK", 0) };
        change (display, panel, intern (display, "_NET_WM_WINDOW_TYPE", 0), kAtom, 32, kReplace, dock, 1);
        // left, right, top, bottom, then the extent of each along its edge: the bottom one spans the width.
        const long partial[] = { 0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, screen.x - 1 };
        change (display, panel, intern (display, "_NET_WM_STRUT_PARTIAL", 0), kCardinal, 32, kReplace, partial, 12);
        change (display, panel, intern (display, "_NET_WM_STRUT", 0), kCardinal, 32, kReplace, partial, 4);
        // Placed by its own hand (the user's position and size in WM_NORMAL_HINTS), as panels are.
        constexpr unsigned long kNormalHints = 40, kSizeHints = 41;
        constexpr long kUserPlaced = 1 | 2;
        const long hints[18] = { kUserPlaced, 0, screen.y - height, screen.x, height };
        change (display, panel, kNormalHints, kSizeHints, 32, kReplace, hints, 18);
        map (display, panel);
        sync (display, 0);
    }
    ~DockPanel()
    {
        if (display != nullptr)
            close (display); // the panel goes with its connection
    }
    DockPanel (const DockPanel&) = delete;
    DockPanel& operator= (const DockPanel&) = delete;
    bool shown() const { return display != nullptr; }

private:
    void* display = nullptr;
    void* (*open) (const char*) = nullptr;
    int (*close) (void*) = nullptr;
    unsigned long (*root) (void*) = nullptr;
    unsigned long (*create) (void*, unsigned long, int, int, unsigned, unsigned, unsigned, unsigned long, unsigned long) = nullptr;
    unsigned long (*intern) (void*, const char*, int) = nullptr;
    int (*change) (void*, unsigned long, unsigned long, unsigned long, int, int, const void*, int) = nullptr;
    int (*map) (void*, unsigned long) = nullptr;
    int (*sync) (void*, int) = nullptr;
};

/** The numbers a property holds, in order ("_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 21, 5"). */
juce::Array<int> numbersOf (const juce::String& xpropLine)
{
    juce::Array<int> numbers;
    if (! xpropLine.contains ("="))
        return numbers;
    for (const auto& item : juce::StringArray::fromTokens (xpropLine.fromFirstOccurrenceOf ("=", false, false), ",", ""))
        numbers.add (item.trim().getIntValue());
    return numbers;
}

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
        // A window manager killed on this display before leaves its names on the root: only the
        // new one's mean that it is up (it names the work area once it has taken the screen).
        for (const auto* stale : { "_NET_SUPPORTING_WM_CHECK", "_NET_WORKAREA" })
            run ({ "xprop", "-root", "-remove", stale });
        ASSERT_TRUE (windowManager.start (juce::StringArray { "openbox", "--sm-disable" }, 0)) << "openbox is not installed";
        ASSERT_TRUE (waitUntil ([]
        {
            return run ({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }).contains ("window id")
                && run ({ "xprop", "-root", "_NET_WORKAREA" }).contains ("=");
        })) << "openbox did not start";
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

    /** The frame round the window (left, right, top, bottom); all 0 without one. */
    juce::BorderSize<int> frame() const
    {
        const auto sides = numbersOf (run ({ "xprop", "-id", window, "_NET_FRAME_EXTENTS" }));
        return sides.size() == 4 ? juce::BorderSize<int> (sides[2], sides[0], sides[3], sides[1]) : juce::BorderSize<int>();
    }

    /** The window manager's work area of the current desktop. */
    static juce::Rectangle<int> workArea()
    {
        const auto area = numbersOf (run ({ "xprop", "-root", "_NET_WORKAREA" }));
        return area.size() >= 4 ? juce::Rectangle<int> (area[0], area[1], area[2], area[3]) : juce::Rectangle<int>();
    }

    /** The largest size of the window the size hints allow. */
    juce::Point<int> maximumSize() const
    {
        const auto text = run ({ "xprop", "-id", window, "WM_NORMAL_HINTS" });
        const auto line = text.fromFirstOccurrenceOf ("program specified maximum size:", false, false).upToFirstOccurrenceOf ("\n", false, false);
        return { line.upToFirstOccurrenceOf ("by", false, false).getIntValue(), line.fromFirstOccurrenceOf ("by", false, false).getIntValue() };
    }

    bool fullScreen() const { return run ({ "xprop", "-id", window, "_NET_WM_STATE" }).contains ("_NET_WM_STATE_FULLSCREEN"); }

    /** The whole window, frame included, inside `area`, and its strip drawn whole. */
    bool wholeWithin (juce::Rectangle<int> area, const juce::String& name, Geometry& seen, juce::Rectangle<int>& outer)
    {
        seen = geometry();
        outer = frame().addedTo (seen.bounds);
        return ! seen.bounds.isEmpty() && area.contains (outer) && stripDrawn (seen.bounds, name);
    }

    /** Waits for the whole window, frame included, to be inside the work area after a step. */
    void expectInWorkArea (const juce::String& step, juce::Rectangle<int> work)
    {
        Geometry seen;
        juce::Rectangle<int> outer;
        EXPECT_TRUE (waitUntil ([&] { return wholeWithin (work, step + ".png", seen, outer); }, kPatience, std::chrono::milliseconds (100)))
            << step << ": the window's frame is at " << outer.toString() << ", the work area " << work.toString()
            << ", or its strip is not drawn whole";
        std::printf ("%s: window %s, frame included %s\n", step.toRawUTF8(), seen.bounds.toString().toRawUTF8(),
                     outer.toString().toRawUTF8());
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
        return ! b.isEmpty() && juce::Rectangle<int> (screenSize.x, screenSize.y).contains (b) && stripDrawn (b, name);
    }

    /** The page's strip inside a window of these bounds and drawn there: its song title lit where
        the page's layout puts it for the window's size. */
    bool stripDrawn (juce::Rectangle<int> b, const juce::String& name)
    {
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

    /** A drag of the frame's bottom-right corner, up and to the left, as a user's hand makes it. */
    bool dragCorner()
    {
        const auto corner = frame().addedTo (geometry().bounds).getBottomRight() - juce::Point<int> (2, 2);
        if (frame().getBottom() == 0)
            return false;
        juce::StringArray drag { "xdotool", "mousemove", juce::String (corner.x), juce::String (corner.y), "mousedown", "1" };
        for (int step = 1; step <= 10; ++step)
            drag.addArray ({ "mousemove", juce::String (corner.x - 30 * step), juce::String (corner.y - 12 * step), "sleep", "0.03" });
        drag.addArray ({ "mouseup", "1" });
        run (drag);
        return true;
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
    ASSERT_TRUE (dragCorner());
    expectWhole ("wm-corner-drag");
    EXPECT_NE (geometry().bounds.getWidth(), before.getWidth()) << "the corner drag did not resize the window";

    // Settled: the window writes its hints once per change of its limits, and the window manager
    // has nothing to answer.
    const int writes = hintWritesOver (5);
    std::printf ("size-hint writes in the 5 s after the last change: %d\n", writes);
    EXPECT_LE (writes, 2);
    expectWhole ("wm-settled");
}

TEST_F (PlayerUnderWindowManager, WithAPanelTheWholeWindowStaysInTheWorkArea)
{
    constexpr int kPanelHeight = 26;
    auto panel = std::make_unique<DockPanel> (screenSize, kPanelHeight);
    ASSERT_TRUE (panel->shown());
    const juce::Rectangle<int> work (screenSize.x, screenSize.y - kPanelHeight);
    ASSERT_TRUE (waitUntil ([&] { return workArea() == work; })) << "openbox did not reserve the panel's space: " << workArea().toString();
    ASSERT_TRUE (start()) << "no window appeared";
    expectInWorkArea ("panel-start", work);
    // The limits leave the panel's space and the frame out: the largest window fits above the panel.
    const auto largest = maximumSize();
    EXPECT_LE (largest.y, work.getHeight() - frame().getTopAndBottom()) << largest.toString();

    run ({ "wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz" });
    expectInWorkArea ("panel-maximised", work);
    run ({ "wmctrl", "-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz" });
    expectInWorkArea ("panel-restored", work);

    // Requests as programs and tiling keys make them: too large, a half of the screen too small
    // for the window (it grows to its minimum, past the screen's edge), and a move of a window
    // of an allowed size far to the right.
    const struct { const char* step; juce::StringArray command; } requests[] = {
        { "panel-2800x1900", { "xdotool", "windowsize", window, "2800", "1900" } },
        { "panel-right-half", { "wmctrl", "-i", "-r", window, "-e", "0,960,0,960,600" } },
        { "panel-moved-to-1500", { "wmctrl", "-i", "-r", window, "-e", "0,1500,300,1440,956" } },
    };
    for (const auto& request : requests)
    {
        run (request.command);
        expectInWorkArea (request.step, work);
    }

    const auto beforeDrag = geometry().bounds;
    ASSERT_TRUE (dragCorner());
    expectInWorkArea ("panel-corner-drag", work);
    EXPECT_NE (geometry().bounds.getWidth(), beforeDrag.getWidth()) << "the corner drag did not resize the window";

    // Full screen and back, several times: the frame and the size before it come back, and the
    // strip never ends under the panel.
    const auto normal = geometry().bounds;
    const auto normalFrame = frame();
    for (int round = 1; round <= 4; ++round)
    {
        const auto step = "panel-full-screen-" + juce::String (round);
        run ({ "wmctrl", "-i", "-r", window, "-b", "add,fullscreen" });
        Geometry seen;
        EXPECT_TRUE (waitUntil ([&]
        {
            seen = geometry();
            return fullScreen() && seen.bounds == juce::Rectangle<int> (screenSize.x, screenSize.y) && stripDrawn (seen.bounds, step + ".png");
        }, kPatience, std::chrono::milliseconds (100))) << step << ": the window is at " << seen.bounds.toString();
        run ({ "wmctrl", "-i", "-r", window, "-b", "remove,fullscreen" });
        expectInWorkArea (step + "-left", work);
        EXPECT_TRUE (waitUntil ([&] { return ! fullScreen() && geometry().bounds == normal && frame() == normalFrame; },
                                kPatience, std::chrono::milliseconds (100)))
            << step << ": the window came back at " << geometry().bounds.toString() << ", not " << normal.toString();
    }

    // The panel goes: the work area grows, and the limits follow it.
    panel.reset();
    ASSERT_TRUE (waitUntil ([&] { return workArea() == juce::Rectangle<int> (screenSize.x, screenSize.y); }));
    EXPECT_TRUE (waitUntil ([&] { return maximumSize().y > largest.y; }, kPatience, std::chrono::milliseconds (100)))
        << "the limits stayed at " << maximumSize().toString();
}
