/*
 * Draws what lies over the stage picture: reflection links, selection rings, masking links and
 * captions. World points pass through toView, and whatever cannot be projected is left out. draw
 * paints the strokes first, then captions() lays out the selected sources' texts one by one, each
 * avoiding those already placed, and drawCaptions paints them. The layout asks drawsLinks,
 * reflectionLinks and ringPoints for the same geometry that is stroked, so strokes must not be
 * changed in the drawing methods alone. Sizes are design units times `unit`; dividing by
 * `displayScale` turns device pixels into view units.
 */
#include "ui/stage/StageOverlay.h"

#include "ui/art/Lettering.h"
#include "ui/art/VisualText.h"

#include "ui/look/BrandFont.h"

#include <algorithm>
#include <cmath>

namespace lumerand::ui
{
namespace
{
// Both text colours are the same tint in ARGB; only the opacity differs, 0xE6 being about 90 % and
// 0x99 being 60 %.
constexpr std::uint32_t kTitleColour = 0xE6EDE9F6u;
constexpr std::uint32_t kLineColour = 0x99EDE9F6u;
constexpr juce::uint8 kRingAlpha = 0xD9;
/** Points of a selection ring: the first repeated at the end closes it. */
constexpr int kRingSteps = 72;

/** Least contrast a caption's ink keeps on the brightest picture under it: 3:1 with a margin for
    the glyphs' edges. */
constexpr float kReadableContrast = 3.5f;
/** The plate under a caption on a bright patch: the view's dark at this opacity keeps the
    figures' ink above 4.5:1 even on white. */
constexpr float kPlateAlpha = 0.8f;
/** Design units: the plate's margin around the lines and its corners; the least gap between
    two captions' plates. */
constexpr float kPlateMargin = 3.0f;
constexpr float kPlateCorner = 4.0f;
/** Half rows a crowded caption may move up or down from its place, and the widths it may take. */
constexpr int kShiftSteps = 8;
// The limit captionName shortens a name to, the cap on a caption's box, and the width of the
// rectangle the text is drawn in; the three have to agree.
constexpr float kCaptionWidth = 220.0f;
/** Design units: a moved caption's leader, and its gap to the caption's lines. */
constexpr float kLeaderWidth = 0.75f;
constexpr float kLeaderGap = 3.0f;

struct CaptionFonts
{
    juce::Font name, figures;
};

// The one source of caption fonts for fitting, measuring and drawing, so that a measured box
// matches its drawn text. `f` is the name's size; the figures line is 8 % smaller and spaced more
// tightly.
CaptionFonts captionFonts (float f)
{
    return { tessel8::brandFont (f, false).withExtraKerningFactor (0.06f),
             tessel8::brandFont (0.92f * f, false).withExtraKerningFactor (0.04f) };
}

// The sRGB luminance that contrast ratios are built on: each channel is made linear, then
// weighted, giving 0 for black and 1 for white. The colour's alpha is ignored, so translucent
// colours must be blended first.
float relativeLuminance (juce::Colour c) noexcept
{
    const auto linear = [] (juce::uint8 v) {
        const float x = (float) v / 255.0f;
        return x <= 0.04045f ? x / 12.92f : std::pow ((x + 0.055f) / 1.055f, 2.4f);
    };
    return 0.2126f * linear (c.getRed()) + 0.7152f * linear (c.getGreen()) + 0.0722f * linear (c.getBlue());
}

/** The brightest pixel of the image inside the rectangle (image pixels), black when none. */
juce::Colour brightestIn (juce::Image image, juce::Rectangle<int> r)
{
    juce::Colour most = juce::Colours::black;
    float lightest = 0.0f;
    // A caption may hang over the picture's edge, while BitmapData has to stay inside the image.
    r = r.getIntersection (image.getBounds());
    if (r.isEmpty())
        return most;
    const juce::Image::BitmapData data (image, r.getX(), r.getY(), r.getWidth(), r.getHeight(), juce::Image::BitmapData::readOnly);
    for (int y = 0; y < r.getHeight(); ++y)
        for (int x = 0; x < r.getWidth(); ++x)
        {
            const auto c = data.getPixelColour (x, y);
            if (const float l = relativeLuminance (c); l > lightest)
            {
                lightest = l;
                most = c;
            }
        }
    return most;
}

// Replaces the colour's alpha instead of multiplying it, so a translucent colour passed in loses
// its own opacity.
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

// Fills with whatever colour the Graphics holds at the time; callers set it beforehand.
void dot (juce::Graphics& g, juce::Point<float> centre, float diameter)
{
    g.fillEllipse (centre.x - 0.5f * diameter, centre.y - 0.5f * diameter, diameter, diameter);
}
} // namespace

namespace overlay
{
std::uint8_t alphaOf (float fraction) noexcept
{
    // Written as a negation so that NaN, which fails each comparison, also gives 0 and does not
    // reach the rounding.
    if (! (fraction > 0.0f))
        return 0;
    if (fraction >= 1.0f)
        return 255;
    // Rounds to the nearest step: 0.5 is 127.5 and becomes 128.
    return (std::uint8_t) std::lround (fraction * 255.0f);
}

float linkAlpha (float light, float levelDb, float gain, float strength) noexcept
{
    const float byLight = std::clamp (light + 0.3f, 0.3f, 1.0f);
    // Full strength is reached at about -8 dB, and the floor of 0.15 at about -24 dB.
    const float byLevel = std::clamp (2.5f * std::pow (10.0f, levelDb / 20.0f), 0.15f, 1.0f);
    return byLight * byLevel * gain * strength;
}

// Weak scores are lifted to 0.2 so that their line stays visible: 0.05 gives 0.2, 0.6 stays 0.6,
// and 1.4 gives 1.
float maskingAlpha (float score) noexcept
{
    return score < 0.2f ? 0.2f : std::min (1.0f, score);
}

float fadeOpacity (double sinceSwap) noexcept
{
    const float t = std::clamp ((float) (sinceSwap / kFadeSeconds), 0.0f, 1.0f);
    // A smooth step down from 1 to 0 that starts and ends without a jump in speed: a quarter of
    // the way through it is still about 0.84, halfway it is 0.5. Times outside the fade are
    // clamped to its ends.
    return 1.0f - t * t * (3.0f - 2.0f * t);
}

// Measures the ink as it appears, blended over the ground, so a translucent ink scores lower than
// its plain colour would. The order of light and dark does not matter: the result runs from 1 for
// equal luminances to 21 for black against white.
float contrastRatio (juce::Colour ink, juce::Colour ground) noexcept
{
    const auto opaque = ground.withAlpha ((juce::uint8) 255);
    const float a = relativeLuminance (opaque.overlaidWith (ink)), b = relativeLuminance (opaque);
    return (std::max (a, b) + 0.05f) / (std::min (a, b) + 0.05f);
}

juce::String figures (double distance, double drr)
{
    // A zero of either sign reads as +0.0.
    if (drr == 0.0)
        drr = 0.0;
    // Only the plus sign is added here, since a negative number brings its own: 2.34 and 5 give
    // "2.3 m   DRR +5.0 dB".
    return juce::String (distance, 1) + " m   DRR " + (drr >= 0.0 ? "+" : "") + juce::String (drr, 1) + " dB";
}

juce::String sourceName (const juce::String& name)
{
    return name.isEmpty() ? juce::String ("Track") : name;
}

// A null pointer means that no source is hovered and selects the general help. The dash is spelled
// as UTF-8 bytes, hence fromUTF8.
juce::String tooltip (const juce::String* hoveredName)
{
    if (hoveredName != nullptr)
        return art::capitals (*hoveredName)
             + juce::String::fromUTF8 (" \xe2\x80\x94 drag to move it in the room; Shift holds its level, "
                                       "Ctrl moves it finely, arrows nudge.");
    return juce::String::fromUTF8 ("STAGE \xe2\x80\x94 click a source to open it; drag to move, Shift holds the level, "
                                   "P switches STAGE and PLAN.");
}

void drawNotInstalled (juce::Graphics& g, juce::Rectangle<int> view)
{
    g.fillAll (juce::Colour (kBackground));
    // Centres a block of 560 by 60: in a view of 1000 by 600 it starts at 220, 270. Only the
    // view's size is used, so the Graphics origin has to be the view's corner.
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

// The only way from world to view coordinates here. It gives nothing without a frame or for a
// point the frame cannot project, and callers must test for that.
std::optional<juce::Point<float>> StageOverlay::toView (const dsp::V3& world) const
{
    if (frame == nullptr)
        return std::nullopt;
    const auto device = frame->project (world);
    if (! device)
        return std::nullopt;
    // The projection is in device pixels: 300 at a display scale of 2 becomes 150.
    return (*device / (double) displayScale).toFloat();
}

void StageOverlay::draw (juce::Graphics& g) const
{
    for (const auto& s : sources)
        if (drawsLinks (s))
            drawReflections (g, s);
    for (const auto& link : links)
        drawMasking (g, link);
    // Captions last, over every stroke: a neighbour's link or ring must not cross their ink.
    if (style.showCaptions)
        drawCaptions (g, captions());
}

void StageOverlay::drawCaptions (juce::Graphics& g, const std::vector<OverlayCaption>& laidOut) const
{
    // The leaders first, so that no caption's letters lie under another's leader.
    const auto ink = juce::Colour (figuresInk);
    for (const auto& c : laidOut)
        if (const auto line = leader (c))
        {
            juce::Path path;
            path.startNewSubPath (line->getStart());
            path.lineTo (line->getEnd());
            // The width never drops below one device pixel: 0.75 units are raised to 1 at scale 1,
            // but stay 0.75 at scale 2.
            stroke (g, path, ink, std::max (kLeaderWidth * unit, 1.0f / displayScale), true);
            g.setColour (ink);
            dot (g, line->getEnd(), 2.5f * unit);
        }
    for (const auto& c : laidOut)
        drawCaption (g, c);
}

// Decides for drawing, for crossedByStrokes and for leader alike. An almost unlit source shows no
// links, even when selected.
bool StageOverlay::drawsLinks (const OverlaySource& s) const noexcept
{
    return (s.selected || s.hovered || showAllReflections) && s.light > 0.001f;
}

// Each stroke runs from the source by way of the reflection point to the listener. The same list
// is drawn and tested against captions.
std::vector<StageOverlay::LinkStroke> StageOverlay::reflectionLinks (const OverlaySource& s) const
{
    std::vector<LinkStroke> out;
    const bool onFloor = style.wallReflectionsOnFloor;
    const auto from = toView ({ s.anchor.x, s.anchor.y, onFloor ? surfaceZ : s.anchor.z });
    const auto to = toView ({ listener.x, listener.y, onFloor ? surfaceZ : listener.z });
    // Without either end no link can be drawn, so the whole list stays empty; a single reflection
    // point that fails to project costs only its own link.
    if (! from || ! to)
        return out;
    // A source that is merely hovered, or shown with all the others, gets fainter links than a
    // selected one.
    const float strength = s.selected ? 1.0f : 0.55f;
    for (const auto& [point, level] : s.reflections)
    {
        auto p = point;
        if (style.hideCeilingReflections && p.z > ceilingLimit)
            continue;
        // In this mode the drawing is flattened onto the surface. Points below the floor limit or
        // above the ceiling limit are dropped, because flattening would put them in the middle of
        // the room; the rest move to the surface's height. `p` is a copy, so the source's own data
        // keeps its height.
        if (onFloor)
        {
            if (p.z < floorLimit || p.z > ceilingLimit)
                continue;
            p.z = surfaceZ;
        }
        if (const auto at = toView (p))
            out.push_back ({ *from, *at, *to, overlay::linkAlpha (s.light, level, style.linkGain, strength) });
    }
    return out;
}

void StageOverlay::drawReflections (juce::Graphics& g, const OverlaySource& s) const
{
    // Either the source's own colour, a quarter of the way to white, or the style's light. The
    // strokes below set their own opacity.
    const auto colour = (style.tintLinks ? juce::Colour (s.colour).interpolatedWith (juce::Colours::white, 0.25f)
                                         : juce::Colour (style.lightColour))
                            .withAlpha ((juce::uint8) 255);
    const float glow = style.linkGlowWidth * unit;
    const float core = std::max (style.linkWidth * unit, 1.0f / displayScale);
    for (const auto& link : reflectionLinks (s))
    {
        const float a = link.alpha;
        juce::Path path;
        path.startNewSubPath (link.from);
        path.lineTo (link.at);
        path.lineTo (link.to);
        // A glow made of three strokes over one path, from wide and faint to thin and strong. At a
        // = 1 their opacities are 0.1, 0.22 and 1.
        stroke (g, path, withAlpha (colour, 0.1f * a), glow, true);
        stroke (g, path, withAlpha (colour, 0.22f * a), 0.45f * glow, true);
        stroke (g, path, withAlpha (colour, a), core, true);
        g.setColour (withAlpha (colour, 0.9f * a));
        dot (g, link.at, 3.0f * unit);
    }
    // Rings are drawn only from here, so a selected source that fails drawsLinks has none; leader
    // and crossedByStrokes rely on the same condition.
    if (s.selected)
        drawRing (g, s);
}

std::vector<juce::Point<float>> StageOverlay::ringPoints (const OverlaySource& s) const
{
    // The pool's size in the style is a diameter. Half of it plus 0.08 in world units puts the
    // ring just outside: base 1, 0.5 per width and width 2 give a radius of 1.08.
    const double radius = (style.poolBase + style.poolPerWidth * s.width) * 0.5 + 0.08;
    std::vector<juce::Point<float>> points;
    for (int i = 0; i <= kRingSteps; ++i)
    {
        const double angle = i * juce::MathConstants<double>::twoPi / kRingSteps;
        // A point that cannot be projected is skipped, so its neighbours are joined by a straight
        // line.
        if (const auto at = toView ({ s.anchor.x + radius * std::cos (angle), s.anchor.y + radius * std::sin (angle), surfaceZ }))
            points.push_back (*at);
    }
    return points;
}

void StageOverlay::drawRing (juce::Graphics& g, const OverlaySource& s) const
{
    const auto points = ringPoints (s);
    // front() on an empty list would be undefined.
    if (points.empty())
        return;
    juce::Path ring;
    ring.startNewSubPath (points.front());
    for (size_t i = 1; i < points.size(); ++i)
        ring.lineTo (points[i]);
    stroke (g, ring, juce::Colour (style.lightColour).withAlpha (kRingAlpha), 1.0f, false);
}

void StageOverlay::drawMasking (juce::Graphics& g, const OverlayLink& link) const
{
    const auto from = toView (link.from), to = toView (link.to);
    // A masking link needs both of its ends; half a line would point nowhere.
    if (! from || ! to)
        return;
    const float a = overlay::maskingAlpha (link.strength);
    const auto colour = juce::Colour (style.lightColour).withAlpha ((juce::uint8) 255);
    juce::Path line;
    line.startNewSubPath (*from);
    line.lineTo (*to);
    stroke (g, line, withAlpha (colour, 0.12f * a), 1.4f * style.linkGlowWidth * unit, true);
    stroke (g, line, withAlpha (colour, 0.85f * a), std::max (1.2f * unit, 1.0f / displayScale), true);
    // Marks the middle of the link, in the colour the stroke above has just set.
    dot (g, (*from + *to) * 0.5f, 4.0f * unit);
}

// captionAt measures this string and drawCaption draws it; both must go through here or the box no
// longer fits the letters.
juce::String StageOverlay::captionName (const OverlaySource& s) const
{
    return art::fitted (art::capitals (s.name), s.tag, captionFonts (12.0f * unit).name, kCaptionWidth * unit);
}

// Builds the box of one caption form without asking whether the place is free; captions() decides
// that. `leftSide` makes the box end at the source instead of starting there.
std::optional<OverlayCaption> StageOverlay::captionAt (size_t index, bool leftSide, bool figures, float shift) const
{
    const auto& s = sources[index];
    // The anchor is never taken below the surface, so a low source still has its caption at the
    // surface's height.
    const auto at = toView ({ s.anchor.x, s.anchor.y, std::max (surfaceZ, s.anchor.z) });
    if (! at)
        return std::nullopt;
    // With a body rectangle the caption stands 6 units off its side, level with its centre.
    // Without one it keeps 18 units from the projected anchor: at x = 100 and unit 1 the
    // right-hand box starts at 118.
    const bool besideBody = s.body.getWidth() > 0.0f && s.body.getHeight() > 0.0f;
    const float gap = (besideBody ? 6.0f : 18.0f) * unit;
    const float edge = leftSide ? (besideBody ? s.body.getX() : at->x) - gap : (besideBody ? s.body.getRight() : at->x) + gap;
    const float y = (besideBody ? s.body.getCentreY() : at->y) + shift;
    const float f = 12.0f * unit, most = kCaptionWidth * unit;

    const auto fonts = captionFonts (f);
    float width = art::drawnWidth (fonts.name, captionName (s));
    if (figures)
        width = std::max (width, fonts.figures.getStringWidthFloat (overlay::figures (s.distance, s.drr)));
    // One unit of slack on the measured width, but never more than the caption limit.
    width = std::min (most, width + unit);
    // With f = 12 the box reaches 17.4 above and below y when it has figures. Without them it ends
    // 0.6 above y, so the name keeps its place and only the lower line goes.
    const float top = y - 1.45f * f, bottom = figures ? y + 1.45f * f : y - 0.05f * f;
    return OverlayCaption { index, { leftSide ? edge - width : edge, top, width, bottom - top }, leftSide, figures, false };
}

bool StageOverlay::fits (juce::Rectangle<float> box, const std::vector<OverlayCaption>& placed) const
{
    // Room for the plate is always required, even though the choice of a plate comes later;
    // otherwise adding one could cover a panel.
    const auto withPlate = box.expanded (kPlateMargin * unit);
    // An empty area means no limit.
    if (! area.isEmpty() && ! area.contains (withPlate))
        return false;
    for (const auto& panel : keepOut)
        if (panel.intersects (withPlate))
            return false;
    // Twice the margin, one for each caption's plate, so two plates may touch but not overlap.
    for (const auto& other : placed)
        if (other.box.expanded (2.0f * kPlateMargin * unit).intersects (box))
            return false;
    return true;
}

bool StageOverlay::reads (const OverlayCaption& c) const
{
    // Without a picture there is nothing to compare with, and the ink counts as readable.
    if (! picture.isValid())
        return true;
    // The box is scaled to the picture's pixels and rounded outwards, so that pixels partly under
    // its edge count too.
    const auto under = brightestIn (picture, (c.box * displayScale).getSmallestIntegerContainer());
    return overlay::contrastRatio (juce::Colour (c.figures ? figuresInk : nameInk), under) >= kReadableContrast;
}

std::vector<OverlayCaption> StageOverlay::captions() const
{
    std::vector<OverlayCaption> placed;
    // Half a caption's height: a crowded caption slides past its neighbours by small steps.
    const float step = 0.5f * (2.9f * 12.0f * unit + 2.0f * kPlateMargin * unit);
    // Sources are served in their order: an earlier caption keeps its place and later ones have to
    // move around it.
    for (size_t i = 0; i < sources.size(); ++i)
    {
        if (! sources[i].selected)
            continue;
        // Only the height changes with the shift: each side and form is measured once.
        std::optional<OverlayCaption> at[2][2]; // [left][figures]
        for (const bool left : { false, true })
            for (const bool figures : { false, true })
                at[left][figures] = captionAt (i, left, figures, 0.0f);
        // All four forms hang on the same projected anchor, so one missing means all are missing.
        // `shifted` dereferences them without asking and depends on this test.
        if (! at[0][1])
            continue;
        const auto shifted = [&] (bool left, bool figures, float shift) {
            auto c = *at[left][figures];
            c.box.translate (0.0f, shift);
            return c;
        };
        // Beside the source where the picture lets the ink read; then, on a plate, beside it,
        // moved up or down past the captions placed, and then without the figures line.
        std::optional<OverlayCaption> chosen;
        // First choice: the unmoved full caption, right side before left, taken only where it both
        // fits and reads against the picture.
        for (const bool left : { false, true })
            if (const auto c = shifted (left, true, 0.0f); ! chosen && fits (c.box, placed) && reads (c))
                chosen = c;
        // Second choice asks only for a free place, as a plate can make the ink readable. All
        // heights are tried with the figures before the first one without them.
        for (const bool figures : { true, false })
            for (int k = 0; k <= 2 * kShiftSteps && ! chosen; ++k)
            {
                // Steps alternate outwards, down first: k = 0, 1, 2, 3 give 0, +1, -1, +2 steps,
                // and k = 16 ends at -8. At unit 1 a step is 20.4, so a caption moves at most
                // 163.2 either way.
                const float shift = (float) ((k + 1) / 2) * (k % 2 == 1 ? step : -step);
                for (const bool left : { false, true })
                    if (auto c = shifted (left, figures, shift); ! chosen && fits (c.box, placed))
                    {
                        // Recorded because leader draws a line only for a caption that has been
                        // moved.
                        c.shift = shift;
                        chosen = c;
                    }
            }
        // Nowhere near its source is free: a caption over a panel or over another one would not
        // read, so this one is left out and its ring alone marks the source.
        if (! chosen)
            continue;
        // The picture alone does not decide: a bright link or ring under the letters breaks them
        // up as much as a lamp does.
        chosen->plate = ! reads (*chosen) || crossedByStrokes (chosen->box, placed);
        placed.push_back (*chosen);
    }
    return placed;
}

std::optional<juce::Line<float>> StageOverlay::leader (const OverlayCaption& c) const
{
    if (c.shift == 0.0f || c.source >= sources.size())
        return std::nullopt;
    const auto& s = sources[c.source];
    // Starts just off the side that faces the source, halfway up the box.
    const juce::Point<float> start { c.leftSide ? c.box.getRight() + kLeaderGap * unit : c.box.getX() - kLeaderGap * unit,
                                     c.box.getCentreY() };
    std::optional<juce::Point<float>> end;
    // Where a ring is drawn, the leader ends at the ring point nearest to its start and does not
    // cross the ring. Comparing squared distances picks the same point without roots.
    if (drawsLinks (s) && s.selected)
        for (const auto& p : ringPoints (s))
            if (! end || p.getDistanceSquaredFrom (start) < end->getDistanceSquaredFrom (start))
                end = p;
    // Without a ring the leader goes to the anchor, lifted to the surface as in captionAt.
    if (! end)
        end = toView ({ s.anchor.x, s.anchor.y, std::max (surfaceZ, s.anchor.z) });
    if (! end)
        return std::nullopt;
    return juce::Line<float> (start, *end);
}

bool StageOverlay::crossedByStrokes (juce::Rectangle<float> box, const std::vector<OverlayCaption>& placed) const
{
    // A stroke's glow reaches past its core line; so does the letters' own edge.
    const auto area = box.expanded (0.5f * style.linkGlowWidth * unit + 1.0f);
    const auto crosses = [&area] (juce::Point<float> a, juce::Point<float> b) {
        return area.intersects (juce::Line<float> (a, b));
    };
    // The caption's own source is included: its links and ring can run under the letters as well
    // as a neighbour's.
    for (const auto& s : sources)
    {
        if (! drawsLinks (s))
            continue;
        for (const auto& link : reflectionLinks (s))
            if (crosses (link.from, link.at) || crosses (link.at, link.to))
                return true;
        if (s.selected)
        {
            const auto ring = ringPoints (s);
            for (size_t i = 1; i < ring.size(); ++i)
                if (crosses (ring[i - 1], ring[i]))
                    return true;
        }
    }
    for (const auto& link : links)
    {
        const auto from = toView (link.from), to = toView (link.to);
        if (from && to && crosses (*from, *to))
            return true;
    }
    // Only captions placed earlier are known at this point, so only their leaders are tested.
    for (const auto& other : placed)
        if (const auto line = leader (other); line && area.intersects (*line))
            return true;
    return false;
}

void StageOverlay::drawCaption (juce::Graphics& g, const OverlayCaption& c) const
{
    const auto& s = sources[c.source];
    const float f = 12.0f * unit, most = kCaptionWidth * unit;
    // The plate goes down before the letters and reaches past the box by the margin that fits()
    // kept free.
    if (c.plate)
    {
        g.setColour (juce::Colour (overlay::kBackground).withAlpha (kPlateAlpha));
        g.fillRoundedRectangle (c.box.expanded (kPlateMargin * unit), kPlateCorner * unit);
    }
    const auto fonts = captionFonts (f);
    const auto justification = c.leftSide ? juce::Justification::centredRight : juce::Justification::centredLeft;
    // The text rectangle always has the full caption width and is pinned to the edge facing the
    // source: a left-hand box ending at 300 with unit 1 gives x = 80. Small measuring errors then
    // cannot cut off letters.
    const float x = c.leftSide ? c.box.getRight() - most : c.box.getX();
    // Recovers the middle height captionAt started from, undoing its top = y - 1.45 f, so both
    // lines land where they were measured.
    const float y = c.box.getY() + 1.45f * f;
    g.setColour (juce::Colour (nameInk));
    g.setFont (fonts.name);
    g.drawText (art::visual (captionName (s)), juce::Rectangle<float> (x, y - 1.45f * f, most, 1.4f * f),
                justification, false);
    if (! c.figures)
        return;
    g.setColour (juce::Colour (figuresInk));
    g.setFont (fonts.figures);
    g.drawText (overlay::figures (s.distance, s.drr), juce::Rectangle<float> (x, y + 0.05f * f, most, 1.4f * f), justification, false);
}
} // namespace lumerand::ui
