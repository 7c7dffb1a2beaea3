// The player application as a user meets it, on the suite's display and JACK dummy server: the
// window appears at its size, the device's ports exist, clicks on PLAY and LOOP change the
// transport, and closing the window ends the process cleanly, also with a hostile fonts folder.
#include "PlayerTestSupport.h"
#include "StemTestSupport.h"
#include "player/MainWindow.h"
#include "player/PlayerComponent.h"
#include "tests/support/HostileFonts.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>

using namespace lumerand::test;
using lumerand::player::MainWindow;
using lumerand::player::PlayerComponent;

namespace
{
const juce::File kApp (LUMERAND_TEST_BINARY_DIR "/bin/lumerand-vistarium");
/** The JACK client of the player: the application's name. */
const juce::String kClient ("Lumerand Vistarium");

/** Runs a command to its end and returns what it printed, or empty when it failed. */
juce::String run (const juce::StringArray& command)
{
    juce::ChildProcess child;
    if (! child.start (command))
        return {};
    auto out = child.readAllProcessOutput();
    child.waitForProcessToFinish (20000);
    return child.getExitCode() == 0 ? out : juce::String();
}

/** The mean brightness of an area. */
float meanBrightness (const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum += image.getPixelAt (x, y).getBrightness();
    return float (sum / std::max (1, area.getWidth() * area.getHeight()));
}

juce::StringArray jackPortsOf (const juce::String& client)
{
    juce::StringArray ports;
    for (const auto& line : juce::StringArray::fromLines (run ({ "jack_lsp" })))
        if (line.startsWith (client + ":"))
            ports.add (line);
    return ports;
}

/** Both channels of a WAV file as floats, or an empty buffer. */
juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    juce::AudioBuffer<float> audio;
    if (reader == nullptr || reader->numChannels != 2)
        return audio;
    audio.setSize (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

/** The root-mean-square level of both channels. */
float rmsOf (const juce::AudioBuffer<float>& audio)
{
    return std::sqrt (0.5f * (audio.getRMSLevel (0, 0, audio.getNumSamples()) * audio.getRMSLevel (0, 0, audio.getNumSamples())
                              + audio.getRMSLevel (1, 0, audio.getNumSamples()) * audio.getRMSLevel (1, 0, audio.getNumSamples())));
}

// Window coordinates of the strip's items at the design size (the strip starts at y 900).
constexpr int kStripTop = 900;
const juce::Point<int> kPlay { 392, kStripTop + 28 }, kLoop { 451, kStripTop + 28 }, kAway { 700, 300 };
// The load's bar under the song's title, one pixel row through its middle.
const juce::Rectangle<int> kLoadBar { 116, kStripTop + 44, 202, 1 };
/** The exit deadline is half a second after the close is heard; two busy cores may take seconds
    to hear it (1.9 s was seen). The load it stops takes minutes there. */
constexpr std::chrono::milliseconds kCloseBound { 5000 };
/** Two busy cores take long to read a stem, and a screenshot takes seconds there. */
constexpr std::chrono::milliseconds kLoadPatience { 5 * 60 * 1000 };

/** How many pixels of a row are lit (the load's bar). */
int litLength (const juce::Image& image, juce::Rectangle<int> row)
{
    int lit = 0;
    for (int x = row.getX(); x < row.getRight(); ++x)
        lit += image.getPixelAt (x, row.getY()).getBrightness() > 0.7f ? 1 : 0;
    return lit;
}

/** The room picture spans the page under its header: many colours there, or a plain ground. */
int roomColours (const juce::Image& s)
{
    std::set<juce::uint32> seen;
    for (int y = 120; y < 800; y += 9)
        for (int x = 40; x < 1400; x += 9)
            seen.insert (s.getPixelAt (x, y).getARGB());
    return (int) seen.size();
}

const juce::Rectangle<int> kPlayLight { 378, kStripTop + 14, 28, 28 }, kLoopKey { 424, kStripTop + 17, 54, 22 },
    kTitleLine { 116, kStripTop + 15, 202, 13 };

class PlayerApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "the player needs a display (run under Xvfb)";
        ASSERT_NE (std::getenv ("JACK_DEFAULT_SERVER"), nullptr) << "the player test needs the suite's JACK server";
        ASSERT_TRUE (kApp.existsAsFile()) << kApp.getFullPathName();
        nameTheDemoSong();
        setenv ("OSTREL_NO_UPDATE_CHECK", "1", 1);
    }

