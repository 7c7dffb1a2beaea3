// The player under a real window manager (Debian's openbox, started by this test on its own
// display): maximised, resized from outside and by a corner drag, the strip stays whole inside a
// window that stays on the screen, and the window and the window manager settle at once instead
// of trading size hints and configure events. With a panel along the bottom of the screen the
// whole window, frame included, stays out of the panel's space after every request. And the keys
// reach the page right after an alert is dismissed with a key, with no click between.
#include "StemTestSupport.h"
#include "WindowManagerTestSupport.h"
#include "ui/editor/HeaderBarItems.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <dlfcn.h>
#include <thread>
#include <utility>

using namespace lumerand::test;

namespace
{
/** Longer than the framework keeps a window's picture while nothing paints. */
constexpr std::chrono::seconds kRest { 5 };
/** Quick full-screen round trips after a rest: the fault they look for came in about one of three. */
constexpr int kQuickRounds = 4;

/** The header's items the undo test presses and reads, by their place in the header's table. */
constexpr size_t kRoomName = 1, kRoomNext = 2, kUndoKey = 10, kRedoKey = 11;

/** An item of the stage window's header in the player's window of this size. */
juce::Rectangle<int> headerItemIn (juce::Rectangle<int> window, size_t item)
{
    const auto stage = lumerand::player::PlayerComponent::layoutFor (window.getWidth(), window.getHeight()).stage;
    const float scale = (float) stage.getWidth() / lumerand::player::PlayerComponent::kDesignWidth;
    return (lumerand::ui::header::kItems[item].rect() * scale).toNearestInt() + stage.getPosition();
}

/** The largest difference of brightness between two pictures over an area (1 when either lacks it). */
float differenceIn (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    if (! a.getBounds().contains (area) || ! b.getBounds().contains (area))
        return 1.0f;
    float most = 0.0f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            most = std::max (most, std::abs (a.getPixelAt (x, y).getBrightness() - b.getPixelAt (x, y).getBrightness()));
    return most;
}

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

class PlayerUnderWindowManager : public PlayerUnderAWindowManager
{
protected:
    void SetUp() override
    {
        startWindowManager ({ "openbox", "--sm-disable" }, [] (juce::Rectangle<int>) { return true; });
    }

    /** The largest size of the window the size hints allow. */
    juce::Point<int> maximumSize() const
    {
        const auto text = runTool ({ "xprop", "-id", window, "WM_NORMAL_HINTS" });
        const auto line = text.fromFirstOccurrenceOf ("program specified maximum size:", false, false).upToFirstOccurrenceOf ("\n", false, false);
        return { line.upToFirstOccurrenceOf ("by", false, false).getIntValue(), line.fromFirstOccurrenceOf ("by", false, false).getIntValue() };
    }

    /** The window inside the screen, and the page's strip inside the window and drawn there. */
    bool wholeOnScreen (const juce::String& name, juce::Rectangle<int>& seen)
    {
        seen = geometry();
        return ! seen.isEmpty() && juce::Rectangle<int> (screenSize.x, screenSize.y).contains (seen) && stripDrawn (seen, name);
    }

    /** Waits for the window to be whole on the screen after a step, and says where it is. */
    void expectWhole (const juce::String& step)
    {
        juce::Rectangle<int> seen;
        EXPECT_TRUE (waitUntil ([&] { return wholeOnScreen (step + ".png", seen); }, kPatience, std::chrono::milliseconds (100)))
            << step << ": the window is at " << seen.toString() << " on a " << screenSize.x << " x " << screenSize.y
            << " screen, or its strip is not drawn whole";
        std::printf ("%s: %s\n", step.toRawUTF8(), seen.toString().toRawUTF8());
    }

