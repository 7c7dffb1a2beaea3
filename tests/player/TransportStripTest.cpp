/*
 * Drives the transport strip by calling its mouse handlers with made-up events, then checks what
 * reaches the session (playing, pendingSeek, loopStart, loopEnd) or which pixels the strip paints.
 * The fixture's session is the shared state: tests write its length, position and playing flag
 * directly, and song() makes the strip take up a new song. No audio is rendered here, so a pending
 * seek stays until a test overwrites it, and playhead ticks are made by calling timerCallback. The
 * picture tests paint through snapshots or clipped contexts and compare pixel by pixel with a
 * strip painted afresh. Coordinates given as plain numbers are for a strip of 1440 by 56.
 */
#include "player/TransportStrip.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumerand::player;

namespace
{
constexpr double kRate = 48000.0;
// JUCE maps this to Ctrl on Linux and Windows and to Command on macOS, so the Ctrl gestures tested
// here follow the platform.
constexpr auto kCommand = juce::ModifierKeys::commandModifier;

// Builds an event whose press position equals its current position and which says that nothing was
// dragged, even when it is handed to mouseDrag. A handler reading the drag distance from the event
// would see zero. Only the given modifiers are set, so no mouse button flag is present either.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, int mods = 0, int clicks = 1)
{
    // One fixed time serves as both event time and press time, so results do not depend on how
    // fast the test runs.
    const juce::Time t (1000000);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys (mods), 0.0f,
                             0.0f, 0.0f, 0.0f, 0.0f, &c, &c, t, pos, t, clicks, false);
}

/** A strip at the design size over a session that has a song of `length` samples but no stems:
    the strip reads only the transport. */
struct StripFixture : ::testing::Test
{
    StripFixture()
    {
        session.sampleRate = kRate;
        strip.setSize (1440, 56);
    }

    // The length is stored before setSession, so whatever the strip works out there already sees
    // the new song. Changing session.length alone would not tell the strip that a song was loaded.
    void song (int64_t length)
    {
        session.length = length;
        strip.setSession ("Song", 2);
    }

    // Asks the strip each time, so the point stays right after a test changes the size.
    juce::Point<float> centreOf (int item) const { return strip.itemArea (item).getCentre(); }

    // Sends press and release to the same item, since a press that is released elsewhere does not
    // act.
    void click (int item, int mods = 0)
    {
        strip.mouseDown (mouseAt (strip, centreOf (item), mods));
        strip.mouseUp (mouseAt (strip, centreOf (item), mods));
    }

    /** The smallest x on the bar that maps to `position`. */
    float xOf (int64_t position) const
    {
        // barX may round to either side of the frame's true edge, so the search starts one pixel
        // to the left and climbs one representable float at a time. It steps toward 2000, so the
        // position must lie left of that x and inside the song.
        float x = strip.barX (position) - 1.0f;
        while (strip.positionAt (x) < position)
            x = std::nextafter (x, 2000.0f);
        // On a long song one float step can cover more than one frame and jump over the wanted
        // position; this reports it instead of letting a test go on with a neighbouring frame.
        EXPECT_EQ (strip.positionAt (x), position);
        return x;
    }

    /** A Ctrl-drag on the timeline from one position to another. */
    void layLoop (int64_t from, int64_t to)
    {
        // Any height inside the timeline would do; only x decides the position.
        const float y = centreOf (TransportStrip::timeline).y;
        strip.mouseDown (mouseAt (strip, { xOf (from), y }, kCommand));
        strip.mouseDrag (mouseAt (strip, { xOf (to), y }, kCommand));
        strip.mouseUp (mouseAt (strip, { xOf (to), y }, kCommand));
    }

    // Must stay declared before the strip, which is built on it: members are constructed in this
    // order and destroyed in reverse, so the session outlives the strip.
    StemSession session { nullptr, DemoCatalogue {} };
    TransportStrip strip { session };
};

juce::Image snapshot (TransportStrip& strip)
{
    return strip.createComponentSnapshot (strip.getLocalBounds(), true, 1.0f);
}

