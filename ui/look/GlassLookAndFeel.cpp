/*
 * Paints buttons, combo boxes, slider value labels and sliders in a dark glass style. The free
 * functions draw the chip, the lit pill and the cap from stacked translucent fills, while the
 * look-and-feel methods work out geometry and state and call them. Both slider painters fetch a
 * cap bitmap from capSpriteFor, which runs renderTactileCap only when no cached entry fits, and
 * place it with drawCapAt at that same scale. The accent pair is read during painting, so a new
 * accent shows at the next repaint. Fills go from back to front, so their order is part of the
 * look.
 */
#include "ui/look/GlassLookAndFeel.h"

#include "ui/look/BrandFont.h"
#include "ui/look/Palettes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessel8::glass
{
namespace
{
using juce::Colour;
namespace Colours = juce::Colours;
using juce::Rectangle;

// Disabled controls fade as a whole, shadows and rings included, so their parts never stack up.
constexpr float disabledOpacity = 0.38f;

// Default accent of the library; the three accent-derived colour ids below keep it even after
// an owner re-tints `accent`, so owners set those ids themselves.
constexpr juce::uint32 defaultAccent = 0xffff4a2bu;
constexpr juce::uint32 defaultAccentLit = 0xffff7861u;

// Cap tint quantisation: coarse enough that small accent drifts keep cached caps.
constexpr float tintHueSteps = 24.0f;
constexpr float tintSatSteps = 16.0f;
constexpr float tintBrightSteps = 16.0f;

// Floor for the side of a rendered cap; smaller sizes, zero and negatives included, are drawn at 8
// units.
constexpr float minCapSide = 8.0f;
// Gap between cap edge and ring below which a knob gets no ticks. The cap radius is 0.66 of the
// ring's, so the gap is 0.34 of it and ticks start at a ring radius of about 30.9.
constexpr float ticksNeedRingWidth = 10.5f;
// Strokes have rounded ends, so even a tiny arc would show as a blob; positions up to this one get
// no value arc.
constexpr float valueArcThreshold = 0.004f;

// The juce::uint8 type selects the withAlpha overload that takes 0 to 255; the float overload
// takes 0 to 1. A bare int would be ambiguous between them, hence the casts further down.
Colour black (juce::uint8 alpha) { return Colours::black.withAlpha (alpha); }
Colour white (juce::uint8 alpha) { return Colours::white.withAlpha (alpha); }

// The amounts are short decimals (0.07, 0.18, ...) and the channels whole numbers, so an exact
// quotient is either a whole number or at least 0.004 away from one. Float rounding can land a
// whole-number quotient just below it (107 / 1.07 -> 99.99999); the nudge keeps truncation exact.
constexpr double truncationNudge = 1.0e-4;

// The nudge goes in before the floor: 99.99999 becomes 100, while 99.996 still gives 99.
juce::uint8 truncateChannel (double v) noexcept
{
    return (juce::uint8) std::clamp ((int) std::floor (v + truncationNudge), 0, 255);
}

/** A gradient down the rectangle: stops at 0 and 1 are the first and last given. */
juce::ColourGradient verticalGradient (Rectangle<float> r, float y0, float y1,
                                       std::initializer_list<std::pair<double, Colour>> stops)
{
    // The list must not be empty, as its first and last entries are read unchecked. Only the
    // centre x of the rectangle matters here; y0 and y1 set the ends.
    const float cx = r.getCentreX();
    juce::ColourGradient grad (stops.begin()->second, cx, y0, (stops.end() - 1)->second, cx, y1, false);
    // Adds just the stops between the first and last, which the constructor has already placed; a
    // list of two adds nothing.
    for (auto it = stops.begin() + 1; it + 1 < stops.end(); ++it)
        grad.addColour (it->first, it->second);
    return grad;
}

// Stops are proportions of this rectangle, not of the whole control. The fill has square corners,
// so callers with a rounded shape clip to it first.
void fillVertical (juce::Graphics& g, Rectangle<float> r, std::initializer_list<std::pair<double, Colour>> stops)
{
    g.setGradientFill (verticalGradient (r, r.getY(), r.getBottom(), stops));
    g.fillRect (r);
}

juce::PathStrokeType strokeOf (float width)
{
    return { width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

// Angles are in radians, clockwise from twelve o'clock, the same convention as onCircle, so arcs,
// ticks and pointers line up.
void strokeArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to, float width)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    g.strokePath (arc, strokeOf (width));
}

// Angle 0 gives the point straight above the centre and pi / 2 the one to its right; cosine is
// subtracted because y grows downwards.
juce::Point<float> onCircle (float cx, float cy, float radius, float angle)
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

/** The framework's approximate float equality: relative to one epsilon of the larger magnitude. */
bool approximatelySame (float a, float b) noexcept
{
    // Infinities match only themselves and NaN matches nothing, so a NaN scale would make
    // capSpriteFor render at every call.
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;
    const float diff = std::abs (a - b);
    // The first test covers values near zero, where the relative allowance shrinks to nothing. At
    // a scale of 2 the second allows about 2.4e-7.
    return diff <= std::numeric_limits<float>::min()
        || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

// Never below 1, so a cap has at least one pixel per logical unit even when the context is scaled
// down.
float physicalScaleOf (juce::Graphics& g)
{
    return std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
}

/** Draws a cap image centred on a point at its logical size. */
void drawCapAt (juce::Graphics& g, const juce::Image& cap, juce::Point<float> centre, float scale)
{
    if (! cap.isValid())
        return;
    // Undoes the scaling of renderTactileCap, so `scale` must be the one the image was rendered
    // with. A cap of size 16 has a margin of 5 and a side of 26; at scale 2 it is 64 - 12 = 52
    // pixels wide and is drawn 26 wide.
    const float w = (float) cap.getWidth() / scale;
    const float h = (float) cap.getHeight() / scale;
    // Images take the opacity of the current colour: the faint groove line must not fade the cap.
    g.setOpacity (1.0f);
    g.drawImage (cap, Rectangle<float> (centre.x - w * 0.5f, centre.y - h * 0.5f, w, h));
}

/** Begins a disabled layer for the lifetime of the object when the component is disabled. */
class DisabledLayer
{
public:
    // The enabled state is stored once, so the destructor ends a layer exactly when one was begun.
    // Callers declare this after their ScopedSaveState, which makes the layer close before the
    // saved state is restored.
    DisabledLayer (juce::Graphics& gr, const juce::Component& c) : g (gr), active (! c.isEnabled())
    {
        if (active)
            g.beginTransparencyLayer (disabledOpacity);
    }
    ~DisabledLayer()
    {
        if (active)
            g.endTransparencyLayer();
    }

private:
    juce::Graphics& g;
    const bool active;
};

// Looks at the direct parent only; a label with no parent, or with another kind of parent, gives
// null and gets the stock label treatment.
juce::Slider* sliderOwning (const juce::Label& label)
{
    return dynamic_cast<juce::Slider*> (label.getParentComponent());
}
} // namespace

// With amount 0.1 a channel of 255 becomes 255 / 1.1 = 231.8, stored as 231. The amount must stay
// above -1, or the divisor is no longer positive.
Colour darkerBy (Colour c, float amount) noexcept
{
    const double d = 1.0 + (double) amount;
    auto channel = [d] (juce::uint8 v) { return truncateChannel ((double) v / d); };
    return Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
}

// Shrinks the distance to 255: with amount 0.18 a channel of 100 becomes 255 - 155 / 1.18 = 123.6,
// stored as 123. A full channel stays at 255.
Colour brighterBy (Colour c, float amount) noexcept
{
    const double d = 1.0 + (double) amount;
    auto channel = [d] (juce::uint8 v) { return truncateChannel (255.0 - (double) (255 - v) / d); };
    return Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
}

void drawGlassChip (juce::Graphics& g, Rectangle<float> r, float cornerRadius, bool hovered, bool pressed)
{
    // Limits the radius to half the height, so an oversized corner gives round ends: 14 on a chip
    // 20 high becomes 10.
    const float rad = std::min (cornerRadius, r.getHeight() * 0.5f);

    // Two offset shadows go beneath the body, the second wider and fainter. A pressed chip has
    // none, which makes it look sunk.
    if (! pressed)
    {
        g.setColour (black (0x42));
        g.fillRoundedRectangle ({ r.getX(), r.getY() + 1.1f, r.getWidth(), r.getHeight() }, rad);
        g.setColour (black (0x1a));
        g.fillRoundedRectangle ({ r.getX() - 0.6f, r.getY() + 1.4f, r.getWidth() + 1.2f, r.getHeight() + 1.2f },
                                rad + 0.6f);
    }

    // Pressed wins over hovered: the lighter top is used only when the chip is not held down.
    Colour top = chipHi, bottom = darkerBy (chip, 0.1f);
    if (pressed)
    {
        top = darkerBy (chip, 0.1f);
        bottom = darkerBy (chip, 0.02f);
    }
    else if (hovered)
    {
        top = brighterBy (chipHi, 0.07f);
    }
    g.setGradientFill (verticalGradient (r, r.getY(), r.getBottom(), { { 0.0, top }, { 1.0, bottom } }));
    g.fillRoundedRectangle (r, rad);

    {
        // The clip trims the square-cornered fills below to the rounded body. It ends with this
        // block, because the outline drawn afterwards reaches slightly outside the body.
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path body;
        body.addRoundedRectangle (r, rad);
        g.reduceClipRegion (body);
        if (pressed)
        {
            // The middle stop is relative to this band, so it falls at 0.45 * 0.45, about a fifth
            // of the way down the chip.
            fillVertical (g, { r.getX(), r.getY(), r.getWidth(), 0.45f * r.getHeight() },
                          { { 0.0, black (0x4c) }, { 0.45, black (0x1f) }, { 1.0, black (0) } });
            g.setColour (white (0x0d));
            g.fillRect (Rectangle<float> (r.getX(), r.getBottom() - 1.2f, r.getWidth(), 1.2f));
        }
        else
        {
            g.setColour (white (hovered ? 0x29 : 0x1c));
            // Inset by 1 on both sides; the max keeps the width from going negative on chips
            // narrower than 2 units.
            g.fillRect (Rectangle<float> (r.getX() + 1.0f, r.getY() + 0.8f, std::max (0.0f, r.getWidth() - 2.0f), 1.0f));
            fillVertical (g, { r.getX(), r.getY(), r.getWidth(), 0.38f * r.getHeight() },
                          { { 0.0, white (hovered ? 0x12 : 0x0d) }, { 1.0, white (0) } });
        }
    }

    // The radius shrinks by the same 0.4 as the rectangle, keeping the line concentric with the
    // corners. At 1 unit wide it runs from 0.1 outside the edge to 0.9 inside.
    g.setColour (line.withAlpha ((juce::uint8) 0xf2));
    g.drawRoundedRectangle (r.reduced (0.4f), std::max (0.0f, rad - 0.4f), 1.0f);
}

void drawWetPill (juce::Graphics& g, Rectangle<float> r, Colour base, Colour light, float cornerRadius, bool pressed)
{
    const float rad = std::min (cornerRadius, r.getHeight() * 0.5f);

    if (! pressed)
    {
        g.setColour (black (0x38));
        g.fillRoundedRectangle ({ r.getX(), r.getY() + 1.1f, r.getWidth(), r.getHeight() }, rad);
    }

    // The glow reaches 1.8 units beyond the area on every side, pressed or not, so callers must
    // leave that margin around the pill.
    g.setColour (base.withAlpha ((juce::uint8) 0x38));
    g.fillRoundedRectangle (r.expanded (1.8f), rad + 1.8f);

    // Pressing darkens both ends of the body rather than swapping them, so the light still comes
    // from above.
    const Colour top = pressed ? darkerBy (light, 0.08f) : brighterBy (light, 0.18f);
    const Colour bottom = darkerBy (base, pressed ? 0.25f : 0.15f);
    g.setGradientFill (verticalGradient (r, r.getY(), r.getBottom(), { { 0.0, top }, { 1.0, bottom } }));
    g.fillRoundedRectangle (r, rad);

    {
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path body;
        body.addRoundedRectangle (r, rad);
        g.reduceClipRegion (body);

        // The layers inside the clip build up in order: gloss over the top 55 percent, bounce
        // light over the bottom 24 percent, then a dark line along the lower edge.
        fillVertical (g, { r.getX(), r.getY(), r.getWidth(), 0.55f * r.getHeight() },
                      { { 0.0, white (pressed ? 0x2e : 0x6b) }, { 0.38, white (pressed ? 0x1a : 0x38) }, { 1.0, white (0) } });

        const float bounceH = 0.24f * r.getHeight();
        fillVertical (g, { r.getX(), r.getBottom() - bounceH, r.getWidth(), bounceH },
                      { { 0.0, white (0) }, { 1.0, white (0x2e) } });

        g.setColour (darkerBy (base, 0.55f).withAlpha ((juce::uint8) 0x73));
        g.fillRect (Rectangle<float> (r.getX(), r.getBottom() - 1.4f, r.getWidth(), 1.4f));

        // Laid over the gloss to dull it. The shade is a darkened base instead of black, so the
        // pressed pill keeps its own hue.
        if (pressed)
        {
            const Colour shade = darkerBy (base, 0.62f);
            fillVertical (g, { r.getX(), r.getY(), r.getWidth(), 0.48f * r.getHeight() },
                          { { 0.0, shade.withAlpha ((juce::uint8) 0x6b) },
                            { 0.45, shade.withAlpha ((juce::uint8) 0x29) },
                            { 1.0, shade.withAlpha ((juce::uint8) 0) } });
        }
    }

    g.setColour (brighterBy (light, 0.35f).withAlpha ((juce::uint8) (pressed ? 0x4c : 0x99)));
    g.drawRoundedRectangle (r.reduced (0.9f), std::max (0.0f, rad - 0.9f), 1.1f);
}

juce::Image renderTactileCap (int size, Colour tint, float scale)
{
    const float s = std::max (minCapSide, (float) size);
    // All measures below are in logical units: body diameter, shadow margin on each side, then the
    // whole side. Size 24 gives a margin of 8 and a side of 40.
    const float m = std::ceil (0.3f * s);
    const float side = s + 2.0f * m;
    const double pixels = std::ceil ((double) scale * side);
    // Clamped while still a double, because converting an out-of-range value to int is undefined.
    // A scale that is not finite yields a one-pixel image; zero or negative scales clamp to one
    // pixel too.
    const int P = std::isfinite (pixels) ? (int) std::clamp (pixels, 1.0, 16384.0) : 1;

    // Cleared on creation, so the margin outside the shadow stays transparent.
    juce::Image image (juce::Image::ARGB, P, P, true, juce::NativeImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));

    const float cx = side * 0.5f, cy = side * 0.5f;
    const float rc = s * 0.5f;
    const Rectangle<float> body (cx - rc, cy - rc, s, s);

    // Shadow
    {
        // For size 24 the body radius is 12 and the shadow's 19.2, so the body edge falls near
        // 0.62 of the gradient. The stops from 0.6 outwards therefore shape the part that shows,
        // and the small downward shift makes it heavier below.
        const float sy = cy + 0.11f * rc;
        const float rs = rc + 0.9f * m;
        juce::ColourGradient grad (black (0x7a), cx, sy, black (0), cx + rs, sy, true);
        grad.addColour (0.6, black (0x52));
        grad.addColour (0.78, black (0x21));
        grad.addColour (0.91, black (0x0a));
        g.setGradientFill (grad);
        g.fillEllipse (cx - rs, sy - rs, 2.0f * rs, 2.0f * rs);
    }

    // Body
    g.setGradientFill (verticalGradient (body, body.getY(), body.getBottom(),
                                         { { 0.0, brighterBy (chipHi, 0.1f) },
                                           { 0.52, darkerBy (chipHi, 0.03f) },
                                           { 1.0, darkerBy (chip, 0.16f) } }));
    g.fillEllipse (body);

    // Gloss
    {
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path circle;
        circle.addEllipse (body);
        g.reduceClipRegion (circle);
        fillVertical (g, { body.getX(), body.getY(), s, 0.42f * s }, { { 0.0, white (0x11) }, { 1.0, white (0) } });
    }

    // The stroke is centred half its width inside the edge, so it darkens the outer 11 percent of
    // the radius. Up to size 18 the minimum width of 1 applies instead.
    g.setColour (black (0x1a));
    g.drawEllipse (body.reduced (0.055f * rc), std::max (1.0f, 0.11f * rc));

    g.setColour (line.withAlpha ((juce::uint8) 0xf2));
    g.drawEllipse (body.reduced (0.5f), 1.1f);

    const float pi = juce::MathConstants<float>::pi;
    g.setColour (black (0x57));
    // Centred on pi, which is six o'clock, and reaching about 66 degrees to either side: the
    // shaded underside.
    strokeArc (g, cx, cy, rc - 0.8f, pi - 1.15f, pi + 1.15f, 1.2f);

    // Lamp lines: the only place the accent reaches the cap.
    float hue = 0.0f, sat = 0.0f, bright = 0.0f;
    tint.getHSB (hue, sat, bright);
    // Keeps the hue but only 16 percent of the saturation, and lifts the brightness: a black
    // accent still gives 0.55 and a fully bright one 0.95.
    const Colour pale (hue, 0.16f * sat, std::min (1.0f, 0.55f + 0.4f * bright), (juce::uint8) 0xff);
    struct Lamp { float halfAngle, width, opacity; };
    // From wide and faint to narrow and strong, all centred on twelve o'clock; where they overlap
    // the light builds up towards the top.
    constexpr Lamp lamps[] = { { 1.45f, 1.6f, 0.12f }, { 1.15f, 1.3f, 0.30f }, { 0.80f, 1.0f, 0.60f } };
    for (const auto& lamp : lamps)
    {
        g.setColour (pale.withAlpha ((juce::uint8) juce::roundToInt (255.0f * lamp.opacity)));
        strokeArc (g, cx, cy, rc - 1.0f, -lamp.halfAngle, lamp.halfAngle, lamp.width);
    }

    return image;
}

GlassLookAndFeel::GlassLookAndFeel()
{
    using namespace juce;
    const Colour clear = Colours::transparentBlack;
    const std::pair<int, Colour> scheme[] = {
        { ResizableWindow::backgroundColourId, field },
        { Label::textColourId, textMid },
        { Label::textWhenEditingColourId, textHi },
        { Slider::textBoxBackgroundColourId, clear },
        { Slider::textBoxOutlineColourId, clear },
        { Slider::textBoxTextColourId, textHi },
        { TextEditor::backgroundColourId, chip },
        { TextEditor::outlineColourId, clear },
        { TextEditor::focusedOutlineColourId, clear },
        { TextEditor::textColourId, textHi },
        { ComboBox::backgroundColourId, chip },
        { ComboBox::outlineColourId, clear },
        { ComboBox::textColourId, textMid },
        { ComboBox::arrowColourId, textDim },
        { PopupMenu::backgroundColourId, chip },
        { PopupMenu::textColourId, textMid },
        { PopupMenu::highlightedBackgroundColourId, Colour (defaultAccent).withAlpha ((uint8) 0xe6) },
        { PopupMenu::highlightedTextColourId, textOnLight },
        { TextEditor::highlightColourId, Colour (defaultAccent).withAlpha ((uint8) 0x59) },
        { CaretComponent::caretColourId, Colour (defaultAccent) },
    };
    for (const auto& [id, colour] : scheme)
        setColour (id, colour);
    accent = Colour (defaultAccent);
    accentLit = Colour (defaultAccentLit);
}

GlassLookAndFeel::~GlassLookAndFeel() = default;

void GlassLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                             bool highlighted, bool down)
{
    // Declared before the layer on purpose: destruction runs in reverse, so the layer is closed
    // first.
    juce::Graphics::ScopedSaveState saved (g);
    DisabledLayer layer (g, button);

    const auto b = button.getLocalBounds().toFloat();
    const auto r = b.reduced (2.0f);
    const float corner = r.getHeight() * 0.5f;

    // The extra inset leaves room for the pill's glow. The corner comes from the larger chip
    // rectangle and drawWetPill limits it: a button 30 high gives a corner of 13, and the pill,
    // 24.8 high, uses 12.4.
    if (button.getToggleState())
        drawWetPill (g, b.reduced (2.6f), accent, accentLit, corner, down);
    else
        drawGlassChip (g, r, corner, highlighted, down);

    if (button.hasKeyboardFocus (false))
    {
        g.setColour (accent.withAlpha ((juce::uint8) 0xa6));
        // Runs outside the chip with fully round ends: at height 30 the ring is 28.8 high and its
        // radius is 13 + 1.4 = 14.4, exactly half.
        g.drawRoundedRectangle (b.reduced (0.6f), corner + 1.4f, 1.2f);
    }
}