    /** The writes of the window's size hints that xprop sees over `seconds` (its first line is the
        value at the start, not a write). */
    int hintWritesOver (int seconds) const
    {
        const auto out = runTool ({ "timeout", juce::String (seconds), "xprop", "-spy", "-id", window, "WM_NORMAL_HINTS" },
                                  (seconds + 5) * 1000);
        int lines = 0;
        for (const auto& line : juce::StringArray::fromLines (out))
            if (line.startsWith ("WM_NORMAL_HINTS"))
                ++lines;
        return std::max (0, lines - 1);
    }

    /** The frame's bottom-right corner, where a hand takes it to resize the window. */
    juce::Point<int> grip() const { return frame().addedTo (geometry()).getBottomRight() - juce::Point<int> (2, 2); }

    /** A drag of the frame's bottom-right corner to `target` in ten steps, as a user's hand makes
        it; the button is let go where the last step ended, after a rest and with no motion
        after it. */
    bool dragCorner (juce::Point<int> target)
    {
        const auto corner = grip();
        if (frame().getBottom() == 0)
            return false;
        juce::StringArray drag { "xdotool", "mousemove", juce::String (corner.x), juce::String (corner.y), "mousedown", "1" };
        for (int step = 1; step <= 10; ++step)
        {
            const auto at = corner + (target - corner) * step / 10;
            drag.addArray ({ "mousemove", juce::String (at.x), juce::String (at.y), "sleep", "0.03" });
        }
        drag.addArray ({ "sleep", "0.5", "mouseup", "1" });
        runTool (drag);
        return true;
    }

    /** Waits until the window stands still (the same place over two looks), and says where. */
    juce::Rectangle<int> settledGeometry() const
    {
        auto seen = geometry();
        waitUntil ([&] { return std::exchange (seen, geometry()) == seen; }, kPatience, std::chrono::milliseconds (300));
        return seen;
    }

    static bool focusedIs (const juce::String& id) { return runTool ({ "xdotool", "getwindowfocus" }).trim() == id; }

    /** The player's shown window of this title, or empty. The framework may replace a new window
        once: the newest of the title is the one shown. xdotool takes its criteria as alternatives
        unless told --all: any window of the player's would match, the main window among them,
        before the window looked for has come. */
    juce::String namedWindow (const juce::String& title) const
    {
        const auto ids = juce::StringArray::fromLines (
            runTool ({ "xdotool", "search", "--all", "--onlyvisible", "--pid", pid, "--name", "^" + title + "$" }).trim());
        return ids.isEmpty() ? juce::String() : ids[ids.size() - 1];
    }

    /** Waits for the player's window of this title to be shown and to hold the keyboard focus, with
        its title also where panels read it (UTF-8 _NET_WM_NAME); its id, or empty. */
    juce::String focusedWindowNamed (const juce::String& title) const
    {
        juce::String id;
        waitUntil ([&] { return (id = namedWindow (title)).isNotEmpty() && focusedIs (id); });
        if (id.isNotEmpty())
        {
            EXPECT_TRUE (waitUntil ([&] { return utf8Title (id) == title; })) << title << ": _NET_WM_NAME is " << utf8Title (id);
        }
        return id;
    }

    /** Starts the player in `folder`, where its file dialog opens. */
    void startIn (const juce::File& folder)
    {
        const auto workingFolder = juce::File::getCurrentWorkingDirectory();
        folder.setAsCurrentWorkingDirectory();
        const bool started = start();
        workingFolder.setAsCurrentWorkingDirectory();
        ASSERT_TRUE (started) << "no window appeared";
        EXPECT_TRUE (waitUntil ([&] { return utf8Title (window) == "Lumerand Vistarium"; }))
            << "the main window's _NET_WM_NAME is " << utf8Title (window);
    }