    void TearDown() override
    {
        if (app.isRunning())
            app.kill();
    }

    /** Starts the player, with a folder or files to open instead of the demo song when given. */
    bool start (const juce::StringArray& arguments = {})
    {
        started = std::chrono::steady_clock::now();
        juce::StringArray command { kApp.getFullPathName() };
        command.addArray (arguments);
        if (! app.start (command, 0))
            return false;
        pid = childRunning (kApp);
        return pid.isNotEmpty() && waitUntil ([this] { return (window = findWindow()).isNotEmpty(); });
    }

    juce::String findWindow() const
    {
        const auto ids = juce::StringArray::fromLines (
            run ({ "xdotool", "search", "--all", "--onlyvisible", "--pid", pid, "--name", "^Lumerand Vistarium$" }).trim());
        return ids.isEmpty() ? juce::String() : ids[ids.size() - 1];
    }

    juce::Image screenshot (const char* name)
    {
        const auto file = shots.getChildFile (name);
        file.deleteFile();
        run ({ "import", "-window", window, file.getFullPathName() });
        return juce::ImageFileFormat::loadFrom (file);
    }

    void xdotool (const juce::StringArray& steps)
    {
        juce::StringArray command { "xdotool" };
        command.addArray (steps);
        run (command);
    }

    juce::StringArray moveTo (juce::Point<int> p) const
    {
        return { "mousemove", "--window", window, juce::String (p.x), juce::String (p.y) };
    }

    /** A click at a point, then the mouse moves away so that no hover light stays. */
    juce::StringArray clickAt (juce::Point<int> p) const
    {
        auto steps = moveTo (p);
        steps.addArray ({ "click", "1" });
        steps.addArray (moveTo (kAway));
        return steps;
    }

    /** Takes screenshots until one satisfies the condition (true) or patience runs out. */
    template <typename Condition>
    bool screenUntil (const char* name, Condition&& condition, std::chrono::milliseconds patience = kPatience)
    {
        return waitUntil ([&] { const auto shot = screenshot (name); return shot.isValid() && condition (shot); },
                          patience, std::chrono::milliseconds (50));
    }

    /** The window's size as xdotool reports it, or (0, 0). */
    juce::Point<int> windowSize() const
    {
        const auto geometry = run ({ "xdotool", "getwindowgeometry", window });
        const auto size = geometry.fromFirstOccurrenceOf ("Geometry:", false, false).trim().upToFirstOccurrenceOf ("\n", false, false);
        if (! size.containsChar ('x'))
            return {};
        return { size.upToFirstOccurrenceOf ("x", false, false).getIntValue(), size.fromFirstOccurrenceOf ("x", false, false).getIntValue() };
    }

    /** Waits for the window at its first size; the first window found may be replaced when the
        native title bar comes, so the search runs again until one has that size. */
    bool windowAtDesignSize()
    {
        return waitUntil ([&]
        {
            window = findWindow();
            return window.isNotEmpty() && windowSize() == juce::Point<int> (1440, 956);
        });
    }

    /** Closes the window as a window manager's close button does and expects the process to end
        cleanly. Says how long after the close it ended; when it does not end, says whether its
        window is still up (a close that never reached the application) and where its threads stand. */
    void closeAndExpectQuit()
    {
        ASSERT_TRUE (requestClose ((unsigned long) window.getLargeIntValue()));
        const auto closed = std::chrono::steady_clock::now();
        if (app.waitForProcessToFinish ((int) std::chrono::milliseconds (kPatience).count()))
        {
            std::printf ("close to exit: %.3f s\n", std::chrono::duration<double> (std::chrono::steady_clock::now() - closed).count());
            EXPECT_EQ (app.getExitCode(), 0u);
            return;
        }
        const auto mapState = run ({ "xwininfo", "-id", window }).fromFirstOccurrenceOf ("Map State:", false, false).upToFirstOccurrenceOf ("\n", false, false);
        ADD_FAILURE() << "the player did not quit; its window: " << (mapState.isEmpty() ? juce::String ("gone") : mapState.trim())
                      << "\nits threads:\n" << run ({ "gdb", "-p", pid, "-batch", "-ex", "thread apply all bt 40" });
    }