// The button height is ignored, so lettering stays the same size on all buttons. The kerning
// factor is a proportion of the font height.
juce::Font GlassLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return tessel8::brandFont (10.5f, true).withExtraKerningFactor (0.08f);
}

void GlassLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool)
{
    juce::Graphics::ScopedSaveState saved (g);
    // Background and text are painted by separate calls, so each opens its own disabled layer.
    DisabledLayer layer (g, button);

    g.setFont (getTextButtonFont (button, button.getHeight()));
    const int w = std::max (0, button.getWidth() - 8);
    const int h = std::max (0, button.getHeight());
    const auto text = button.getButtonText();

    if (button.getToggleState())
    {
        // A dark copy one unit lower goes first, so the light lettering drawn over it keeps a
        // crisp shadow on the bright pill.
        g.setColour (darkerBy (accent, 0.55f).withAlpha ((juce::uint8) 0x8c));
        g.drawFittedText (text, 4, 1, w, h, juce::Justification::centred, 1);
        g.setColour (textOnLight);
    }
    else
    {
        g.setColour (highlighted ? textHi : textMid);
    }
    g.drawFittedText (text, 4, 0, w, h, juce::Justification::centred, 1);
}

juce::Font GlassLookAndFeel::getPopupMenuFont()
{
    return tessel8::brandFont (13.0f, false);
}

void GlassLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int,
                                     int, juce::ComboBox& box)
{
    const auto r = Rectangle<float> (0.0f, 0.0f, (float) width, (float) height).reduced (0.8f);
    constexpr float corner = 8.0f;
    drawGlassChip (g, r, corner, box.isMouseOver (false), isButtonDown);

    // Passing true also counts focus held by a child, such as the text field of an editable box.
    if (box.hasKeyboardFocus (true))
    {
        g.setColour (accent.withAlpha ((juce::uint8) 0xa6));
        g.drawRoundedRectangle (r, corner, 1.0f);
    }

    // Placed from the right edge of the chip, not from the button rectangle passed in. At width
    // 100 the chip ends at 99.2 and the chevron spans 81.2 to 89.2.
    const float cx = r.getRight() - 14.0f, cy = r.getCentreY() + 0.5f;
    juce::Path chevron;
    chevron.startNewSubPath (cx - 4.0f, cy - 2.0f);
    chevron.lineTo (cx, cy + 2.5f);
    chevron.lineTo (cx + 4.0f, cy - 2.0f);
    g.setColour (textDim);
    g.strokePath (chevron, strokeOf (1.6f));
}

juce::Font GlassLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return tessel8::brandFont (10.5f, true).withExtraKerningFactor (0.06f);
}

void GlassLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    auto* slider = sliderOwning (label);
    if (slider == nullptr)
    {
        LookAndFeel_V4::drawLabel (g, label);
        return;
    }
    // The open editor shows the text itself; painting here as well would double it.
    if (label.isBeingEdited())
        return;

    // Disabled text is faded by its alpha, 0x66 or 40 percent, with no layer involved.
    g.setColour (textHi.withAlpha ((juce::uint8) (label.isEnabled() ? 0xff : 0x66)));
    g.setFont (tessel8::brandFont (valueTypeFor (*slider), true));
    g.drawFittedText (label.getText(), label.getLocalBounds(), label.getJustificationType(), 1);
}

juce::Font GlassLookAndFeel::getLabelFont (juce::Label& label)
{
    // Must agree with the font drawLabel paints with, so both take the height from the owning
    // slider's property.
    if (auto* slider = sliderOwning (label))
        return tessel8::brandFont (valueTypeFor (*slider), true);
    return LookAndFeel_V4::getLabelFont (label);
}

void GlassLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                         juce::Slider& slider)
{
    const bool horizontal = style == juce::Slider::LinearHorizontal;
    // Bars and the two- and three-value styles go to the base class, before any layer is opened.
    if (! horizontal && style != juce::Slider::LinearVertical)
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    juce::Graphics::ScopedSaveState saved (g);
    DisabledLayer layer (g, slider);

    constexpr float thickness = 5.0f;
    const float fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;
    // Leaves 4 units free at each end for the cap. Below a length of 16 the track stays at 8 and
    // is centred, which also keeps the clamp further down in valid order.
    const float L = std::max (8.0f, (horizontal ? fw : fh) - 8.0f);
    const auto track = horizontal ? Rectangle<float> (fx + (fw - L) * 0.5f, fy + (fh - thickness) * 0.5f, L, thickness)
                                  : Rectangle<float> (fx + (fw - thickness) * 0.5f, fy + (fh - L) * 0.5f, thickness, L);
    const float tx = track.getX(), ty = track.getY();

    g.setColour (meterTrack);
    g.fillRoundedRectangle (track, 2.5f);

    // A dark line on the near edge and a faint light one just past the far edge make the groove
    // look recessed.
    g.setColour (black (0x73));
    g.fillRect (horizontal ? Rectangle<float> (tx + 1.5f, ty, L - 3.0f, 1.2f) : Rectangle<float> (tx, ty + 1.5f, 1.2f, L - 3.0f));
    g.setColour (white (0x0f));
    g.fillRect (horizontal ? Rectangle<float> (tx + 1.5f, ty + 5.4f, L - 3.0f, 1.0f)
                           : Rectangle<float> (tx + 5.4f, ty + 1.5f, 1.0f, L - 3.0f));

    // A thumb outside the track sits at the nearer end.
    const float p = horizontal ? std::clamp (sliderPos, tx, tx + L) : std::clamp (sliderPos, ty, ty + L);
    // A horizontal fill starts at the left; a vertical one runs from the thumb down to the bottom,
    // since y grows downwards. With ty 4, L 92 and p 30 it covers 30 to 96.
    const auto fill = horizontal ? Rectangle<float> (tx, ty, p - tx, thickness)
                                 : Rectangle<float> (tx, p, thickness, ty + L - p);
    if ((horizontal ? fill.getWidth() : fill.getHeight()) > 1.0f)
    {
        g.setColour (accent.withAlpha ((juce::uint8) 0x33));
        g.fillRoundedRectangle (fill.expanded (2.0f), 4.5f);
        // Running from bottom left to top right puts the light accent at the thumb end in both
        // orientations.
        g.setGradientFill (juce::ColourGradient (accent, fill.getBottomLeft(), accentLit, fill.getTopRight(), false));
        g.fillRoundedRectangle (fill, 2.5f);
    }

    const int cross = horizontal ? height : width;
    // Gives 12 to 20: a cross size of 16 yields 12, 20 yields 16, and 24 or more yields 20. So few
    // whole sizes keep the number of cache entries low.
    const int capSize = cross < 16 ? 12 : std::min (cross, 24) - 4;
    const float scale = physicalScaleOf (g);
    const auto thumb = horizontal ? juce::Point<float> (p, ty + 2.5f) : juce::Point<float> (tx + 2.5f, p);
    drawCapAt (g, capSpriteFor (capSize, scale), thumb, scale);

    if (slider.hasKeyboardFocus (true))
    {
        g.setColour (textHi.withAlpha ((juce::uint8) 0xa6));
        g.drawRoundedRectangle ({ fx + 1.0f, fy + 1.0f, std::max (0.0f, fw - 2.0f), std::max (0.0f, fh - 2.0f) }, 4.0f, 1.2f);
    }

    // The grip line lies across the direction of travel and is drawn after the cap, so it stays on
    // top.
    const float half = 0.21f * (float) capSize;
    g.setColour (textHi.withAlpha ((juce::uint8) 0xeb));
    if (horizontal)
        g.drawLine (thumb.x, thumb.y - half, thumb.x, thumb.y + half, 1.6f);
    else
        g.drawLine (thumb.x - half, thumb.y, thumb.x + half, thumb.y, 1.6f);
}

void GlassLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos,
                                         float startAngle, float endAngle, juce::Slider& slider)
{
    juce::Graphics::ScopedSaveState saved (g);
    DisabledLayer layer (g, slider);

    // The 6 unit inset leaves room for the halo and the wide glow of the value arc; the max keeps
    // tiny bounds from turning negative.
    const Rectangle<float> area ((float) x + 6.0f, (float) y + 6.0f, (float) std::max (0, width - 12),
                                 (float) std::max (0, height - 12));
    const float d = std::min (area.getWidth(), area.getHeight());
    const auto square = Rectangle<float> (d, d).withCentre (area.getCentre());
    const float cx = square.getCentreX(), cy = square.getCentreY();
    // A knob 90 units square leaves d at 78, a ring radius of 34.5, a cap radius of 22.77 and a
    // cap size of 46. The gap is 11.73, enough for ticks.
    const float ringR = d * 0.5f - 4.5f;
    const float capR = 0.66f * ringR;
    const int capSize = std::max (10, juce::roundToInt (2.0f * capR));
    const float scale = physicalScaleOf (g);

    // The cap goes first, as its image includes a soft shadow that would otherwise darken the
    // ticks and ring.
    drawCapAt (g, capSpriteFor (capSize, scale), { cx, cy }, scale);

    const auto halo = Rectangle<float> (square.getX() - 1.0f, square.getY() - 1.0f, d + 2.0f, d + 2.0f);
    if (slider.hasKeyboardFocus (true))
    {
        g.setColour (textHi.withAlpha ((juce::uint8) 0xa6));
        g.drawEllipse (halo, 1.3f);
    }
    else if (slider.isMouseOverOrDragging())
    {
        g.setColour (textHi.withAlpha ((juce::uint8) 0x40));
        g.drawEllipse (halo, 0.8f);
    }

    const float sweep = endAngle - startAngle;
    if (ringR - capR >= ticksNeedRingWidth)
    {
        const float inner = capR + 2.5f;
        // The ticks stop at least 5 units short of the ring. That limit only bites for gaps
        // between 10.5 and 10.8, so the outer end stays beyond the inner one.
        const float outer = std::min (ringR - 5.0f, capR + 5.8f);
        // Twenty steps give 21 ticks, both ends included; every fifth is stronger, which marks the
        // quarters of the range.
        for (int i = 0; i <= 20; ++i)
        {
            const float t = startAngle + (float) i * sweep / 20.0f;
            g.setColour (textFaint.withAlpha ((juce::uint8) (i % 5 == 0 ? 0x8c : 0x52)));
            g.drawLine ({ onCircle (cx, cy, inner, t), onCircle (cx, cy, outer, t) }, 1.0f);
        }
    }

    g.setColour (line.withAlpha ((juce::uint8) 0xe6));
    strokeArc (g, cx, cy, ringR, startAngle, endAngle, 1.6f);

    // Assumes pos is a proportion from 0 to 1. With a start of 1.2 pi and an end of 2.8 pi, 0.5
    // gives 2 pi, straight up.
    const float v = startAngle + pos * sweep;
    if (pos > valueArcThreshold)
    {
        g.setColour (accent.withAlpha ((juce::uint8) 0x29));
        strokeArc (g, cx, cy, ringR, startAngle, v, 9.0f);
        // The gradient is fixed to the ring's box and not to the arc, so a growing value uncovers
        // colour instead of stretching it.
        g.setGradientFill (juce::ColourGradient (accent, cx - ringR, cy + ringR, accentLit, cx + ringR, cy - ringR, false));
        strokeArc (g, cx, cy, ringR, startAngle, v, 3.0f);
    }

    g.setColour (textHi.withAlpha ((juce::uint8) 0xeb));
    g.drawLine ({ onCircle (cx, cy, 0.45f * capR, v), onCircle (cx, cy, 0.88f * capR, v) }, 2.0f);

    // Drawn at every position, so the value is still marked when the arc is left out.
    const auto dot = onCircle (cx, cy, ringR, v);
    g.setColour (accentLit.withAlpha ((juce::uint8) 0x59));
    g.fillEllipse (Rectangle<float> (9.0f, 9.0f).withCentre (dot));
    g.setColour (accentLit);
    g.fillEllipse (Rectangle<float> (4.2f, 4.2f).withCentre (dot));
}