    /** Undoes a step with Ctrl-Z right after the alert of a refused folder is dismissed, every
        step a real key or click; the player's window is left open. Without `empty` the folder
        holds files named as stems that are no audio, with it nothing at all. */
    void undoRightAfterARefusal (const juce::String& tag, bool empty = false)
    {
        // The player's working folder holds no audio at all: the dialog opens there, and its Open is
        // refused with an alert.
        lumerand::test::TempFolder refused ("wm-refused");
        if (! empty)
        {
            ASSERT_TRUE (refused["Broken.wav"].replaceWithText ("RIFF and nothing more"));
            ASSERT_TRUE (refused["Notes.flac"].replaceWithText ("not audio at all"));
        }
        ASSERT_NO_FATAL_FAILURE (startIn (refused.dir));

        // The demo song with its stage window: the header shows the room and a dim UNDO.
        ASSERT_TRUE (waitUntil ([&] { return stripDrawn (geometry(), tag + "-undo-start.png"); }, kPatience,
                                std::chrono::milliseconds (100)));
        const auto bounds = geometry();
        const auto roomName = headerItemIn (bounds, kRoomName), roomNext = headerItemIn (bounds, kRoomNext),
                   undoKey = headerItemIn (bounds, kUndoKey), redoKey = headerItemIn (bounds, kRedoKey);
        ASSERT_TRUE (waitUntil ([&] { return brightestIn (screenshot (tag + "-undo-start.png"), roomName) > 0.85f; }, kPatience,
                                std::chrono::milliseconds (100)))
            << "the demo song's stage window did not show";
        const auto before = screenshot (tag + "-undo-before.png");

        // One undoable step, as a hand makes it: the header's next room, clicked. The pointer then
        // leaves the window, so that no hover light or tip lies over what the test reads.
        runTool ({ "xdotool", "mousemove", "--window", window, juce::String (roomNext.getCentreX()), juce::String (roomNext.getCentreY()),
                   "click", "1", "mousemove", "0", "0" });
        juce::Image changed;
        ASSERT_TRUE (waitUntil ([&]
        {
            changed = screenshot (tag + "-undo-changed.png");
            return differenceIn (changed, before, roomName) > 0.3f && brightestIn (changed, undoKey) > brightestIn (before, undoKey) + 0.1f;
        }, kPatience, std::chrono::milliseconds (100))) << "the click on the next room made no undoable step";

        // Ctrl-O, the dialog's Open and the alert's OK: each a real key to whichever window holds the
        // focus, once the window that should hold it does.
        ASSERT_TRUE (waitUntil ([&] { return focusedIs (window); })) << "the player's window does not hold the keyboard focus";
        runTool ({ "xdotool", "key", "ctrl+o" });
        const auto dialog = focusedWindowNamed ("Open a folder of stems");
        ASSERT_TRUE (dialog.isNotEmpty()) << "Ctrl-O opened no focused dialog: focus on " << runTool ({ "xdotool", "getwindowfocus" });
        runTool ({ "xdotool", "key", "Return" });
        const auto alert = focusedWindowNamed ("Could not open stems");
        const bool refusedAlert = alert.isNotEmpty();
        screenshotOfScreen (tag + "-undo-alert.png");
        ASSERT_TRUE (refusedAlert)
            << "the folder without audio was not refused with a focused alert: alert " << alert << ", focus on "
            << runTool ({ "xdotool", "getwindowfocus", "getwindowname" });
        runTool ({ "xdotool", "key", "Return" });
        ASSERT_TRUE (waitUntil ([&] { return ! runTool ({ "xwininfo", "-id", alert }).contains ("IsViewable") && focusedIs (window); }))
            << "Return did not dismiss the alert, or the keyboard focus did not come back to the player's window: alert "
            << (runTool ({ "xwininfo", "-id", alert }).contains ("IsViewable") ? "still shown" : "gone") << ", focus on "
            << runTool ({ "xdotool", "getwindowfocus", "getwindowname" }) << ", the player's window is " << window;

        // Ctrl-Z at once, with no click: the room comes back, UNDO is dim again and REDO lit.
        runTool ({ "xdotool", "key", "ctrl+z" });
        juce::Image after;
        const bool undone = waitUntil ([&]
        {
            after = screenshot (tag + "-undo-after.png");
            return differenceIn (after, before, roomName) < 0.1f && differenceIn (after, before, undoKey) < 0.1f
                && brightestIn (after, redoKey) > brightestIn (before, redoKey) + 0.1f;
        }, kPatience, std::chrono::milliseconds (100));
        screenshotOfScreen (tag + "-undo-after-screen.png");
        EXPECT_TRUE (undone) << "Ctrl-Z right after the alert did not undo the room change";
        EXPECT_EQ (geometry(), bounds) << "the window moved: the header's items were read in another place";
    }
};
} // namespace

