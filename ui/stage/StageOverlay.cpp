#include "ui/stage/StageOverlay.h"

#include "ui/art/Lettering.h"

#include "ui/look/BrandFont.h"

#include <algorithm>
#include <cmath>

namespace lumerand::ui
{
namespace
{
constexpr std::uint32_t kTitleColour = 0xE6EDE9F6u;
constexpr std::uint32_t kLineColour = 0x99EDE9F6u;
constexpr std::uint32_t kNameColour = 0xF2EDE9F6u;
constexpr std::uint32_t kFiguresColour = 0x9EEDE9F6u;
constexpr juce::uint8 kRingAlpha = 0xD9;
/** Points of a selection ring: the first repeated at the end closes it. */
constexpr int kRingSteps = 72;

juce::Colour withAlpha (juce::Colour c, float fraction)
{
    return c.withAlpha (overlay::alphaOf (fraction));
}

void stroke (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width, bool rounded)
{
    g.setColour (colour);
    g.strokePath (path, rounded ? juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
                                : juce::PathStrokeType (width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void dot (juce::Graphics& g, juce::Point<float> centre, float diameter)
{
    g.fillEllipse (centre.x - 0.5f * diameter, centre.y - 0.5f * diameter, diameter, diameter);
}
} // namespace

namespace overlay
{
std::uint8_t alphaOf (float fraction) noexcept
{
    if (! (fraction > 0.0f))
        return 0;
    if (fraction >= 1.0f)
        return 255;
    return (std::uint8_t) std::lround (fraction * 255.0f);
}

float linkAlpha (float light, float levelDb, float gain, float strength) noexcept
{
    const float byLight = std::clamp (light + 0.3f, 0.3f, 1.0f);
    const float byLevel = std::clamp (2.5f * std::pow (10.0f, levelDb / 20.0f), 0.15f, 1.0f);
    return byLight * byLevel * gain * strength;
}

float maskingAlpha (float score) noexcept
{
    return score < 0.2f ? 0.2f : std::min (1.0f, score);
}

float fadeOpacity (double sinceSwap) noexcept
{
    const float t = std::clamp ((float) (sinceSwap / kFadeSeconds), 0.0f, 1.0f);
    return 1.0f - t * t * (3.0f - 2.0f * t);
}

juce::String figures (double distance, double drr)
{
    // A zero of either sign reads as +0.0.
    if (drr == 0.0)
        drr = 0.0;
    return juce::String (distance, 1) + " m   DRR " + (drr >= 0.0 ? "+" : "") + juce::String (drr, 1) + " dB";
}

juce::String sourceName (const juce::String& name)
{
    return name.isEmpty() ? juce::String ("Track") : name;
}

juce::String tooltip (const juce::String* hoveredName)
{
    if (hoveredName != nullptr)
        return hoveredName->toUpperCase()
             + juce::String::fromUTF8 (" \xe2\x80\x94 drag to move it in the room; Shift holds its level, "
                                       "Ctrl moves it finely, arrows nudge.");
    return juce::String::fromUTF8 ("STAGE \xe2\x80\x94 click a source to open it; drag to move, Shift holds the level, "
                                   "P switches STAGE and PLAN.");
}

void drawNotInstalled (juce::Graphics& g, juce::Rectangle<int> view)
{
    g.fillAll (juce::Colour (kBackground));
    const float x0 = ((float) view.getWidth() - 560.0f) * 0.5f, y0 = ((float) view.getHeight() - 60.0f) * 0.5f;
    g.setColour (juce::Colour (kTitleColour));
    g.setFont (tessel8::brandFont (15.0f, true));
    g.drawText ("The rooms are not installed.", juce::Rectangle<float> (x0, y0, 560.0f, 24.0f),
                juce::Justification::centred, true);
    g.setColour (juce::Colour (kLineColour));
    g.setFont (tessel8::brandFont (13.0f, false));
    g.drawText ("Run the Lumerand installer again to put them back.", juce::Rectangle<float> (x0, y0 + 30.0f, 560.0f, 30.0f),
                juce::Justification::centred, true);
}
} // namespace overlay

std::optional<juce::Point<float>> StageOverlay::toView (const dsp::V3& world) const
{
    if (frame == nullptr)
        return std::nullopt;
    const auto device = frame->project (world);
    if (! device)
        return std::nullopt;
    return (*device / (double) displayScale).toFloat();
}

void StageOverlay::draw (juce::Graphics& g) const
{
    for (const auto& s : sources)
        if ((s.selected || s.hovered || showAllReflections) && s.light > 0.001f)
            drawReflections (g, s);
    for (const auto& link : links)
        drawMasking (g, link);
    if (style.showCaptions)
        for (const auto& s : sources)
            if (s.selected)
                drawCaption (g, s);
}

void StageOverlay::drawReflections (juce::Graphics& g, const OverlaySource& s) const
{
    const bool onFloor = style.wallReflectionsOnFloor;
    const auto from = toView ({ s.anchor.x, s.anchor.y, onFloor ? surfaceZ : s.anchor.z });
    const auto to = toView ({ listener.x, listener.y, onFloor ? surfaceZ : listener.z });
    if (! from || ! to)
        return;

    const auto colour = (style.tintLinks ? juce::Colour (s.colour).interpolatedWith (juce::Colours::white, 0.25f)
                                         : juce::Colour (style.lightColour))
                            .withAlpha ((juce::uint8) 255);
    const float strength = s.selected ? 1.0f : 0.55f;
    const float glow = style.linkGlowWidth * unit;
    const float core = std::max (style.linkWidth * unit, 1.0f / displayScale);
    for (const auto& [point, level] : s.reflections)
    {
        auto p = point;
        if (style.hideCeilingReflections && p.z > ceilingLimit)
            continue;
        if (onFloor)
        {
            if (p.z < floorLimit || p.z > ceilingLimit)
                continue;
            p.z = surfaceZ;
        }
        const auto at = toView (p);
        if (! at)
            continue;
        const float a = overlay::linkAlpha (s.light, level, style.linkGain, strength);
        juce::Path path;
        path.startNewSubPath (*from);
        path.lineTo (*at);
        path.lineTo (*to);
        stroke (g, path, withAlpha (colour, 0.1f * a), glow, true);
        stroke (g, path, withAlpha (colour, 0.22f * a), 0.45f * glow, true);
        stroke (g, path, withAlpha (colour, a), core, true);
        g.setColour (withAlpha (colour, 0.9f * a));
        dot (g, *at, 3.0f * unit);
    }
    if (s.selected)
        drawRing (g, s);
}

void StageOverlay::drawRing (juce::Graphics& g, const OverlaySource& s) const
{
    const double radius = (style.poolBase + style.poolPerWidth * s.width) * 0.5 + 0.08;
    juce::Path ring;
    bool started = false;
    for (int i = 0; i <= kRingSteps; ++i)
    {
        const double angle = i * juce::MathConstants<double>::twoPi / kRingSteps;
        const auto at = toView ({ s.anchor.x + radius * std::cos (angle), s.anchor.y + radius * std::sin (angle), surfaceZ });
        if (! at)
            continue;
        if (started)
            ring.lineTo (*at);
        else
            ring.startNewSubPath (*at);
        started = true;
    }
    stroke (g, ring, juce::Colour (style.lightColour).withAlpha (kRingAlpha), 1.0f, false);
}

void StageOverlay::drawMasking (juce::Graphics& g, const OverlayLink& link) const
{
    const auto from = toView (link.from), to = toView (link.to);
    if (! from || ! to)
        return;
    const float a = overlay::maskingAlpha (link.strength);
    const auto colour = juce::Colour (style.lightColour).withAlpha ((juce::uint8) 255);
    juce::Path line;
    line.startNewSubPath (*from);
    line.lineTo (*to);
    stroke (g, line, withAlpha (colour, 0.12f * a), 1.4f * style.linkGlowWidth * unit, true);
    stroke (g, line, withAlpha (colour, 0.85f * a), std::max (1.2f * unit, 1.0f / displayScale), true);
    dot (g, (*from + *to) * 0.5f, 4.0f * unit);
}

void StageOverlay::drawCaption (juce::Graphics& g, const OverlaySource& s) const
{
    const auto at = toView ({ s.anchor.x, s.anchor.y, std::max (surfaceZ, s.anchor.z) });
    if (! at)
        return;
    const bool besideBody = s.body.getWidth() > 0.0f && s.body.getHeight() > 0.0f;
    const float x = besideBody ? s.body.getRight() + 6.0f * unit : at->x + 18.0f * unit;
    const float y = besideBody ? s.body.getCentreY() : at->y;
    const float f = 12.0f * unit;

    g.setColour (juce::Colour (kNameColour));
    const auto nameFont = tessel8::brandFont (f, false).withExtraKerningFactor (0.06f);
    g.setFont (nameFont);
    g.drawText (art::fitted (s.name.toUpperCase(), nameFont, 220.0f * unit), juce::Rectangle<float> (x, y - 1.45f * f, 220.0f * unit, 1.4f * f),
                juce::Justification::centredLeft, false);
    g.setColour (juce::Colour (kFiguresColour));
    g.setFont (tessel8::brandFont (0.92f * f, false).withExtraKerningFactor (0.04f));
    g.drawText (overlay::figures (s.distance, s.drr), juce::Rectangle<float> (x, y + 0.05f * f, 220.0f * unit, 1.4f * f),
                juce::Justification::centredLeft, false);
}
} // namespace lumerand::ui