juce::Label* GlassLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    label->setJustificationType (juce::Justification::centred);
    label->setColour (juce::Label::textColourId, textHi);
    label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::backgroundWhenEditingColourId, chip);
    // The accent is copied into the label here, unlike in the painters: a later accent change does
    // not reach text boxes that already exist.
    label->setColour (juce::Label::outlineWhenEditingColourId, accent.withAlpha ((juce::uint8) 0x99));
    return label;
}

float GlassLookAndFeel::valueTypeFor (const juce::Component& component)
{
    // Callers pass the slider, not its label, so the property belongs on the slider. An absent
    // property and a false one both give the larger face.
    const auto* tight = component.getProperties().getVarPointer ("t8TightValue");
    return tight != nullptr && static_cast<bool> (*tight) ? 10.5f : 13.5f;
}

Colour GlassLookAndFeel::quantisedTint (Colour c) noexcept
{
    float hue = 0.0f, sat = 0.0f, bright = 0.0f;
    c.getHSB (hue, sat, bright);
    // The default accent has a hue of about 0.024, which rounds to 1/24, and a saturation of
    // 0.831, which rounds to 13/16.
    hue = std::round (hue * tintHueSteps) / tintHueSteps;
    sat = std::round (sat * tintSatSteps) / tintSatSteps;
    bright = std::round (bright * tintBrightSteps) / tintBrightSteps;
    return Colour (hue, sat, bright, (juce::uint8) 0xff);
}

const juce::Image& GlassLookAndFeel::capSpriteFor (int size, float scale)
{
    const Colour tint = quantisedTint (accent);

    // Size alone is the key, so there is one entry per size. Using one size at two scales in turn
    // therefore renders it again at each switch.
    auto entry = std::find_if (caps.begin(), caps.end(), [size] (const CapSprite& c) { return c.size == size; });
    const bool found = entry != caps.end();
    // Otherwise takes the least recently used entry. Empty ones have lastUse 0 and go first, so
    // nothing is evicted until a 25th size arrives.
    if (! found)
        entry = std::min_element (caps.begin(), caps.end(),
                                  [] (const CapSprite& a, const CapSprite& b) { return a.lastUse < b.lastUse; });

    // A size of 0 matches an empty entry, but its transparent tint cannot equal the opaque one
    // here, so it is still rendered.
    if (! found || entry->tint != tint || ! approximatelySame (entry->scale, scale))
    {
        entry->size = size;
        entry->tint = tint;
        entry->scale = scale;
        entry->image = renderTactileCap (size, tint, scale);
    }

    // Incremented before storing, so a used entry is above the 0 that marks an empty one.
    entry->lastUse = ++useCounter;
    return entry->image;
}
} // namespace tessel8::glass