TEST_F (PlayerUnderWindowManager, TheStripStaysWholeAndTheSizeSettles)
{
    ASSERT_TRUE (start()) << "no window appeared";
    expectWhole ("wm-start");

    runTool ({ "wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz" });
    expectWhole ("wm-maximised");
    runTool ({ "wmctrl", "-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz" });
    expectWhole ("wm-restored");

    for (const auto& [w, h] : { std::pair { 800, 500 }, std::pair { 1600, 800 }, std::pair { 2800, 1900 } })
    {
        runTool ({ "xdotool", "windowsize", window, juce::String (w), juce::String (h) });
        expectWhole ("wm-" + juce::String (w) + "x" + juce::String (h));
    }

    // A drag of the frame's bottom-right corner, up and to the left, as a user's hand makes it.
    const auto before = geometry();
    ASSERT_TRUE (dragCorner (grip() - juce::Point<int> (300, 120)));
    expectWhole ("wm-corner-drag");
    EXPECT_NE (geometry().getWidth(), before.getWidth()) << "the corner drag did not resize the window";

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

    runTool ({ "wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz" });
    expectInWorkArea ("panel-maximised", work);
    runTool ({ "wmctrl", "-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz" });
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
        runTool (request.command);
        expectInWorkArea (request.step, work);
    }

    const auto beforeDrag = geometry();
    ASSERT_TRUE (dragCorner (grip() - juce::Point<int> (300, 120)));
    expectInWorkArea ("panel-corner-drag", work);
    EXPECT_NE (geometry().getWidth(), beforeDrag.getWidth()) << "the corner drag did not resize the window";
    // Taken from near the top left to the screen's own corner, the frame grows over the panel
    // while the button is held (openbox lets a hand do that); let go there, with no motion after
    // it, the window comes back into the work area.
    runTool ({ "wmctrl", "-i", "-r", window, "-e", "0,240,120,1152,765" });
    expectInWorkArea ("panel-before-corner-drag", work);
    ASSERT_TRUE (dragCorner ({ screenSize.x - 1, screenSize.y - 1 }));
    expectInWorkArea ("panel-corner-drag-to-screen-corner", work);

    // Full screen and back, several times: the frame and the size before it come back, and the
    // strip never ends under the panel.
    const auto normal = geometry();
    const auto normalFrame = frame();
    for (int round = 1; round <= 4; ++round)
    {
        const auto step = "panel-full-screen-" + juce::String (round);
        runTool ({ "wmctrl", "-i", "-r", window, "-b", "add,fullscreen" });
        expectFullScreen (step);
        runTool ({ "wmctrl", "-i", "-r", window, "-b", "remove,fullscreen" });
        expectInWorkArea (step + "-left", work);
        EXPECT_TRUE (waitUntil ([&] { return ! fullScreen() && geometry() == normal && frame() == normalFrame; },
                                kPatience, std::chrono::milliseconds (100)))
            << step << ": the window came back at " << geometry().toString() << ", not " << normal.toString();
    }

    // Quick round trips, the way back asked at once, each after a rest longer than the framework
    // keeps a window's picture while nothing paints: the window comes back where it stood, not
    // where the framework last had it (at full screen's place, which openbox then kept, cut to
    // the largest size, in the work area's corner).
    for (int round = 1; round <= kQuickRounds; ++round)
    {
        const auto step = "panel-quick-full-screen-" + juce::String (round);
        const auto before = settledGeometry();
        std::this_thread::sleep_for (kRest);
        runTool ({ "wmctrl", "-i", "-r", window, "-b", "add,fullscreen" });
        runTool ({ "wmctrl", "-i", "-r", window, "-b", "remove,fullscreen" });
        expectInWorkArea (step, work);
        EXPECT_TRUE (waitUntil ([&] { return ! fullScreen() && settledGeometry() == before; }, kPatience, std::chrono::milliseconds (100)))
            << step << ": the window came back at " << geometry().toString() << ", not " << before.toString();
    }

    // The panel goes: the work area grows, and the limits follow it.
    panel.reset();
    ASSERT_TRUE (waitUntil ([&] { return workArea() == juce::Rectangle<int> (screenSize.x, screenSize.y); }));
    EXPECT_TRUE (waitUntil ([&] { return maximumSize().y > largest.y; }, kPatience, std::chrono::milliseconds (100)))
        << "the limits stayed at " << maximumSize().toString();
}

