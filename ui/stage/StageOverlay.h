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

    /** View units of a world point; nothing when it is hidden. */
    std::optional<juce::Point<float>> toView (const dsp::V3& world) const;
    /** Links and rings, then masking lines, then captions. */
    void draw (juce::Graphics& g) const;

private:
    void drawReflections (juce::Graphics& g, const OverlaySource& s) const;
    void drawRing (juce::Graphics& g, const OverlaySource& s) const;
    void drawMasking (juce::Graphics& g, const OverlayLink& link) const;
    void drawCaption (juce::Graphics& g, const OverlaySource& s) const;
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