    /** A window of the player's with this title (a dialog), or empty. */
    juce::String findWindowNamed (const juce::String& title) const
    {
        return run ({ "xdotool", "search", "--all", "--onlyvisible", "--pid", pid, "--name", "^" + title + "$" }).trim();
    }

    juce::ChildProcess app;
    juce::String pid, window;
    std::chrono::steady_clock::time_point started;
    TempDir shotFolder { "lumerand-player-app" };
    juce::File shots { keptFolder() };

private:
    juce::File keptFolder() const
    {
        if (const char* keep = std::getenv ("LUMERAND_KEEP_SCREENSHOTS"); keep != nullptr && juce::File::isAbsolutePath (keep))
            return juce::File (keep);
        return juce::File (juce::String (shotFolder.path()));
    }
};
} // namespace

TEST_F (PlayerApp, StartsPlaysLoopsAndQuitsWhenItsWindowCloses)
{
    ASSERT_TRUE (start()) << "no window appeared";
    const auto toWindow = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::printf ("start to mapped window: %.3f s\n", toWindow);

    // The framework makes the window again when it switches to the native title bar, so the
    // first one found may already be gone.
    juce::String geometry;
    ASSERT_TRUE (waitUntil ([&]
    {
        window = findWindow();
        return window.isNotEmpty() && (geometry = run ({ "xdotool", "getwindowgeometry", window })).contains ("1440x956");
    })) << geometry;

    // The default device is the JACK server's (ALSA lists none here): two output ports, no inputs,
    // under the application's name.
    EXPECT_TRUE (waitUntil ([] { return jackPortsOf (kClient).size() == 2; })) << run ({ "jack_lsp" });

    // The demo song opens by itself: the strip's title lights up.
    ASSERT_TRUE (screenUntil ("song.png", [] (const juce::Image& s) { return brightestIn (s, kTitleLine) > 0.85f; }));
    const auto before = screenshot ("strip-stopped.png");
    const float playOff = meanBrightness (before, kPlayLight);

    xdotool (clickAt (kPlay));
    EXPECT_TRUE (screenUntil ("strip-playing.png", [&] (const juce::Image& s) { return meanBrightness (s, kPlayLight) > playOff + 0.05f; }))
        << "PLAY did not light";

    // A Ctrl-drag across the timeline lays a loop, which lights LOOP; LOOP turns it off again.
    const float loopOff = meanBrightness (before, kLoopKey);
    auto drag = moveTo ({ 700, kStripTop + 28 });
    drag.addArray ({ "keydown", "ctrl", "mousedown", "1" });
    drag.addArray (moveTo ({ 800, kStripTop + 28 }));
    drag.addArray (moveTo ({ 950, kStripTop + 28 }));
    drag.addArray ({ "mouseup", "1", "keyup", "ctrl" });
    drag.addArray (moveTo (kAway));
    xdotool (drag);
    EXPECT_TRUE (screenUntil ("strip-loop.png", [&] (const juce::Image& s) { return meanBrightness (s, kLoopKey) > loopOff + 0.05f; }))
        << "the laid loop did not light LOOP";
    xdotool (clickAt (kLoop));
    EXPECT_TRUE (screenUntil ("strip-loop-off.png", [&] (const juce::Image& s) { return meanBrightness (s, kLoopKey) < loopOff + 0.02f; }))
        << "LOOP did not turn the loop off";

    closeAndExpectQuit();
    EXPECT_TRUE (waitUntil ([] { return jackPortsOf (kClient).isEmpty(); })) << "the device's ports outlived the player";
}