// Walks the size of the first picture and does not compare sizes, so callers must pass two
// pictures of equal size.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

TEST_F (StripFixture, TimesReadAsMinutesSecondsAndTenths)
{
    // Times round to the nearest tenth and the carry must reach the minutes: 59.96 s rounds to
    // 60.0 and has to read 1:00.0, not 0:60.0.
    const struct { double seconds; const char* text; } cases[] = {
        { 0.0, "0:00.0" }, { 9.96, "0:10.0" }, { 59.96, "1:00.0" }, { 83.26, "1:23.3" }, { 725.0, "12:05.0" },
    };
    // Rounding matters because a product such as 9.96 * 48000 may fall just below the whole frame,
    // and a plain cast would then drop one.
    for (const auto& c : cases)
        EXPECT_EQ (strip.timeText ((int64_t) std::llround (c.seconds * kRate)), c.text) << c.seconds;

    session.sampleRate = 0.0; // an unprepared session must not divide by zero
    // With no rate each frame counts as one second, so 90 frames read as a minute and a half.
    EXPECT_EQ (strip.timeText (90), "1:30.0");
}

TEST_F (StripFixture, ItemsAreFoundInTheirRectanglesRightAndBottomEdgesOutside)
{
    // The points sit on or just inside the edges: x 89.9 still belongs to OPEN while 90 is already
    // outside, and the timeline ends the same way at x 1242 and y 40.
    const struct { float x, y; int item; } cases[] = {
        { 16, 13, TransportStrip::open },     { 89.9f, 42.9f, TransportStrip::open }, { 90, 20, TransportStrip::none },
        { 339, 15, TransportStrip::back },    { 374, 10, TransportStrip::play },      { 420, 13, TransportStrip::loop },
        { 566, 16, TransportStrip::timeline }, { 1241.9f, 39.9f, TransportStrip::timeline },
        { 1242, 20, TransportStrip::none },   { 566, 40, TransportStrip::none },      { 1328, 13, TransportStrip::exportMix },
        { 1000, 5, TransportStrip::none },
    };
    for (const auto& c : cases)
        EXPECT_EQ (strip.itemAt ({ c.x, c.y }), c.item) << c.x << ", " << c.y;

    strip.setSize (1152, 45); // everything scales with the width
    // 1152 / 1440 is 0.8, so OPEN's corner at 16, 13 moves to 12.8, 10.4; the second point lies
    // one design unit to its left.
    EXPECT_EQ (strip.itemAt ({ 16 * 0.8f, 13 * 0.8f }), TransportStrip::open);
    EXPECT_EQ (strip.itemAt ({ 15 * 0.8f, 13 * 0.8f }), TransportStrip::none);
}

TEST_F (StripFixture, TimelinePositionsCoverTheSongAndStayInside)
{
    // A song of one frame has 0 as both first and last position, so the bar has no span to divide
    // by; each x must give 0 and the playhead must stay at the left end.
    song (1);
    for (float x : { 0.0f, 566.0f, 900.0f, 1300.0f })
        EXPECT_EQ (strip.positionAt (x), 0);
    EXPECT_EQ (strip.barX (0), 566.0f);

    // The last position is length - 1, here 48000, spread over the bar's 676 units from 566 to
    // 1242. Halfway, at 566 + 338, lies 24000, and points beyond either end are clamped.
    song (48001);
    EXPECT_EQ (strip.positionAt (566.0f), 0);
    EXPECT_EQ (strip.positionAt (566.0f + 338.0f), 24000);
    EXPECT_EQ (strip.positionAt (1242.0f), 48000);
    EXPECT_EQ (strip.positionAt (5000.0f), 48000);
    EXPECT_EQ (strip.positionAt (-5.0f), 0);
    EXPECT_FLOAT_EQ (strip.barX (48000), 1242.0f);
}

