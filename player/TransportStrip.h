#pragma once
// The bar along the bottom of the player's window: OPEN, BACK, PLAY, LOOP, the timeline with its
// playhead and loop region, the time read-outs, the song's title and EXPORT MIX. It reaches the
// session only through its transport atomics, so it may run while the audio thread renders.
#include "player/StemSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace lumerand::player
{
class TransportStrip final : public juce::Component, public juce::TooltipClient, public juce::Timer
{
public:
    /** What the mouse is over or pressed, by index; the rectangles follow the same order. */
    enum Item : int
    {
        none = -1,
        open = 0,
        back,
        play,
        loop,
        timeline,
        exportMix,
    };

    /** Width of the design frame every rectangle is given in. */
    static constexpr float kDesignWidth = 1440.0f;
    /** How often the playhead moves while the song plays. */
    static constexpr int kTickMs = 33;

    explicit TransportStrip (StemSession& session);
    ~TransportStrip() override;

    /** After every load: the song's title and how many stems it has. Turns the loop off. */
    void setSession (const juce::String& title, int stemCount);
    /** Play or stop, when there is a song and playBlocked does not hold it. PLAY and the
        player's Space key. */
    void togglePlay();
    /** While a load reads files: their count read and in all (0 of 0 while the folder is scanned)
        and the share of the work done, shown under the title as a line and a bar; a negative
        `filesDone` ends the display. Repaints only what changed. */
    void showLoading (const juce::String& name, int filesDone, int filesTotal, float fraction);
    bool isShowingLoad() const noexcept { return loadShown.filesDone >= 0; }
    /** The line the strip shows under the title while a load runs. */
    juce::String loadingText() const;
    /** The area the load's line and bar take. */
    juce::Rectangle<int> loadingArea() const;
    /** Whether the demo song is installed (the OPEN tooltip mentions it then). */
    void setDemoAvailable (bool available);

    /** A sample count at the session's rate as "m:ss.t". */
    juce::String timeText (int64_t samples) const;
    /** The item whose rectangle holds the point, in index order; none when there is none. */
    int itemAt (juce::Point<float> point) const;
    /** The song position under x on the bar. */
    int64_t positionAt (float x) const;
    /** The x on the bar of a song position. */
    float barX (int64_t position) const;
    /** A laid loop region is active. */
    bool isLoopOn() const noexcept { return loopOn; }
    /** The rectangle of an item (component coordinates); the timeline's is the mouse's 24-unit one. */
    juce::Rectangle<float> itemArea (int item) const;
    /** The area the playhead timer may repaint: the current time and the bar, with some room. */
    juce::Rectangle<int> playheadArea() const;
    /** What a tick that finds the playhead at `position` repaints, all inside playheadArea: the
        band of the bar between the shown playhead and the new one, and the current time when its
        text changes; the whole playheadArea when nothing was shown yet. */
    juce::RectangleList<int> tickArea (int64_t position) const;

    std::function<void()> onOpen;
    std::function<void()> onExport;
    /** Asked before PLAY starts the song: true keeps it stopped (the owner has said why). */
    std::function<bool()> playBlocked;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTooltip() override;
    void timerCallback() override;

private:
    bool hasSong() const noexcept { return session.length > 0; }
    void clearLoop();
    void act (int item);
    void followPlaying();
    /** Everything but the playhead that the composed picture depends on. */
    struct Look
    {
        bool song, playing, loopOn;
        int hover, pressed;
        int64_t loopA, loopB;
        bool operator== (const Look&) const = default;
    };
    Look currentLook() const;
    int64_t shownPositionNow() const;
    float playheadDesignX (int64_t position) const;
    juce::Rectangle<float> playheadBand (float fromX, float toX) const;
    bool makeImages (const juce::Image& footer, float pixelScale);
    void updateComposed (float pixelScale, int64_t position);
    juce::Rectangle<int> pressedKeyReach (float pixelScale) const;
    void composeExactly (float pixelScale, juce::Rectangle<int> area, float playheadX);
    void compose (float pixelScale, juce::Rectangle<int> shown, float playheadX);
    void composeKeys (juce::Graphics& g, float K);
    void composeProgress (float K, juce::Rectangle<int> shown, float playheadX);
    void drawTexts (juce::Graphics& g, int64_t position) const;
    void drawLoadBar (juce::Graphics& g) const;

    StemSession& session;
    juce::String title;
    int stemCount = 0;
    juce::Rectangle<float> openArea, backArea, playArea, loopArea, timelineArea, exportArea, barArea, titleArea,
        currentTimeArea, lengthArea;
    int hoverItem = none;
    int pressedItem = none;
    juce::Image footerScaled;
    // The strip's picture without its texts, kept between paints: a paint composes it again
    // only where it no longer matches (everywhere when the look changed, else the band the
    // playhead crossed), so a playhead tick costs the few columns it moved.
    juce::Image composed;
    Look composedLook {};
    bool composedStale = true;
    float composedPlayheadX = 0.0f;
    float cacheScale = 0.0f;
    int cachePixelWidth = 0, cachePixelHeight = 0;
    bool loopOn = false;
    bool loopDragging = false;
    bool demoAvailable = false;
    int64_t loopA = 0, loopB = 0;
    // The position the playhead timer last showed; -1 until a tick shows one. While the timer
    // runs, paints draw this one, so a paint that comes late draws what its tick invalidated.
    int64_t shownPosition = -1;
    /** The load shown under the title (filesDone < 0: none); the bar's length in whole steps. */
    struct LoadShown
    {
        juce::String name;
        int filesDone = -1, filesTotal = 0, steps = 0;
        bool operator== (const LoadShown&) const = default;
    };
    LoadShown loadShown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportStrip)
};
} // namespace lumerand::player
