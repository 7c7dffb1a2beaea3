#pragma once
// The source rail: the side panel of the stage window that edits one track, the bound source.
// It never touches a processor: every change travels as commands and undo steps through the
// window's stage model, and everything it shows comes from the model's copy of the track and
// from the acoustic cues the stage view probed for it. Message thread only.

#include "dsp/Cues.h"
#include "stage/StageModel.h"
#include "ui/art/ArtSets.h"
#include "ui/art/ImageOps.h"
#include "ui/editor/DeckKey.h"
#include "ui/editor/RailKnob.h"
#include "ui/look/ValueBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lumerand::ui
{
class SourceRail : public juce::Component, public juce::TooltipClient
{
public:
    /** The cues the stage view last probed for a source, or null when it has no valid ones. */
    using CueLookup = std::function<const dsp::Cues* (const peers::Uuid&)>;

    /** One row of the controls table. */
    struct Spec
    {
        const char* id;       ///< parameter id
        const char* caption;
        const char* tooltip;
    };
    static const std::array<Spec, 6> kSpecs;

    /** A knob with its click-to-type value box. */
    struct Control
    {
        Control (const char* id, const char* label);
        ~Control();

        const char* id;
        const char* label;
        RailKnob knob;
        controls::ValueBox box;
    };

    /** Keys by their drawing index (the CLOSE key has no light of its own). */
    enum KeyIndex { levelLockIndex = 0, soloIndex = 1, roomOnlyIndex = 2 };

    /** The deck art is drawn in a frame of these design units. */
    static constexpr float kDesignWidth = 392.0f, kDesignHeight = 696.0f;
    /** Where the track's name is lettered, design units. */
    inline static const juce::Rectangle<float> kNameArea { 90.0f, 48.0f, 206.0f, 21.0f };
    /** Inks of the rail's texts. */
    static constexpr juce::uint32 kValueInk = 0xFFF4F4F6u, kKeyInk = 0xFF888A92u, kUnitInk = 0xFF9698A0u,
                                  kLitInk = 0xFFE6E6EAu, kOffInk = 0xFF6C6E76u;
    /** How long a clicked monitor key keeps its state while the tracks' published states catch up. */
    static constexpr juce::uint32 kMonitorHoldMs = 600;

    SourceRail (stage::StageModel& model, CueLookup cuesOf);
    /** Closes the model's open knob edit first. */
    ~SourceRail() override;

    /** Binds another source (all-zero: none): closes an open knob edit, takes back the monitor
        modes that the lit SOLO or ROOM ONLY key stands for, then shows the new source's values.
        Nothing happens when the source is the bound one. */
    void bind (const peers::Uuid& source);
    /** Pulls the bound source's values, texts, key states and read-outs from the model and the
        cues; repaints when anything shown changed. Cheap when nothing did. */
    void refresh();
    /** The text of a value of control `index`. */
    juce::String valueText (int index, float value) const;
    /** Applies a typed entry to control `index`; false refuses it. */
    bool parseEntry (int index, const juce::String& text);

    // ---- component --------------------------------------------------------------------------
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    /** Over the track's name: the whole name (`fullNameOf`, else as shown); elsewhere nothing,
        the knobs, boxes and keys carry their own. */
    juce::String getTooltip() override { return tooltipAt (getMouseXYRelative()); }
    /** The tooltip at a point of the rail. */
    juce::String tooltipAt (juce::Point<int> p) const;
    /** The name line as the rail letters it at its width: the name, cut with an ellipsis where
        it must, then its number while another track shows the same name. */
    juce::String nameLine() const;

    // ---- drawing ----------------------------------------------------------------------------
    /** Chooses the art for a display scale and rebuilds the canvas and its caches. */
    void rebuildArt (float scale);
    /** Before the first paint, has the knob frames it will draw decoded on a background thread
        (at the display scale of the rail's window; none without a window). */
    void warmKnobs();
    /** Redraws knob `index` into the canvas when its look changed. */
    void drawKnob (int index);
    /** Redraws key `index` (see KeyIndex) into the canvas when its state changed. */
    void drawKey (int index);
    /** `arc` (arcSize pixels square) lit from the start of its sweep to value `p` (0..1), in
        a scratch picture that the next call overwrites. */
    const juce::Image& litArc (const juce::Image& arc, float p);
    /** The deck's arc picture of knob `index`, or null when it cannot be lit. */
    const juce::Image* arcPicture (int index) const;
    /** The tint of the jewel, the lenses and the key lights for the cached colour. */
    juce::Colour lightTint() const;

    /** The bound source in the model, or null. */
    stage::Source* boundSource() const;

    // ---- fields, in this order ---------------------------------------------------------------
    std::function<void()> onClose;
    /** The whole name a track was given, where more is known of it than the stage's record
        holds (the window's own track); empty otherwise. */
    std::function<juce::String (const peers::Uuid&)> fullNameOf;
    stage::StageModel& model;
    CueLookup cuesOf;
    peers::Uuid uuid {};
    std::array<std::unique_ptr<Control>, 6> controls;
    DeckKey levelLockKey { "LEVEL LOCK" }, soloKey { "SOLO" }, roomOnlyKey { "ROOM ONLY" }, closeKey { "Close" };
    juce::String nameText, roleText, groupText;
    /** The track's number after its name while another track shows the same name, else empty. */
    juce::String nameTag;
    uint32_t colour = 0;
    std::array<float, 4> readouts { -1.0f, -1.0f, -1.0f, -1.0f };
    float levelLockValue = -1.0f;
    bool stereo = true;
    /** Until this millisecond counter the monitor keys keep their clicked state, unless the
        published states already agree; 0 = no hold. */
    juce::uint32 monitorHoldUntil = 0;
    /** This rail muted the other tracks with SOLO and has not let them go yet. */
    bool soloSent = false;

    // art state
    juce::Image base, canvas;
    const art::DeckSet* deckSet = nullptr;
    const art::KnobSet* knobSet = nullptr;
    float pixelsPerUnit = 0.0f;
    float artScale = 0.0f;
    juce::Point<int> canvasSize;
    std::array<float, 6> knobDrawn {};
    std::array<int, 3> keyDrawn {};
    uint32_t tintDrawn = 0;
    std::vector<float> arcAngles;
    /** The runs of pixels in a row of the arc pictures that lie on the ring, each split where
        its angle turns, so that along a run the angle only rises or only falls. */
    struct ArcRun
    {
        int row, begin, end;
        bool rising; ///< the angle does not fall from `begin` to `end`
    };
    std::vector<ArcRun> arcRuns;
    juce::Image arcScratch;
    int arcSize = 0;

    /** What a knob's redraw keeps that the tint does not change, so a new colour only adds the
        light again. */
    struct KnobLayers
    {
        juce::Image body;          ///< the knob's region of the canvas with the frame drawn, before any light
        int bodyFrame = -1;        ///< the frame `body` shows
        juce::Image arc;           ///< the lit arc drawn into the region's pixels (drawnLight)
        float arcValue = -1.0f;    ///< the value `arc` is lit to
    };
    std::array<KnobLayers, 6> knobLayers;
    std::array<juce::Image, 3> keyLights; ///< each key's light drawn into its region; null until needed
    juce::Image jewelGlass;                ///< the jewel drawn at the canvas's pixel size; null until needed
    /** The canvas split for drawing at a whole display scale, and the canvas areas redrawn since
        it was last brought up to date. */
    art::SplitPicture canvasParts;
    std::vector<juce::Rectangle<int>> canvasStale;

private:
    void buildControl (int index);
    void buildKeys();
    void beginKnobEdit (const Control&);
    void knobMoved (const Control&);
    void clickSolo();
    void clickRoomOnly();
    void clickLevelLock();
    void sendMonitor (const peers::Uuid& target, uint32_t mode);
    /** Takes back the monitor modes the lit keys stand for; true when it sent anything. */
    bool releaseMonitors();
    bool refreshTexts (const stage::Source&);
    /** The area of the knobs that changed (empty: none). */
    juce::Rectangle<int> refreshKnobs (const stage::Source&);
    bool refreshKeys (const stage::Source&);
    bool refreshReadouts();
    juce::Rectangle<int> knobArea (int index) const;

    void tintJewel();
    void drawTexts (juce::Graphics&);
    void restoreRegion (juce::Rectangle<int> region);
    void markStale (juce::Rectangle<int> region);
    /** Restores knob `index`'s region and draws its body frame, from the kept layer when it
        shows that frame; false when there is no frame to draw. */
    bool drawBody (int index, juce::Rectangle<int> region, int frame, int size, juce::Point<int> topLeft);
    /** What a knob's picture depends on; `key` changes when any of it does. */
    struct KnobLook
    {
        bool enabled = false, pressed = false, hover = false;
        float p = 0.0f, key = 0.0f;
        bool changedFrom (float drawn) const;
    };
    KnobLook lookOf (int index) const;
    juce::Rectangle<int> knobRegion (int index) const;
    /** Draws knob `index`'s arc lit to `p` into its layer; touches nothing else. */
    void makeArc (int index, float p);
    void lightArc (int index, juce::Rectangle<int> region, float p, float amount, juce::Colour tint);
    void drawCanvas (juce::Graphics&, float scale, bool rebuilt);
    void lightLens (const juce::Image& lens, juce::Rectangle<int> area, float gain, juce::Colour tint);
    juce::Point<float> knobCentre (int index) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SourceRail)
};
} // namespace lumerand::ui