TEST_F (StripFixture, ALoopShorterThanAQuarterSecondIsClearedOnRelease)
{
    song (10 * 48000);
    // A quarter second at 48000 Hz is 12000 frames. This region is one frame shorter and is
    // dropped; the next one has exactly 12000 and is kept.
    layLoop (1000, 1000 + 11999);
    EXPECT_FALSE (strip.isLoopOn());
    EXPECT_EQ (session.loopStart.load(), 0);
    EXPECT_EQ (session.loopEnd.load(), 0);

    layLoop (1000, 1000 + 12000);
    EXPECT_TRUE (strip.isLoopOn());
    EXPECT_EQ (session.loopStart.load(), 1000);
    EXPECT_EQ (session.loopEnd.load(), 13000);
    EXPECT_EQ (session.pendingSeek.load(), 1000) << "the playhead moves to the loop's start";

    // Laid backwards, the region is the same.
    layLoop (40000, 20000);
    // Start and end are put in order whichever way the drag ran, so loopStart stays below loopEnd.
    EXPECT_EQ (session.loopStart.load(), 20000);
    EXPECT_EQ (session.loopEnd.load(), 40000);

    // A Ctrl-click without dragging clears it.
    const float y = centreOf (TransportStrip::timeline).y;
    strip.mouseDown (mouseAt (strip, { xOf (30000), y }, kCommand));
    strip.mouseUp (mouseAt (strip, { xOf (30000), y }, kCommand));
    EXPECT_FALSE (strip.isLoopOn());
    EXPECT_EQ (session.loopEnd.load(), 0);
}

TEST_F (StripFixture, BackAndLoopFollowTheLaidRegion)
{
    song (10 * 48000);
    layLoop (24000, 96000);
    // Laying the loop already left a seek to 24000 pending, the very value BACK should produce.
    // Without this reset the next check would pass even if BACK did nothing.
    session.pendingSeek = -1;

    click (TransportStrip::back);
    EXPECT_EQ (session.pendingSeek.load(), 24000) << "BACK with the loop on goes to its start";

    // Turning the loop off zeroes the session's bounds, so the region that comes back further down
    // has to be remembered by the strip itself.
    click (TransportStrip::loop);
    EXPECT_FALSE (strip.isLoopOn());
    EXPECT_EQ (session.loopEnd.load(), 0);
    click (TransportStrip::back);
    EXPECT_EQ (session.pendingSeek.load(), 0) << "BACK with the loop off goes to the song's start";

    click (TransportStrip::loop); // the remembered region comes back
    EXPECT_TRUE (strip.isLoopOn());
    EXPECT_EQ (session.loopStart.load(), 24000);
    EXPECT_EQ (session.loopEnd.load(), 96000);

    const auto onTimeline = centreOf (TransportStrip::timeline);
    // Unlike the LOOP key, a double click also forgets the region, which is why pressing LOOP
    // afterwards has nothing to turn on.
    strip.mouseDoubleClick (mouseAt (strip, onTimeline, 0, 2));
    EXPECT_FALSE (strip.isLoopOn());
    click (TransportStrip::loop);
    EXPECT_FALSE (strip.isLoopOn()) << "after a double click LOOP waits for a new region";
    EXPECT_EQ (session.loopEnd.load(), 0);

    // A plain click on the timeline seeks, and a new song turns the loop off.
    layLoop (24000, 96000);
    strip.mouseDown (mouseAt (strip, { xOf (48000), onTimeline.y }));
    strip.mouseUp (mouseAt (strip, { xOf (48000), onTimeline.y }));
    EXPECT_EQ (session.pendingSeek.load(), 48000);
    song (5 * 48000);
    EXPECT_FALSE (strip.isLoopOn());
    EXPECT_EQ (session.loopStart.load(), 0);
    EXPECT_EQ (session.loopEnd.load(), 0);
}