TEST_F (PlayerApp, TheDemoSongPlaysItsMixThroughTheDevice)
{
    ASSERT_TRUE (start()) << "no window appeared";
    // The first window found may be replaced when the native title bar comes (see above).
    ASSERT_TRUE (waitUntil ([&]
    {
        window = findWindow();
        return window.isNotEmpty() && run ({ "xdotool", "getwindowgeometry", window }).contains ("1440x956");
    }));
    ASSERT_TRUE (screenUntil ("demo.png", [] (const juce::Image& s) { return brightestIn (s, kTitleLine) > 0.85f; }));
    ASSERT_TRUE (waitUntil ([] { return jackPortsOf (kClient).size() == 2; }));

    const float playOff = meanBrightness (screenshot ("demo-stopped.png"), kPlayLight);
    xdotool (clickAt (kPlay));
    ASSERT_TRUE (screenUntil ("demo-playing.png", [&] (const juce::Image& s) { return meanBrightness (s, kPlayLight) > playOff + 0.05f; }));
    const auto recording = shots.getChildFile ("device.wav");
    recording.deleteFile();
    ASSERT_TRUE (run ({ "jack_rec", "-f", recording.getFullPathName(), "-d", "1", "-b", "24", kClient + ":out_1", kClient + ":out_2" })
                     .isNotEmpty()
                 || recording.existsAsFile());

    const auto mixFile = shots.getChildFile ("tool.wav");
    ASSERT_TRUE (run ({ LUMERAND_TEST_BINARY_DIR "/tools/lumerand-mix", "--demo", "--rate", "48000", "--out",
                        mixFile.getFullPathName() }).isNotEmpty());
    const auto recorded = readWav (recording), mix = readWav (mixFile);
    ASSERT_GT (recorded.getNumSamples(), 24000);
    ASSERT_GT (mix.getNumSamples(), 48000 * 20);
    // The device plays the song at the level of its exported mix (a second of it against the whole).
    const float heard = rmsOf (recorded), exported = rmsOf (mix);
    std::printf ("device output %.1f dBFS rms, exported mix %.1f dBFS rms\n", juce::Decibels::gainToDecibels (heard),
                 juce::Decibels::gainToDecibels (exported));
    EXPECT_GT (recorded.getMagnitude (0, recorded.getNumSamples()), 0.05f) << "the device played silence";
    EXPECT_NEAR (juce::Decibels::gainToDecibels (heard), juce::Decibels::gainToDecibels (exported), 6.0f);
    closeAndExpectQuit();
}

// A damaged room 0 in the shared stage folder, as a cut copy would leave it: the player's own page
// (no demo song, so the page stays) shows room 0 without the damaged sprite, or without a room
// picture when its stage plates are cut, and the player quits cleanly.
TEST_F (PlayerApp, StartsWithADamagedRoomInTheSharedFolder)
{
    const juce::File built (LUMERAND_TEST_BINARY_DIR "/stage/room0");
    ASSERT_TRUE (built.isDirectory());
    TempDir data { "lumerand-damaged-room" };
    const auto room = juce::File (juce::String (data.path())).getChildFile ("Ostrel Audio/Lumerand/Stage/room0");
    const auto log = juce::File (juce::String (data.path())).getChildFile ("stage.log");
    const auto cut = [] (const juce::File& file, size_t keep)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        ASSERT_GT (bytes.getSize(), keep);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), keep));
    };
    setenv ("XDG_DATA_HOME", data.path().c_str(), 1);
    setenv ("LUMERAND_STAGE_LOG", log.getFullPathName().toRawUTF8(), 1);
    setenv ("LUMERAND_DEMO_SESSION", (data.path() + "/no-demo").c_str(), 1);
    unsetenv ("LUMERAND_STAGE_ASSETS");
    const auto colours = roomColours;

    for (const bool platesCut : { false, true })
    {
        SCOPED_TRACE (platesCut ? "stage plates cut" : "a sprite cut");
        room.deleteRecursively();
        ASSERT_TRUE (room.createDirectory());
        ASSERT_TRUE (built.copyDirectoryTo (room));
        for (const auto& f : room.findChildFiles (juce::File::findFiles, false, platesCut ? "stage_*.jpg" : "source_stage_off_*.png"))
            cut (f, platesCut ? 300 : 100);
        log.deleteFile();

        ASSERT_TRUE (start()) << "no window appeared";
        ASSERT_TRUE (waitUntil ([&] {
            window = findWindow();
            return window.isNotEmpty() && run ({ "xdotool", "getwindowgeometry", window }).contains ("1440x956");
        }));
        const char* shot = platesCut ? "damaged-plates.png" : "damaged-sprite.png";
        if (platesCut)
        {
            // Give the page time to draw whatever it would draw, then look.
            waitUntil ([] { return false; }, std::chrono::seconds (2));
            const auto s = screenshot (shot);
            ASSERT_TRUE (s.isValid());
            EXPECT_LT (colours (s), 200) << "a room picture from cut plates";
        }
        else
        {
            EXPECT_TRUE (screenUntil (shot, [&] (const juce::Image& s) { return colours (s) > 200; })) << "no room picture";
        }
        EXPECT_TRUE (log.loadFileAsString().contains (room.getFullPathName() + " (the shared folder)")) << log.loadFileAsString();
        closeAndExpectQuit();
    }
    unsetenv ("XDG_DATA_HOME");
    unsetenv ("LUMERAND_STAGE_LOG");
    nameTheDemoSong();
}

