/*
 * Shows a song's transport state as a picture and turns mouse input into seeks, loop bounds and
 * play toggles on the shared session. Rectangles are given in design units; resized scales them by
 * k to component coordinates, and painting scales by K to physical pixels. Input goes through
 * itemAt to act or positionAt, which write the session's atomics. While the song plays, timer
 * ticks read the position back and invalidate just the area that changed. A paint calls makeImages
 * first, then updateComposed to bring the cached picture up to date, and draws the texts and the
 * load bar over it.
 */
#include "player/TransportStrip.h"

#include "ui/art/ArtSets.h"
#include "ui/art/ImageOps.h"
#include "ui/art/Lettering.h"
#include "ui/look/Palettes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumerand::player
{
namespace
{
// Position and size in design units. Scaling by k gives component coordinates and by K physical
// pixels: at a width of 720, k is 0.5 and kOpen becomes 8, 6.5, 37, 15.
struct DesignRect
{
    float x, y, w, h;
    juce::Rectangle<float> scaled (float k) const { return { x * k, y * k, w * k, h * k }; }
};

// The strip's rectangles in the 1440-unit design frame, in the order of the members they set.
constexpr DesignRect kOpen { 16, 13, 74, 30 }, kBack { 339, 15, 26, 26 }, kPlay { 374, 10, 36, 36 },
    kLoop { 420, 13, 62, 30 }, kTimeline { 566, 16, 676, 24 }, kExport { 1328, 13, 96, 30 },
    kBar { 566, 25, 676, 6 }, kTitle { 116, 15, 202, 26 }, kCurrentTime { 494, 16, 58, 24 },
    kLength { 1256, 16, 58, 24 };

// Where the lit key pictures go; each is a few units larger than the key it lights.
constexpr DesignRect kOpenLight { 13, 10, 80, 36 }, kLoopLight { 417, 10, 68, 36 },
    kExportLight { 1325, 10, 102, 36 }, kPlayLight { 371, 7, 42, 42 };

// The loop region's band across the bar, and the playhead cap, relative to its x.
constexpr float kRegionTop = 21, kRegionHeight = 14, kRegionCorner = 3;
// The x of -7 with a width of 14 centres the cap on the playhead: at 566 it covers 559 to 573. Its
// y is a plain design y.
constexpr DesignRect kCap { -7, 18, 14, 20 };
// The progress light: the "ftime" picture starts at this design x, and its lit rows span this.
constexpr float kTimeLeft = 564, kTimeRight = 1244, kTimeTop = 22, kTimeBottom = 34;
// How far past the cap a moved playhead changes pixels: the progress light's two-unit ramp and
// the reach of the resampling, with room to spare.
constexpr float kBandRoom = 3;
// Physical pixels that composeExactly adds on each side, unlike the design units above.
constexpr int kExactRim = 2;

// The load's bar, under the title: its track and the steps it fills in (a repaint each).
constexpr DesignRect kLoadBar { 116, 43, 202, 2 };
// showLoading rounds the fraction down to these steps, so 0.500 and 0.503 both give 100 and the
// second call repaints nothing.
constexpr int kLoadSteps = 200;

constexpr float kHoverOpacity = 0.2f;
constexpr float kPressedBrightness = 0.85f;
// Design units. It has to stay above the 10 units that playheadBand reaches past the playhead (7
// of cap and 3 of room), because tickArea clips the band to playheadArea and would cut the cap at
// the bar's right end.
constexpr float kRepaintMargin = 12;
constexpr double kShortestLoopSeconds = 0.25;

const juce::Colour kInk { 0xFFECE9F8u }, kMuted { 0xFF8C88A0u }, kDark { 0xFF6E6A80u };

// Indexed by Item, so the order must match the enum. The escapes are UTF-8 bytes, which is why
// getTooltip reads them with fromUTF8.
const char* const kTooltips[] = {
    "", // OPEN depends on the demo (see getTooltip)
    "BACK \xe2\x80\x94 to the start of the song, or of the loop.",
    "PLAY \xe2\x80\x94 play or stop the song; Space does the same.",
    "LOOP \xe2\x80\x94 play the region you laid on the timeline over and over; without one the whole song loops.",
    "TIMELINE \xe2\x80\x94 click or drag to move the playhead; Ctrl-drag lays a loop region, double-click clears it.",
    "EXPORT MIX \xe2\x80\x94 the whole song as a 24-bit WAV, exactly what you hear.",
};
const char* const kOpenWithDemo =
    "OPEN \xe2\x80\x94 a folder of stems, or drop one on the window. Ctrl-D opens the demo song.";
const char* const kOpenWithoutDemo =
    "OPEN \xe2\x80\x94 a folder of stems; every stem takes its place on one stage. Or drop the folder on the window.";

/** Draws a picture stretched from its full size onto a rectangle. */
void drawStretched (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, float opacity)
{
    // An invalid image has no width or height, and the scale below would divide by zero.
    if (! image.isValid() || area.isEmpty())
        return;
    g.setOpacity (opacity);
    // The scale comes first, so the translation is in the target's units and not in the picture's
    // pixels.
    g.drawImageTransformed (image, juce::AffineTransform::scale (area.getWidth() / (float) image.getWidth(),
                                                                 area.getHeight() / (float) image.getHeight())
                                       .translated (area.getX(), area.getY()));
    // Restored so that whatever is drawn next with the same context is not faded.
    g.setOpacity (1.0f);
}

/** Copies `area` of `from` to `to` with its top-left at `at`: both ARGB, the area inside both. */
void copyPixels (const juce::Image& from, juce::Rectangle<int> area, juce::Image& to, juce::Point<int> at)
{
    const juce::Image::BitmapData in (from, area.getX(), area.getY(), area.getWidth(), area.getHeight());
    juce::Image::BitmapData out (to, at.x, at.y, area.getWidth(), area.getHeight(), juce::Image::BitmapData::writeOnly);
    // Goes row by row because the two images may have different line strides; only the pixel size
    // has to agree.
    for (int y = 0; y < area.getHeight(); ++y)
        std::memcpy (out.getLinePointer (y), in.getLinePointer (y), (size_t) (area.getWidth() * in.pixelStride));
}

/** The "ftime" picture lit up to the playhead: each column keeps a fraction of its pixel that
    falls from 1 to 0 over the two units around the playhead's design x. */
juce::Image progressMask (const juce::Image& time, float density, float playheadX)
{
    // The casts to PixelARGB below hold only for this format.
    const auto source = time.convertedToFormat (juce::Image::ARGB);
    // Cleared on creation, so the columns the loop never reaches stay transparent.
    juce::Image mask (juce::Image::ARGB, source.getWidth(), source.getHeight(), true);
    const juce::Image::BitmapData in (source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out (mask, juce::Image::BitmapData::writeOnly);
    for (int x = 0; x < source.getWidth(); ++x)
    {
        // Turns a picture column into a design x: at a density of 2, column 10 is 10 / 2 + 564 =
        // 569.
        const float u = (float) x / density + kTimeLeft;
        // With the playhead at 569, the column at 568 keeps everything, 569 keeps half and 570
        // nothing.
        const float a = std::clamp (0.5f + 0.5f * (playheadX - u), 0.0f, 1.0f);
        if (a <= 0.0f)
            break; // every column further right is dark as well
        for (int y = 0; y < source.getHeight(); ++y)
        {
            // PixelARGB is premultiplied, and multiplyAlpha scales the colour channels along with
            // the alpha, so the faded pixel stays valid.
            auto pixel = *reinterpret_cast<const juce::PixelARGB*> (in.getPixelPointer (x, y));
            if (a < 1.0f)
                pixel.multiplyAlpha (a);
            *reinterpret_cast<juce::PixelARGB*> (out.getPixelPointer (x, y)) = pixel;
        }
    }
    return mask;
}
} // namespace

TransportStrip::TransportStrip (StemSession& s) : session (s)
{
    // Holds because paint fills the whole component before anything else, even when the pictures
    // are not there.
    setOpaque (true);
    // Also resets the loop bounds in the session, and starts the timer if the session is already
    // playing.
    setSession ({}, 0);
}

TransportStrip::~TransportStrip()
{
    // Stopped here because the Timer base is destroyed only after this class's members, which
    // timerCallback uses.
    stopTimer();
    footerScaled = {};
    composed = {};
}

void TransportStrip::setSession (const juce::String& newTitle, int newStemCount)
{
    title = newTitle;
    stemCount = newStemCount;
    // clearLoop leaves these two marks alone, so a new song has to reset them itself or LOOP could
    // bring back the old song's region.
    loopA = loopB = 0;
    clearLoop();
    // Makes the next tick repaint the whole of playheadArea instead of a band measured from the
    // previous song's playhead.
    shownPosition = -1;
    followPlaying();
    repaint();
}

void TransportStrip::togglePlay()
{
    if (! hasSong())
        return;
    // Lighting PLAY where nothing can sound would pretend to play: the page says why instead.
    if (! session.playing.load() && playBlocked && playBlocked())
        return;
    // Flips whatever value is there at the moment of the exchange. When the exchange fails, `was`
    // is reloaded with the current value and the loop tries again, so a change from another thread
    // in between is not overwritten blindly.
    bool was = session.playing.load();
    while (! session.playing.compare_exchange_weak (was, ! was))
    {
    }
    followPlaying();
    repaint();
}

void TransportStrip::setDemoAvailable (bool available)
{
    if (available == demoAvailable)
        return;
    demoAvailable = available;
    repaint();
}

void TransportStrip::showLoading (const juce::String& name, int filesDone, int filesTotal, float fraction)
{
    // Starts out as the hidden state (filesDone is -1), so a negative filesDone ignores the other
    // arguments and ends the display.
    LoadShown next;
    if (filesDone >= 0)
        next = { name, filesDone, filesTotal, (int) std::floor (std::clamp (fraction, 0.0f, 1.0f) * (float) kLoadSteps) };
    if (next == loadShown)
        return;
    loadShown = next;
    repaint (loadingArea());
}

juce::String TransportStrip::loadingText() const
{
    if (! isShowingLoad())
        return {};
    // With no total there is nothing to count yet; later the line reads, for example, "READING 1
    // OF 1 FILE" or "READING 3 OF 8 FILES".
    if (loadShown.filesTotal <= 0)
        return "OPENING THE STEMS";
    return "READING " + juce::String (loadShown.filesDone) + " OF " + juce::String (loadShown.filesTotal)
         + (loadShown.filesTotal == 1 ? " FILE" : " FILES");
}

juce::Rectangle<int> TransportStrip::loadingArea() const
{
    const float k = (float) getWidth() / kDesignWidth;
    // In design units the union spans 116 to 318 by 15 to 45, and the margin makes it 114 to 320
    // by 13 to 47. It covers the title's line as well as the status line.
    return titleArea.getUnion (kLoadBar.scaled (k)).expanded (2.0f * k).getSmallestIntegerContainer();
}

void TransportStrip::clearLoop()
{
    // Turns looping off but keeps loopA and loopB, which lets a later press of LOOP bring the same
    // region back.
    loopOn = false;
    session.loopStart.store (0);
    session.loopEnd.store (0);
}

void TransportStrip::followPlaying()
{
    if (session.playing.load())
    {
        if (! isTimerRunning())
            shownPosition = -1; // the song may have moved while stopped: show where it is now
        // On a timer that already runs this only restarts the interval.
        startTimer (kTickMs);
    }
    else
        stopTimer();
}

juce::String TransportStrip::timeText (int64_t samples) const
{
    // A negative count reads as 0, and the lower limit on the rate prevents a division by zero.
    const double seconds = (double) std::max<int64_t> (samples, 0) / std::max (session.sampleRate, 1.0);
    // Rounds to tenths before splitting off the minutes, so the carry works: 59.96 s becomes 600
    // tenths and shows as 1:00.0, not 0:60.0.
    const auto tenths = (int64_t) std::llround (seconds * 10.0);
    const auto minutes = tenths / 600, rest = tenths % 600;
    const juce::String secondsText = juce::String (rest / 10) + "." + juce::String (rest % 10);
    // Below ten seconds a zero is put in front: 65.2 s is 652 tenths, which gives 1 minute, a rest
    // of 52 and "1:05.2".
    return juce::String (minutes) + ":" + (rest < 100 ? "0" : "") + secondsText;
}

juce::Rectangle<float> TransportStrip::itemArea (int item) const
{
    switch (item)
    {
        case open: return openArea;
        case back: return backArea;
        case play: return playArea;
        case loop: return loopArea;
        case timeline: return timelineArea;
        case exportMix: return exportArea;
        default: return {};
    }
}

int TransportStrip::itemAt (juce::Point<float> point) const
{
    for (int item = open; item <= exportMix; ++item)
        if (itemArea (item).contains (point))
            return item;
    return none;
}

int64_t TransportStrip::positionAt (float x) const
{
    if (barArea.getWidth() <= 0.0f)
        return 0;
    // Points left or right of the bar stick to its ends, so a drag may leave the strip.
    const double f = std::clamp ((double (x) - barArea.getX()) / barArea.getWidth(), 0.0, 1.0);
    const auto last = std::max<int64_t> (session.length - 1, 0);
    // The right end is the last sample, not the length: with 48001 samples the middle of the bar
    // is 24000. The clamp also turns an empty session's -1 into 0.
    return std::clamp ((int64_t) (double (session.length - 1) * f), int64_t (0), last);
}

float TransportStrip::barX (int64_t position) const
{
    // The division below needs at least two samples; shorter songs keep the playhead at the left
    // end.
    if (session.length < 2)
        return barArea.getX();
    return barArea.getX() + (float) ((double) position / double (session.length - 1)) * barArea.getWidth();
}

juce::Rectangle<int> TransportStrip::playheadArea() const
{
    auto area = currentTimeArea.isEmpty() ? barArea : barArea.isEmpty() ? currentTimeArea : currentTimeArea.getUnion (barArea);
    const float k = (float) getWidth() / kDesignWidth;
    return area.expanded (kRepaintMargin * k).toNearestInt().getIntersection (getLocalBounds());
}

float TransportStrip::playheadDesignX (int64_t position) const
{
    const float k = (float) getWidth() / kDesignWidth;
    // Goes back from component to design units, since the band, the cap and the progress light are
    // all laid out there. A strip without width yet gets the bar's left end.
    return k > 0.0f ? barX (position) / k : kBar.x;
}

juce::Rectangle<float> TransportStrip::playheadBand (float fromX, float toX) const
{
    // A move from 600 to 601 gives a band from 590 to 611, and 15 to 41 in height. It covers the
    // old cap, which must be erased, and the new one.
    const float left = std::min (fromX, toX) + kCap.x - kBandRoom;
    const float right = std::max (fromX, toX) + kCap.x + kCap.w + kBandRoom;
    const float top = std::min (kCap.y, kTimeTop) - kBandRoom;
    const float bottom = std::max (kCap.y + kCap.h, kTimeBottom) + kBandRoom;
    return juce::Rectangle<float>::leftTopRightBottom (left, top, right, bottom);
}

juce::RectangleList<int> TransportStrip::tickArea (int64_t position) const
{
    const auto whole = playheadArea();
    if (shownPosition < 0)
        return juce::RectangleList<int> (whole);
    juce::RectangleList<int> area;
    const float k = (float) getWidth() / kDesignWidth;
    if (hasSong() && position != shownPosition)
        area.add ((playheadBand (playheadDesignX (shownPosition), playheadDesignX (position)) * k)
                      .getSmallestIntegerContainer()
                      .getIntersection (whole));
    // The text changes once per tenth of a second, so at 33 ms a tick most ticks leave it out. The
    // returned list can be empty.
    if (timeText (position) != timeText (shownPosition))
        area.add (currentTimeArea.expanded (kRepaintMargin * k).toNearestInt().getIntersection (whole));
    return area;
}

void TransportStrip::timerCallback()
{
    // A seek the audio thread has not taken yet is what the strip shows (shownPositionNow).
    if (session.pendingSeek.load() >= 0)
        return;
    const auto position = session.position.load();
    if (position == shownPosition)
        return;
    // Has to run before shownPosition is overwritten, because tickArea compares the old position
    // with the new one.
    const auto area = tickArea (position);
    shownPosition = position;
    for (const auto& r : area)
        if (! r.isEmpty())
            repaint (r);
}

void TransportStrip::resized()
{
    const float k = (float) getWidth() / kDesignWidth;
    openArea = kOpen.scaled (k);
    backArea = kBack.scaled (k);
    playArea = kPlay.scaled (k);
    loopArea = kLoop.scaled (k);
    timelineArea = kTimeline.scaled (k);
    exportArea = kExport.scaled (k);
    barArea = kBar.scaled (k);
    titleArea = kTitle.scaled (k);
    currentTimeArea = kCurrentTime.scaled (k);
    lengthArea = kLength.scaled (k);
    // Dropping the picture makes the next paint compose it whole in the new layout. The scaled
    // footer may stay if its pixel size still fits.
    composed = {};
}

// ---- mouse ------------------------------------------------------------------------------------

void TransportStrip::mouseMove (const juce::MouseEvent& e)
{
    const int item = itemAt (e.position);
    if (item != hoverItem)
    {
        hoverItem = item;
        repaint();
    }
}

void TransportStrip::mouseExit (const juce::MouseEvent&)
{
    if (hoverItem != none)
    {
        hoverItem = none;
        repaint();
    }
}

void TransportStrip::mouseDown (const juce::MouseEvent& e)
{
    pressedItem = itemAt (e.position);
    loopDragging = false;
    if (pressedItem == timeline && hasSong())
    {
        // isCommandDown is the Cmd key on macOS and Ctrl elsewhere.
        loopDragging = e.mods.isCommandDown();
        const auto at = positionAt (e.position.x);
        // Only the strip's own marks move here; the session's loop bounds change at the first
        // drag.
        if (loopDragging)
            loopA = loopB = at;
        else
        {
            session.pendingSeek.store (at);
            // Forgets the old playhead, so once the seek is taken the next tick repaints the whole
            // area and not just a band from the old place.
            shownPosition = -1;
        }
    }
    repaint();
}

void TransportStrip::mouseDrag (const juce::MouseEvent& e)
{
    if (pressedItem != timeline || ! hasSong())
        return;
    const auto at = positionAt (e.position.x);
    if (loopDragging)
    {
        loopB = at;
        // loopA is where the drag began and loopB follows the mouse to either side, so the session
        // is given the two in order while the marks stay as they are until mouseUp.
        const auto lo = std::min (loopA, loopB), hi = std::max (loopA, loopB);
        loopOn = hi > lo;
        session.loopStart.store (lo);
        session.loopEnd.store (hi);
    }
    else
    {
        session.pendingSeek.store (at);
        shownPosition = -1;
    }
    repaint();
}

void TransportStrip::mouseUp (const juce::MouseEvent& e)
{
    // Cleared before act runs, so a paint during a callback already shows the key released.
    const int pressed = std::exchange (pressedItem, (int) none);
    if (loopDragging)
    {
        loopDragging = false;
        // From here on loopA must be the left end: act and compose take a region as present only
        // if loopB is greater than loopA.
        if (loopA > loopB)
            std::swap (loopA, loopB);
        // At 48000 Hz the limit is 12000 samples. A Ctrl-click without a drag has a length of 0
        // and so also ends up here, turning the loop off.
        if (loopB - loopA < (int64_t) (session.sampleRate * kShortestLoopSeconds))
            clearLoop();
        else
            session.pendingSeek.store (std::clamp (loopA, int64_t (0), std::max<int64_t> (session.length, 1) - 1));
    }
    // A press counts only when released over the same item. The timeline passes through too, but
    // act does nothing for it.
    if (pressed != none && itemAt (e.position) == pressed)
        act (pressed);
    repaint();
}

void TransportStrip::act (int item)
{
    // OPEN and PLAY come before the song check: OPEN must work without a song, and togglePlay
    // checks for itself.
    if (item == open)
    {
        if (onOpen)
            onOpen();
        return;
    }
    if (item == play)
    {
        togglePlay();
        return;
    }
    if (! hasSong())
        return;
    if (item == back)
    {
        // hasSong held above, so length - 1 is at least 0 and the clamp has a valid range.
        session.pendingSeek.store (loopOn ? std::clamp (loopA, int64_t (0), session.length - 1) : 0);
        shownPosition = -1;
    }
    else if (item == loop)
    {
        if (loopOn)
            clearLoop();
        else if (loopB > loopA)
        {
            loopOn = true;
            session.loopStart.store (loopA);
            session.loopEnd.store (loopB);
        }
    }
    else if (item == exportMix && onExport)
        onExport();
}

void TransportStrip::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (itemAt (e.position) != timeline)
        return;
    // Wipes the marks as well, so unlike switching LOOP off this leaves no region to bring back.
    loopA = loopB = 0;
    clearLoop();
    repaint();
}

juce::String TransportStrip::getTooltip()
{
    if (hoverItem == open)
        return juce::String::fromUTF8 (demoAvailable ? kOpenWithDemo : kOpenWithoutDemo);
    // Keeps none (-1) and anything past the last item from indexing the table.
    if (hoverItem > open && hoverItem <= exportMix)
        return juce::String::fromUTF8 (kTooltips[hoverItem]);
    return {};
}

// ---- drawing ----------------------------------------------------------------------------------

void TransportStrip::paint (juce::Graphics& g)
{
    g.fillAll (lumerand::theme::groundLow);
    // Physical pixels per component unit, never below 1, so the cached picture is at least as fine
    // as the component's own grid.
    const float s = std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const float K = (float) getWidth() / kDesignWidth * s;
    // Without a footer picture the strip stays plain ground colour, with no texts either.
    const auto& set = ui::art::footerFor (K);
    if (! set.footer.isValid() || ! makeImages (set.footer, s))
        return;
    // Decides only whether there is anything to paint. updateComposed is not limited to this clip,
    // because the state it records describes the whole picture.
    const auto shown = (g.getClipBounds().toFloat() * s).getSmallestIntegerContainer().getIntersection (composed.getBounds());
    if (shown.isEmpty())
        return;
    // Read once and passed on, so the playhead and the time text agree within one paint even if
    // the song moves on.
    const auto position = shownPositionNow();
    updateComposed (s, position);
    // Undoes s, so one pixel of the picture lands on one physical pixel.
    g.drawImageTransformed (composed, juce::AffineTransform::scale (1.0f / s));
    drawTexts (g, position);
    drawLoadBar (g);
}

void TransportStrip::drawLoadBar (juce::Graphics& g) const
{
    if (! isShowingLoad())
        return;
    const float k = (float) getWidth() / kDesignWidth;
    const auto track = kLoadBar.scaled (k);
    g.setColour (kDark.withAlpha (0.6f));
    g.fillRoundedRectangle (track, track.getHeight() / 2.0f);
    if (loadShown.steps <= 0)
        return;
    g.setColour (lumerand::theme::light);
    // 50 steps of 200 fill a quarter of the track, 50.5 of its 202 design units.
    g.fillRoundedRectangle (track.withWidth (track.getWidth() * (float) loadShown.steps / (float) kLoadSteps),
                            track.getHeight() / 2.0f);
}

int64_t TransportStrip::shownPositionNow() const
{
    // A click or drag on the timeline shows where it goes in its own frame, playing or not: the
    // audio thread takes the seek at its next block (never, without a device).
    if (const auto seek = session.pendingSeek.load(); seek >= 0)
        return seek;
    // Before the first tick, or with the timer stopped, no tick's position can be relied on and
    // the session's own is read.
    return isTimerRunning() && shownPosition >= 0 ? shownPosition : session.position.load();
}

TransportStrip::Look TransportStrip::currentLook() const
{
    // Filled by position, so the order must match the members of Look; neighbouring bools would
    // swap without a compile error. State that newly affects compose needs a member there, or the
    // cached picture will not follow it.
    return { hasSong(), session.playing.load(), loopOn, hoverItem, pressedItem, loopA, loopB };
}

bool TransportStrip::makeImages (const juce::Image& footer, float s)
{
    const int w = juce::roundToInt ((float) getWidth() * s), h = juce::roundToInt ((float) getHeight() * s);
    if (w <= 0 || h <= 0)
        return false;
    // The scaled footer depends on the pixel scale and the pixel size, and is rebuilt when either
    // changes, for example when the window moves to another display.
    if (! footerScaled.isValid() || ! juce::approximatelyEqual (cacheScale, s) || w != cachePixelWidth || h != cachePixelHeight)
    {
        footerScaled = ui::art::scaledByArea (footer, w, h);
        composed = {};
        cacheScale = s;
        cachePixelWidth = w;
        cachePixelHeight = h;
    }
    if (! composed.isValid())
    {
        composed = juce::Image (juce::Image::ARGB, w, h, true);
        // A new picture is blank, so it must be composed whole even if the look is the same as
        // before.
        composedStale = true;
    }
    return true;
}

void TransportStrip::updateComposed (float s, int64_t position)
{
    const auto look = currentLook();
    const float x = playheadDesignX (position);
    if (composedStale || ! (look == composedLook))
        compose (s, composed.getBounds(), x);
    else if (look.song && x != composedPlayheadX)
    {
        const float K = (float) getWidth() / kDesignWidth * s;
        const auto band = (playheadBand (composedPlayheadX, x) * K).getSmallestIntegerContainer().getIntersection (composed.getBounds());
        // compose darkens the pressed key only if its area holds the key whole; a band cutting
        // through it would redraw that part undarkened.
        if (band.intersects (pressedKeyReach (s)))
            compose (s, composed.getBounds(), x);
        else
            composeExactly (s, band, x);
    }
    composedStale = false;
    composedLook = look;
    composedPlayheadX = x;
}

juce::Rectangle<int> TransportStrip::pressedKeyReach (float s) const
{
    // The timeline is pressed too but has no key to darken, so both cases give an empty rectangle.
    if (pressedItem == none || pressedItem == timeline)
        return {};
    return (itemArea (pressedItem) * s).getSmallestIntegerContainer().expanded (1);
}

void TransportStrip::composeExactly (float s, juce::Rectangle<int> area, float playheadX)
{
    // The framework's path filler gives the last column inside its clip a 255/256 coverage, so
    // the area is composed with a rim of room and the rim's old pixels are put back.
    const auto outer = area.expanded (kExactRim).getIntersection (composed.getBounds());
    // The clipped image shares its pixels with composed, so without the copy compose would
    // overwrite what has to be put back.
    const auto before = composed.getClippedImage (outer).createCopy();
    compose (s, outer, playheadX);
    juce::RectangleList<int> rim (outer);
    rim.subtract (area);
    // `before` has its own origin: for an area from x 100 to 120 the outer one runs from 98 to
    // 122, and the rim piece at 98 is read from column 0.
    for (const auto& r : rim)
        copyPixels (before, r - outer.getPosition(), composed, r.getPosition());
}

void TransportStrip::compose (float s, juce::Rectangle<int> shown, float playheadX)
{
    if (shown.isEmpty())
        return;
    const float K = (float) getWidth() / kDesignWidth * s;
    // Old pixels must go first, or translucent layers and the light would build up with every pass
    // over the same area.
    composed.clear (shown);
    {
        // This context lives in its own block so that it is finished before the brightness and the
        // light work on the pixels of the same image.
        juce::Graphics cg (composed);
        cg.reduceClipRegion (shown);
        cg.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        cg.drawImageAt (footerScaled, 0, 0);
        composeKeys (cg, K);
        if (hasSong() && loopOn && loopB > loopA)
        {
            // barX gives component coordinates, hence s, while the region's other measures are
            // design units and take K.
            const float x0 = barX (loopA) * s, x1 = barX (loopB) * s;
            cg.setColour (lumerand::theme::lightDim.withAlpha ((juce::uint8) 0x2E));
            cg.fillRoundedRectangle ({ x0, kRegionTop * K, x1 - x0, kRegionHeight * K }, kRegionCorner * K);
        }
    }
    if (pressedItem != none && pressedItem != timeline)
    {
        const float k = (float) getWidth() / kDesignWidth;
        juce::Path key;
        key.addRoundedRectangle (itemArea (pressedItem).reduced (2.0f * k).transformedBy (juce::AffineTransform::scale (s)),
                                 4.0f * K);
        // A band the playhead crossed that meets the key is composed whole (updateComposed).
        if (shown.contains (pressedKeyReach (s).getIntersection (composed.getBounds())))
            ui::art::scaleBrightness (composed, key, kPressedBrightness);
    }
    // Comes last, so the light and the cap lie over the loop band and a pressed key's darkening
    // does not reach them.
    if (hasSong())
        composeProgress (K, shown, playheadX);
}

void TransportStrip::composeKeys (juce::Graphics& g, float K)
{
    const auto& set = ui::art::footerFor (K);
    if (hoverItem == open)
        drawStretched (g, set.fkey_open, kOpenLight.scaled (K), kHoverOpacity);
    // An active loop shows the full light whether hovered or not; the faint one appears only with
    // a song, since act ignores LOOP without one.
    if (loopOn)
        drawStretched (g, set.fkey_loop, kLoopLight.scaled (K), 1.0f);
    else if (hoverItem == loop && hasSong())
        drawStretched (g, set.fkey_loop, kLoopLight.scaled (K), kHoverOpacity);
    if (hoverItem == exportMix && hasSong())
        drawStretched (g, set.fkey_export, kExportLight.scaled (K), kHoverOpacity);
    if (session.playing.load())
        drawStretched (g, set.fplay, kPlayLight.scaled (K), 1.0f);
}

void TransportStrip::composeProgress (float K, juce::Rectangle<int> shown, float playheadX)
{
    const auto& set = ui::art::footerFor (K);
    if (! set.ftime.isValid())
        return;
    const auto mask = progressMask (set.ftime, set.scale, playheadX);
    // Rounded outwards to whole pixels, then cut to the area just cleared; pixels outside it still
    // hold their light from before.
    const auto area = juce::Rectangle<int>::leftTopRightBottom ((int) std::floor (kTimeLeft * K), (int) std::floor (kTimeTop * K),
                                                                (int) std::ceil (kTimeRight * K), (int) std::ceil (kTimeBottom * K))
                          .getIntersection (shown);
    // Dividing by set.scale takes the mask's pixels to design units and K takes those to physical
    // pixels: a scale of 2 drawn at K = 1 halves the picture.
    ui::art::addLight (composed, area, mask,
                       juce::AffineTransform::scale (K / set.scale).translated (kTimeLeft * K, kTimeTop * K),
                       lumerand::theme::light, 1.0f);

    // The cap's picture belongs to the header's set, not the footer's.
    const auto& header = ui::art::headerFor (K);
    juce::Graphics cg (composed);
    cg.reduceClipRegion (shown);
    cg.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    drawStretched (cg, header.hcap, DesignRect { playheadX + kCap.x, kCap.y, kCap.w, kCap.h }.scaled (K), 1.0f);
}

void TransportStrip::drawTexts (juce::Graphics& g, int64_t position) const
{
    namespace art = ui::art;
    const float k = (float) getWidth() / kDesignWidth;
    const bool song = hasSong();
    // The title sits at the bottom of the upper half and the status at the top of the lower: in
    // design units 15 to 28 and 30 to 41, with a gap of 2 between them.
    const auto upper = titleArea.withHeight (titleArea.getHeight() / 2.0f);
    const auto lower = titleArea.withTop (titleArea.getCentreY() + 2.0f * k);
    // A running load takes the line even when a song is present, whose title stays above it.
    const juce::String status = isShowingLoad() ? loadingText()
                                : ! song        ? juce::String ("DROP A FOLDER ON THE WINDOW")
                                : stemCount == 1 ? juce::String ("1 STEM ON THE STAGE")
                                                 : juce::String (stemCount) + " STEMS ON THE STAGE";

    art::drawLitText (g, song ? title : juce::String ("No stems yet"), art::cut ("Archivo-LRName.ttf", 12.5f * k),
                      song ? kInk : kMuted, upper, juce::Justification::bottomLeft, song ? 0.3f : 0.0f);
    art::drawLitText (g, status, art::cut ("Archivo-LRCaption.ttf", 7.8f * k).withExtraKerningFactor (0.08f),
                      isShowingLoad() ? kInk : kMuted, lower, juce::Justification::topLeft, 0.0f);
    const auto value = art::cut ("Archivo-LRValue.ttf", 11.5f * k);
    // Drawn straight to the screen and not into composed, so a new time text does not force the
    // picture to be composed again.
    art::drawLitText (g, timeText (position), value, song ? kInk : kDark, currentTimeArea,
                      juce::Justification::centred, song ? 0.35f : 0.0f);
    art::drawLitText (g, timeText (session.length), value, song ? kMuted : kDark, lengthArea,
                      juce::Justification::centred, 0.0f);
}
} // namespace lumerand::player