TEST_F (StripFixture, WithoutASongOnlyOpenActs)
{
    int opened = 0, exported = 0;
    strip.onOpen = [&] { ++opened; };
    strip.onExport = [&] { ++exported; };

    // The timeline gets a Ctrl-click, the gesture that lays or clears a loop. OPEN is part of the
    // same round, so the count of 1 shows that it acts while the others stay dead.
    for (int item : { TransportStrip::back, TransportStrip::play, TransportStrip::loop, TransportStrip::timeline,
                      TransportStrip::exportMix, TransportStrip::open })
        click (item, item == TransportStrip::timeline ? kCommand : 0);
    EXPECT_EQ (opened, 1);
    EXPECT_EQ (exported, 0);
    EXPECT_FALSE (session.playing.load());
    // -1 means that no seek is waiting; 0 would be a real seek to the song's start.
    EXPECT_EQ (session.pendingSeek.load(), -1);
    EXPECT_FALSE (strip.isTimerRunning());

    song (48000);
    click (TransportStrip::exportMix);
    EXPECT_EQ (exported, 1);

    // A press that ends on another item does nothing.
    strip.mouseDown (mouseAt (strip, centreOf (TransportStrip::exportMix)));
    strip.mouseUp (mouseAt (strip, centreOf (TransportStrip::open)));
    EXPECT_EQ (opened, 1);
    EXPECT_EQ (exported, 1);
}

TEST_F (StripFixture, ThePlayheadTimerRunsExactlyWhilePlaying)
{
    song (48000);
    click (TransportStrip::play);
    EXPECT_TRUE (session.playing.load());
    EXPECT_TRUE (strip.isTimerRunning());
    EXPECT_EQ (strip.getTimerInterval(), TransportStrip::kTickMs);

    strip.togglePlay();
    EXPECT_FALSE (session.playing.load());
    EXPECT_FALSE (strip.isTimerRunning());

    // A load while the session plays keeps the playhead moving.
    session.playing = true;
    // The flag was set on the session directly, past togglePlay, so the timer is still stopped
    // here and setSession has to start it.
    song (96000);
    EXPECT_TRUE (strip.isTimerRunning());

    // The timer repaints the read-out and the bar only.
    const auto area = strip.playheadArea();
    // The timeline is cut to a single row at y 28, mid-strip, so this demands its full width but
    // not its full height.
    EXPECT_TRUE (area.contains (strip.itemArea (TransportStrip::timeline).toNearestInt().withHeight (1).withY (28)));
    EXPECT_FALSE (area.intersects (strip.itemArea (TransportStrip::open).toNearestInt()));
    EXPECT_FALSE (area.intersects (strip.itemArea (TransportStrip::exportMix).toNearestInt()));
}

TEST_F (StripFixture, KeyLightsFollowTheSong)
{
    // Without a song hovering EXPORT MIX lights nothing; with one it does.
    const auto plain = snapshot (strip);
    strip.mouseMove (mouseAt (strip, centreOf (TransportStrip::exportMix)));
    EXPECT_TRUE (samePixels (plain, snapshot (strip)));

    song (48000);
    // Clears the hover left by the move above; otherwise the reference picture would already show
    // the key lit and the brightness comparison would fail.
    strip.mouseExit (mouseAt (strip, {}));
    const auto withSong = snapshot (strip);
    strip.mouseMove (mouseAt (strip, centreOf (TransportStrip::exportMix)));
    const auto lit = snapshot (strip);
    const auto key = strip.itemArea (TransportStrip::exportMix).getCentre().toInt();
    EXPECT_GT (lit.getPixelAt (key.x, key.y).getBrightness(), withSong.getPixelAt (key.x, key.y).getBrightness());
}