TEST_F (PlayerApp, PaintsAndQuitsWithHostileFontsInTheUsersFolder)
{
    // Fontconfig's scan and the framework's would wait on the pipe and walk the links for good,
    // the framework's on the message thread.
    TempDir home { "lumerand-hostile-fonts" };
    ASSERT_TRUE (makeHostileFontsFolder (home.path(), home.path() + "/config"));

    struct Environment
    {
        std::map<std::string, std::optional<std::string>> saved;
        void set (const char* name, const std::string& value)
        {
            const char* old = std::getenv (name);
            saved.emplace (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);
            setenv (name, value.c_str(), 1);
        }
        ~Environment()
        {
            for (const auto& [name, value] : saved)
                value ? (void) setenv (name.c_str(), value->c_str(), 1) : (void) unsetenv (name.c_str());
        }
    } environment;
    environment.set ("HOME", home.path());
    environment.set ("XDG_CONFIG_HOME", home.path() + "/config");
    environment.set ("XDG_CACHE_HOME", home.path() + "/cache");

    ASSERT_TRUE (start()) << "no window appeared";
    ASSERT_TRUE (windowAtDesignSize());
    EXPECT_TRUE (screenUntil ("hostile-fonts.png", [] (const juce::Image& s) { return roomColours (s) > 200; }))
        << "no room picture: the window was not drawn";
    closeAndExpectQuit();
}

TEST_F (PlayerApp, SpaceAndCtrlOWorkFromTheFirstFrameWithoutAClick)
{
    // On the empty page (no demo song installed): Ctrl-O opens the folder dialog.
    setenv ("LUMERAND_DEMO_SESSION", "/nonexistent/lumerand-demo", 1);
    ASSERT_TRUE (start()) << "no window appeared";
    ASSERT_TRUE (windowAtDesignSize());
    // What a window manager does when a window maps; the keys below are real X key events to
    // the focused window, with no click before them.
    xdotool ({ "windowfocus", "--sync", window });
    xdotool ({ "key", "ctrl+o" });
    EXPECT_TRUE (waitUntil ([&] { return findWindowNamed ("Open a folder of stems").isNotEmpty(); }))
        << "Ctrl-O on the empty page opened no dialog";
    screenshot ("keys-empty-dialog.png");
    closeAndExpectQuit();

    // With the demo song: Space plays it, Ctrl-O opens the dialog.
    nameTheDemoSong();
    ASSERT_TRUE (start()) << "no window appeared";
    ASSERT_TRUE (windowAtDesignSize());
    xdotool ({ "windowfocus", "--sync", window });
    ASSERT_TRUE (screenUntil ("keys-song.png", [] (const juce::Image& s) { return brightestIn (s, kTitleLine) > 0.85f; }));
    const float playOff = meanBrightness (screenshot ("keys-stopped.png"), kPlayLight);
    xdotool ({ "key", "space" });
    EXPECT_TRUE (screenUntil ("keys-playing.png", [&] (const juce::Image& s) { return meanBrightness (s, kPlayLight) > playOff + 0.05f; }))
        << "Space did not start the song";
    xdotool ({ "key", "ctrl+o" });
    EXPECT_TRUE (waitUntil ([&] { return findWindowNamed ("Open a folder of stems").isNotEmpty(); }))
        << "Ctrl-O with a song opened no dialog";
    closeAndExpectQuit();
}