TEST_F (PlayerUnderWindowManager, TheFolderDialogTakesTypedTextAndReturnOpensTheFolderMovedInto)
{
    // Open in the first folder would load its stem; the folder inside holds no audio, and Open
    // there is refused with an alert.
    lumerand::test::TempFolder outer ("wm-dialog");
    ASSERT_TRUE (writeAudio (outer["Tone.wav"], Kind::wav, 48000.0, 2, 16, 4800));
    ASSERT_TRUE (outer["Inner"].createDirectory());
    ASSERT_TRUE (outer["Inner"].getChildFile ("Notes.flac").replaceWithText ("not audio at all"));
    ASSERT_NO_FATAL_FAILURE (startIn (outer.dir));
    ASSERT_TRUE (waitUntil ([&] { return focusedIs (window); })) << "the player's window does not hold the keyboard focus";

    runTool ({ "xdotool", "key", "ctrl+o" });
    const auto dialog = focusedWindowNamed ("Open a folder of stems");
    ASSERT_TRUE (dialog.isNotEmpty()) << "Ctrl-O opened no focused dialog";
    // No click: the typed name moves the dialog into the folder, and Return on the empty name
    // there opens it.
    runTool ({ "xdotool", "type", "--delay", "30", "Inner" });
    runTool ({ "xdotool", "key", "Return" });
    runTool ({ "xdotool", "key", "Return" });
    const auto alert = focusedWindowNamed ("Could not open stems");
    screenshotOfScreen ("dialog-typed-alert.png");
    EXPECT_TRUE (alert.isNotEmpty()) << "the folder typed into the dialog was not the one opened: focus on "
                                     << runTool ({ "xdotool", "getwindowfocus", "getwindowname" });
}

TEST_F (PlayerUnderWindowManager, CtrlZUndoesRightAfterARefusalIsDismissedWithAKey)
{
    // Under the window manager, which focuses the window again once the alert has gone.
    undoRightAfterARefusal ("undo-openbox");
}

// With no window manager (it ends, as on a bare X session), where only the player can take the
// keys back.
TEST_F (PlayerUnderWindowManager, CtrlZUndoesRightAfterARefusalWithNoWindowManager)
{
    ASSERT_TRUE (windowManager.isRunning());
    windowManager.kill();
    ASSERT_TRUE (windowManager.waitForProcessToFinish (10000));
    undoRightAfterARefusal ("undo-no-window-manager");
}

// A folder with nothing in it is refused as well: the open song, its stage edits and their undo
// stay, rather than an empty page taking their place.
TEST_F (PlayerUnderWindowManager, AnEmptyFolderIsRefusedAndCtrlZStillUndoes)
{
    undoRightAfterARefusal ("undo-empty", true);
}