TEST_F (StripFixture, TooltipsNameTheItemUnderTheMouse)
{
    // OPEN appears twice because its text depends on whether the demo is available. The entries
    // hold just the opening words, so the rest of a tooltip can change without breaking the test.
    const struct { int item; bool demo; const char* start; } cases[] = {
        { TransportStrip::open, true, "OPEN \xe2\x80\x94 a folder of stems, or drop one on the window. Ctrl-D" },
        { TransportStrip::open, false, "OPEN \xe2\x80\x94 a folder of stems; every stem" },
        { TransportStrip::back, false, "BACK" },
        { TransportStrip::play, false, "PLAY \xe2\x80\x94 play or stop the song; Space" },
        { TransportStrip::loop, false, "LOOP" },
        { TransportStrip::timeline, false, "TIMELINE \xe2\x80\x94 click or drag to move the playhead; Ctrl-drag" },
        { TransportStrip::exportMix, false, "EXPORT MIX" },
    };
    for (const auto& c : cases)
    {
        strip.setDemoAvailable (c.demo);
        strip.mouseMove (mouseAt (strip, centreOf (c.item)));
        // The literals contain UTF-8 bytes, which JUCE's plain char constructor does not accept,
        // hence fromUTF8.
        EXPECT_TRUE (strip.getTooltip().startsWith (juce::String::fromUTF8 (c.start))) << strip.getTooltip();
    }
    strip.mouseExit (mouseAt (strip, {}));
    EXPECT_EQ (strip.getTooltip(), "");
}

namespace
{
/** The strip painted as a window paints it: into `window` through a context at `scale` device
    pixels per unit, clipped to `area` (component coordinates). */
void paintInto (juce::Image& window, TransportStrip& strip, float scale, const juce::RectangleList<int>& area)
{
    juce::Graphics g (window);
    g.addTransform (juce::AffineTransform::scale (scale));
    // Clipping after the transform makes the area count in component units; at scale 2 each unit
    // then covers 2 by 2 window pixels. In the other order the clip would be taken in device
    // pixels.
    g.reduceClipRegion (area);
    strip.paintEntireComponent (g, false);
}

/** The whole strip painted from nothing: the kept picture is dropped by a resize first. */
juce::Image paintedWhole (TransportStrip& strip, float scale)
{
    const auto size = strip.getBounds();
    // setSize with unchanged bounds does nothing in JUCE, so the height goes up by one and back to
    // force a real resize.
    strip.setSize (size.getWidth(), size.getHeight() + 1);
    strip.setSize (size.getWidth(), size.getHeight());
    juce::Image window (juce::Image::ARGB, juce::roundToInt ((float) size.getWidth() * scale),
                        juce::roundToInt ((float) size.getHeight() * scale), true);
    paintInto (window, strip, scale, juce::RectangleList<int> (strip.getLocalBounds()));
    return window;
}

int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return count;
}
} // namespace