TEST_F (PlayerApp, ALongLoadKeepsTheWindowDrawingAndACloseDuringItEndsTheProcess)
{
    // Twenty stereo stems at 44.1 kHz, converted to the device's 48 kHz. The player holds its
    // load once a file is read (a hook for tests), so the load is running whenever the test
    // looks, on a fast machine as on a slow one, and only a close ends it.
    lumerand::test::TempFolder stems ("app-long-load");
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE (writeAudio (stems["Stem " + juce::String (i + 1) + ".wav"], Kind::wav, 44100, 2, 16, 10 * 44100));
    // Opened as a user opens a folder: Ctrl-O, and the dialog's Open on the folder it starts in,
    // the player's working folder. No demo song, so this is the page's first load.
    setenv ("LUMERAND_DEMO_SESSION", "/nonexistent/lumerand-demo", 1);
    setenv ("LUMERAND_TEST_HOLD_LOAD", "1", 1);
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    stems.dir.setAsCurrentWorkingDirectory();
    const bool started = start();
    workingFolder.setAsCurrentWorkingDirectory();
    unsetenv ("LUMERAND_TEST_HOLD_LOAD");
    nameTheDemoSong();
    ASSERT_TRUE (started) << "no window appeared";
    ASSERT_TRUE (windowAtDesignSize());
    xdotool ({ "windowfocus", "--sync", window });
    xdotool ({ "key", "ctrl+o" });
    juce::String dialog;
    ASSERT_TRUE (waitUntil ([&] { return (dialog = findWindowNamed ("Open a folder of stems")).isNotEmpty(); }))
        << "Ctrl-O opened no dialog";
    xdotool ({ "windowfocus", "--sync", dialog });
    xdotool ({ "key", "Return" });

    // The load's bar under the title, lit up to the file read: a frame the window drew during the
    // load (a frozen window shows none). The page's own test follows every step of the bar.
    int lit = 0;
    const bool barShown = screenUntil ("long-load.png", [&] (const juce::Image& shot) { return (lit = litLength (shot, kLoadBar)) > 0; },
                                       kLoadPatience);
    ASSERT_TRUE (barShown) << "the window showed no progress while it loaded; the dialog is "
                           << (findWindowNamed ("Open a folder of stems").isEmpty() ? "gone" : "still up")
                           << ", the keys are at " << run ({ "xdotool", "getwindowfocus", "getwindowname" })
                           << ", dialog ids found: " << dialog.replace ("\n", " ");
    ASSERT_TRUE (app.isRunning());
    std::printf ("bar lit over %d of %d pixels while the load was held\n", lit, kLoadBar.getWidth());

    // A close during the load stops it: the process is gone at once, the load never finished.
    ASSERT_TRUE (requestClose ((unsigned long) window.getLargeIntValue()));
    const auto closed = std::chrono::steady_clock::now();
    ASSERT_TRUE (app.waitForProcessToFinish ((int) kCloseBound.count())) << "the player outlived its close by the bound";
    std::printf ("close during a load to exit: %.3f s\n", std::chrono::duration<double> (std::chrono::steady_clock::now() - closed).count());
}

