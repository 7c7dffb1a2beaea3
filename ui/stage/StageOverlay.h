#pragma once
// The vector overlay drawn over the stage picture: reflection links, selection rings, masking
// lines and captions, and the texts the view shows around the picture. The overlay is rebuilt
// from the view's entries on every paint and kept nowhere; everything here is a function of the
// records it is given, so it draws the same headless as in a window.

#include "dsp/RoomModels.h"
#include "ui/stage/Frame.h"
#include "ui/stage/StageStyle.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace lumerand::ui
{
/** One source as the overlay draws it. Points are world metres in the pictures' room. */
struct OverlaySource
{
    juce::String name;
    /** The track's number after its name (" #3") while another track shows the same name; kept
        whole when the name is cut to its caption's width. */
    juce::String tag;
    /** The top of the source's body. */
    dsp::V3 anchor;
    /** The boosted colour, ARGB. */
    std::uint32_t colour = 0xFFFFFFFFu;
    float light = 0.0f;
    /** Stereo width 0..1, 0 for a mono source. */
    float width = 0.0f;
    bool selected = false;
    /** Under the pointer and not selected. */
    bool hovered = false;
    /** Reflection points with their levels in dB, in the engine's order. */
    std::vector<std::pair<dsp::V3, float>> reflections;
    double distance = 0.0;
    double drr = 0.0;
    /** The source's body on the picture, view units; empty when unknown. */
    juce::Rectangle<float> body;
};

/** One masking pair: the two sources' positions and the pair's score. */
struct OverlayLink
{
    dsp::V3 from;
    dsp::V3 to;
    float strength = 0.0f;
};

/** Where one selected source's caption stands, view units. */
struct OverlayCaption
{
    /** The source's index in `StageOverlay::sources`. */
    size_t source = 0;
    /** The lines' area, the plate's margin left out. */
    juce::Rectangle<float> box;
    /** The caption stands left of its source, its lines right-aligned toward it. */
    bool leftSide = false;
    /** The figures line is shown; a caption crowded by its neighbours keeps only its name. */
    bool figures = true;
    /** The picture or a stroke under it is too bright for its ink: a dark plate goes under the
        lines. */
    bool plate = false;
    /** How far it was moved up (negative) or down from its place beside the source, view units;
        a moved caption is tied to its source by a leader. */
    float shift = 0.0f;
};

/** Everything one overlay pass draws. */
struct StageOverlay
{
    /** The picture's camera; a point it cannot project is hidden. */
    const raster::Frame* frame = nullptr;
    float displayScale = 1.0f;
    /** Design unit: the view's width / 1440. */
    float unit = 1.0f;
    StageStyle style;
    /** Heights in the pictures' room: the stage's floor, and the bands near the floor and the
        ceiling where wall reflections are not drawn. */
    double surfaceZ = 0.0;
    double floorLimit = 0.05;
    double ceilingLimit = 1.0e9;
    dsp::V3 listener;
    bool showAllReflections = false;
    std::vector<OverlaySource> sources;
    std::vector<OverlayLink> links;
    /** The view's area; captions stay inside it. Empty: captions are not kept in. */
    juce::Rectangle<float> area;
    /** Parts of the view that other panels cover (the rail, the drawer): no caption runs under. */
    std::vector<juce::Rectangle<float>> keepOut;
    /** The picture under the overlay, at `displayScale` device pixels per unit; captions are
        placed and plated by its brightness. Invalid: the picture is taken as dark. */
    juce::Image picture;
    /** The captions' inks, ARGB. */
    std::uint32_t nameInk = 0xF2EDE9F6u;
    std::uint32_t figuresInk = 0x9EEDE9F6u;

    /** View units of a world point; nothing when it is hidden. */
    std::optional<juce::Point<float>> toView (const dsp::V3& world) const;
    /** Links and rings, then masking lines, then captions. */
    void draw (juce::Graphics& g) const;
    /** The captions of the selected sources, laid out so that each reads: beside its source on
        the side that stays inside `area` and off `keepOut`, moved up or down (with a leader back
        to its source), or without its figures, where it would print over an earlier one, and on
        a plate where the picture under it is too bright for its ink or a link, ring, masking line
        or leader runs under it. A caption with no such place near its source is left out: none is
        ever drawn over a panel or over another. */
    std::vector<OverlayCaption> captions() const;
    /** Where a moved caption's leader runs: from the middle of the caption's edge that faces its
        source to the nearest point of the source's ring (the point beside it when it draws no
        ring); nothing for a caption in its place or whose source is hidden. */
    std::optional<juce::Line<float>> leader (const OverlayCaption& c) const;
    /** Draws captions as laid out (leaders, plates, then names and figures). */
    void drawCaptions (juce::Graphics& g, const std::vector<OverlayCaption>& laidOut) const;
    /** A caption's name line: the name in capitals, cut with an ellipsis to the caption's width
        where it must, then its tag whole. */
    juce::String captionName (const OverlaySource& s) const;

private:
    /** One reflection link: source, reflection point, listener, at its opacity. */
    struct LinkStroke
    {
        juce::Point<float> from, at, to;
        float alpha = 0.0f;
    };
    /** Whether the overlay draws the source's links and ring. */
    bool drawsLinks (const OverlaySource& s) const noexcept;
    /** The links drawn for a source, its hidden points left out. */
    std::vector<LinkStroke> reflectionLinks (const OverlaySource& s) const;
    /** The visible points of a source's ring on the floor, in order round it. */
    std::vector<juce::Point<float>> ringPoints (const OverlaySource& s) const;
    /** Whether a stroke drawn before the captions (a link, ring or masking line) or one of the
        leaders of `placed` crosses the box. */
    bool crossedByStrokes (juce::Rectangle<float> box, const std::vector<OverlayCaption>& placed) const;
    void drawReflections (juce::Graphics& g, const OverlaySource& s) const;
    void drawRing (juce::Graphics& g, const OverlaySource& s) const;
    void drawMasking (juce::Graphics& g, const OverlayLink& link) const;
    void drawCaption (juce::Graphics& g, const OverlayCaption& c) const;
    /** The caption of source `index` with its lines at `at`, beside its source on the one side or
        the other, with or without its figures line; nothing when its point is hidden. */
    std::optional<OverlayCaption> captionAt (size_t index, bool leftSide, bool figures, float shift) const;
    /** Whether the caption's box stays inside the view, off the panels and off the captions placed. */
    bool fits (juce::Rectangle<float> box, const std::vector<OverlayCaption>& placed) const;
    /** Whether the caption's lowest ink reads at 3:1 or better on the brightest picture under it. */
    bool reads (const OverlayCaption& c) const;
};

namespace overlay
{
/** Background of the view when it has no picture. */
inline constexpr std::uint32_t kBackground = 0xFF050507u;
/** The time an outgoing picture takes to fade, seconds. */
inline constexpr double kFadeSeconds = 0.25;

/** An opacity fraction as an alpha byte: 0 at or below 0, 255 at or above 1, rounded between. */
std::uint8_t alphaOf (float fraction) noexcept;
/** Opacity of a reflection link of a source of this light, for a reflection level in dB. */
float linkAlpha (float light, float levelDb, float gain, float strength) noexcept;
/** Opacity of a masking line for a pair's score. */
float maskingAlpha (float score) noexcept;
/** Opacity of the outgoing picture this long after a swap (smooth step down over 0.25 s). */
float fadeOpacity (double sinceSwap) noexcept;
/** WCAG contrast ratio of two colours, ink composited over an opaque ground (sRGB). */
float contrastRatio (juce::Colour ink, juce::Colour ground) noexcept;
/** The caption's second line: distance and direct-to-room ratio, one decimal each. */
juce::String figures (double distance, double drr);
/** The name a source is shown by: its own, or "Track" for a track whose host gave it none (an
    LV2 host never does), the same on the stage, its tooltip and the source rail. */
juce::String sourceName (const juce::String& name);
/** The view's tooltip: over a source (its name given), or anywhere else (nullptr). */
juce::String tooltip (const juce::String* hoveredName);
/** The dark fill with the two-line message of a room whose pictures are missing. */
void drawNotInstalled (juce::Graphics& g, juce::Rectangle<int> view);
} // namespace overlay
} // namespace lumerand::ui