// The strip keeps its picture between paints and a tick repaints only the band the playhead
// crossed and the read-out: after every tick the window must hold exactly what a paint of the
// whole strip from nothing gives, at every size, density and look.
TEST_F (StripFixture, TicksLeaveTheWindowAsAWholePaintWould)
{
    // A tick is about 1584 frames. At width 1440 one pixel of the bar covers about 12780 frames of
    // this song, so a tick moves the playhead by roughly an eighth of a pixel.
    const int64_t length = int64_t (kRate * 180), tick = int64_t (kRate * 0.033);
    // Covers standing still at the start, single ticks, long jumps both ways, and the last frame,
    // where the playhead meets the bar's right end.
    const int64_t steps[] = { 0, tick, 2 * tick, int64_t (kRate * 61.25), int64_t (kRate * 61.25) + tick,
                              int64_t (kRate * 20), length - 1, length - 1 - tick, 0 };
    enum Look { plain, loopOn, hoverExport, pressedPlay };
    const struct { int width; float scale; Look look; } cases[] = {
        { 1440, 1.0f, plain }, { 2560, 1.0f, plain },       { 1152, 1.0f, plain },
        { 1440, 2.0f, plain }, { 2560, 1.0f, loopOn },      { 1440, 2.0f, loopOn },
        { 1440, 1.0f, hoverExport }, { 2560, 1.0f, pressedPlay }, { 1311, 1.0f, pressedPlay },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.width << " px at " << c.scale << ", look " << c.look);
        session.playing = false;
        session.position = 0;
        // Integer division cuts the height down, so 2560 gives 99 and 1311 gives 50; such widths
        // put item edges between pixels.
        strip.setSize (c.width, c.width * 56 / 1440);
        song (length);
        strip.mouseExit (mouseAt (strip, {}));
        if (c.look == loopOn)
        {
            layLoop (int64_t (kRate * 30), int64_t (kRate * 90));
            ASSERT_TRUE (strip.isLoopOn());
            // The strip shows a pending seek in place of the session's position, so leaving it
            // would hold the playhead at 30 s through all the steps.
            session.pendingSeek = -1; // as the audio thread takes the seek to the loop's start
        }
        if (c.look == hoverExport)
            strip.mouseMove (mouseAt (strip, centreOf (TransportStrip::exportMix)));
        strip.togglePlay();
        ASSERT_TRUE (strip.isTimerRunning());
        if (c.look == pressedPlay)
            strip.mouseDown (mouseAt (strip, centreOf (TransportStrip::play)));

        // This picture is painted whole just once per case; afterwards it receives only the
        // clipped repaints, so a stale pixel left by one tick stays visible to the comparison.
        auto window = paintedWhole (strip, c.scale);
        for (const auto position : steps)
        {
            session.position = position;
            // Must be asked before the tick is handled and painted, because afterwards the same
            // position yields an empty area, as checked after the loop.
            const auto area = strip.tickArea (position);
            for (const auto& r : area)
                EXPECT_TRUE (strip.playheadArea().contains (r)) << r.toString();
            strip.timerCallback();
            paintInto (window, strip, c.scale, area);
            // Stops at the first mismatch, since the window is carried on and later steps would
            // repeat the same difference.
            ASSERT_EQ (differingPixels (window, paintedWhole (strip, c.scale)), 0) << "at " << position;
        }
        // The playhead standing still repaints nothing.
        EXPECT_TRUE (strip.tickArea (session.position).isEmpty());
        // The release lands at 0, 0, outside PLAY, so it lifts the key without toggling playback;
        // the stop is left to togglePlay below.
        if (c.look == pressedPlay)
            strip.mouseUp (mouseAt (strip, {}));
        if (session.playing.load())
            strip.togglePlay();
    }
}

// A click on the timeline is seen in the strip's next paint, before the audio thread takes the
// seek (here nothing renders, so the seek stays pending): the same pixels as a strip whose song
// already stands there, stopped or playing.
TEST_F (StripFixture, AClickOnTheTimelineShowsItsPlaceInTheNextPaint)
{
    constexpr int64_t kSong = 60 * (int64_t) kRate;
    song (kSong);
    const float y = centreOf (TransportStrip::timeline).y;
    for (const bool playing : { false, true })
    {
        if (playing)
            strip.togglePlay();
        ASSERT_EQ (session.playing.load(), playing);
        // The targets jump forward to 12 s and 41 s and then back to 3.1 s (144000 + 4800 frames),
        // so the old playhead must vanish on either side of the new one.
        for (const int64_t target : { 12 * (int64_t) kRate, 41 * (int64_t) kRate, 3 * (int64_t) kRate + 4800 })
        {
            SCOPED_TRACE (juce::String (playing ? "playing, " : "stopped, ") + strip.timeText (target));
            strip.mouseDown (mouseAt (strip, { xOf (target), y }));
            strip.mouseUp (mouseAt (strip, { xOf (target), y }));
            ASSERT_EQ (session.pendingSeek.load(), target);

            StemSession there { nullptr, DemoCatalogue {} };
            there.sampleRate = kRate;
            there.length = kSong;
            // The reference gets its place through position with no seek pending, while the
            // clicked strip has only the pending seek, so equal pixels show that both are drawn
            // alike.
            there.position = target;
            TransportStrip expected { there };
            // The same size is needed for samePixels, and the same title and play state so that
            // only the playhead's place could differ.
            expected.setSize (strip.getWidth(), strip.getHeight());
            expected.setSession ("Song", 2);
            if (playing)
                expected.togglePlay();
            EXPECT_TRUE (samePixels (snapshot (strip), snapshot (expected))) << "the click's place was not shown";
            there.playing = false;
        }
    }
    // The second pass left the song playing, so this stops it and the strip's timer before the
    // fixture goes.
    strip.togglePlay();
}