TEST_F (PlayerApp, TheWindowManagerGetsTheLimitsAndAResizeFromOutsideKeepsThem)
{
    ASSERT_TRUE (start()) << "no window appeared";
    ASSERT_TRUE (windowAtDesignSize());
    ASSERT_TRUE (screenUntil ("limits-song.png", [] (const juce::Image& s) { return brightestIn (s, kTitleLine) > 0.85f; }));

    // The limits: 1152 x 765 up to 2560 x 1700, never past the screen (this display has no panels,
    // so its work area is the screen).
    const auto screen = run ({ "xdotool", "getdisplaygeometry" }).trim();
    const juce::Rectangle<int> work (screen.upToFirstOccurrenceOf (" ", false, false).getIntValue(),
                                     screen.fromFirstOccurrenceOf (" ", false, false).getIntValue());
    const auto limits = MainWindow::limitsFor (work, {});
    const auto hintsSay = [&] (const juce::String& moment)
    {
        // The framework writes hints of its own (position and size only) when it paints a window
        // picture anew after a few idle seconds; the window soon puts its own back.
        const auto size = [] (int w, int h) { return juce::String (w) + " by " + juce::String (h); };
        juce::String hints;
        waitUntil ([&]
        {
            hints = run ({ "xprop", "-id", window, "WM_NORMAL_HINTS" });
            return hints.contains ("program specified maximum aspect ratio");
        });
        EXPECT_TRUE (hints.contains ("program specified minimum size: " + size (limits.minWidth, limits.minHeight))) << moment << "\n" << hints;
        EXPECT_TRUE (hints.contains ("program specified maximum size: " + size (limits.maxWidth, limits.maxHeight))) << moment << "\n" << hints;
        // 1440 : 956 in lowest terms, as the lower and the upper bound.
        EXPECT_TRUE (hints.contains ("program specified minimum aspect ratio: 360/239")) << moment << "\n" << hints;
        EXPECT_TRUE (hints.contains ("program specified maximum aspect ratio: 360/239")) << moment << "\n" << hints;
    };
    hintsSay ("at start");

    // This display has no window manager to keep the hints, so the X server takes any size; the
    // window then puts itself back within its limits and shape (shrinking where it may), the
    // strip whole.
    for (const auto& [w, h] : { std::pair { 800, 500 }, std::pair { 2800, 1900 }, std::pair { 1600, 800 } })
    {
        const auto expected = MainWindow::fittedSize (w, h, limits);
        xdotool ({ "windowsize", window, juce::String (w), juce::String (h) });
        juce::Point<int> size;
        EXPECT_TRUE (waitUntil ([&] { return (size = windowSize()) == expected; }))
            << "asked " << w << "x" << h << ", got " << size.x << "x" << size.y << ", not " << expected.x << "x" << expected.y;
        const auto name = "limits-" + juce::String (w) + "x" + juce::String (h) + ".png";
        // The strip is whole: its title line (scaled with the window) is lit.
        const auto strip = PlayerComponent::layoutFor (size.x, size.y).strip;
        const auto title = (kTitleLine - juce::Point<int> (0, kStripTop)).toFloat().transformedBy (
                               juce::AffineTransform::scale (strip.getWidth() / 1440.0f)).toNearestInt() + strip.getPosition();
        EXPECT_TRUE (screenUntil (name.toRawUTF8(), [&] (const juce::Image& shot)
        {
            return shot.getWidth() == size.x && shot.getHeight() == size.y && brightestIn (shot, title) > 0.85f;
        })) << name;
        hintsSay (name);
    }
    closeAndExpectQuit();
}

// Five clicks on the timeline while the song stands still, each a real button press with the
// mouse left where it is (nothing else would repaint the strip): each shows its playhead and
// its time, with the progress lit up to the click and the read-out changed.
TEST_F (PlayerApp, EachClickOnTheStoppedTimelineShowsItsPlayheadAndTime)
{
    ASSERT_TRUE (start()) << "no window appeared";
    ASSERT_TRUE (windowAtDesignSize());
    ASSERT_TRUE (screenUntil ("timeline-song.png", [] (const juce::Image& s) { return brightestIn (s, kTitleLine) > 0.85f; }));
    const int y = kStripTop + 28;
    const juce::Rectangle<int> readout { 494, kStripTop + 16, 58, 24 };
    auto previous = screenshot ("timeline-0.png");
    int shot = 0;
    for (const int x : { 660, 1120, 840, 1200, 720 })
    {
        auto steps = moveTo ({ x, y });
        steps.addArray ({ "click", "1" });
        xdotool (steps);
        const auto name = "timeline-" + juce::String (++shot) + ".png";
        const auto shows = [&] (const juce::Image& s)
        {
            // Lit left of the playhead, dark right of it; the time read-out is not what it was.
            const bool playheadThere = meanBrightness (s, { x - 20, y - 2, 6, 4 }) > meanBrightness (s, { x + 14, y - 2, 6, 4 }) + 0.05f;
            bool readoutChanged = false;
            for (int py = readout.getY(); py < readout.getBottom() && ! readoutChanged; ++py)
                for (int px = readout.getX(); px < readout.getRight() && ! readoutChanged; ++px)
                    readoutChanged = s.getPixelAt (px, py) != previous.getPixelAt (px, py);
            return playheadThere && readoutChanged;
        };
        EXPECT_TRUE (screenUntil (name.toRawUTF8(), shows)) << "the click at x " << x << " was not shown";
        previous = screenshot (name.toRawUTF8());
    }
    closeAndExpectQuit();
}
