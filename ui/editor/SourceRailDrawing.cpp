// The source rail's drawing: a private canvas, a copy of the deck at the display's pixel size,
// into which only the knob or key whose look changed is redrawn; the canvas is then shown scaled
// to the component and the texts are drawn over it.

#include "stage/PlotLibrary.h"
#include "ui/art/ImageOps.h"
#include "ui/art/Lettering.h"
#include "ui/editor/SourceRail.h"
#include "ui/look/Palettes.h"
#include "ui/stage/StageOverlay.h"
#include "ui/stage/SrgbTables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace lumerand::ui
{
namespace
{
/** Design geometry of the deck, in units. */
constexpr float kJewelX = 60.0f, kJewelY = 65.0f, kJewelHalf = 17.0f;
constexpr float kKnobOffset = 28.0f;       // knob grid centres sit this far right and down
constexpr float kKnobReach = 52.0f;        // a knob's drawing region round its centre
constexpr float kKnobBody = 96.0f;         // side of a knob's film strip frame
// The frame's top goes 0.49272 of its height above the knob's centre, not half, so a 96 pixel
// frame has its middle about 0.7 pixels below that centre.
constexpr float kFrameDrop = 0.49272f;     // the frame sits slightly lower than centred
constexpr float kArcInner = 28.0f, kArcOuter = 52.0f;
// Degrees clockwise from straight up: the sweep runs from -135 to +135, so a half-way value ends
// at the top. The edge is the full width of the soft end, half of it on each side of the value.
constexpr float kArcStartDeg = -135.0f, kArcSweepDeg = 270.0f, kArcEdgeDeg = 3.0f;
// Marks a pixel off the ring. It must stay above the 180 degrees that a real angle can reach,
// because the run builder tests against it with a plain comparison.
constexpr float kNoAngle = 1.0e9f;
constexpr float kKeyY = 602.0f, kKeyHalfW = 27.0f, kKeyHalfH = 21.0f;
constexpr float kPressHalfW = 17.0f, kPressHalfH = 11.0f, kPressCorner = 4.0f, kPressDim = 0.85f;
constexpr int kFrames = 60;
constexpr size_t kMaxStale = 32;
constexpr float kArcLitFrom = 0.001f; // values below show no arc
/** The track name's face and height, design units. */
constexpr const char* kNameFace = "Archivo-LRTrack.ttf";
constexpr float kNameHeight = 15.0f;

/** Light amounts and lens gains by knob state. */
constexpr float kArcHover = 1.2f, kArcPressed = 1.35f;
constexpr float kLensHover = 1.15f, kLensPressed = 1.3f, kLensIdle = 0.35f;
constexpr float kKeyOn = 1.0f, kKeyTouched = 0.18f;

/** Tint law: greys and the backing-vocal hue give the deck pink. */
constexpr float kGreySaturation = 0.15f, kBgvHueTolerance = 0.006f;
// The gain reaches the cap at a saturation of 0.35 (0.35 * 2.4 = 0.84), so more vivid track
// colours all give the same strength of light.
constexpr float kSaturationGain = 2.4f, kSaturationMax = 0.84f;

constexpr std::array<const char*, 4> kReadoutCaptions { "DISTANCE", "ANGLE", "DIRECT / ROOM", "FIRST REFLECTION" };
constexpr std::array<const char*, 4> kReadoutUnits { "m", "\xc2\xb0", "dB", "ms" };
// The order must match KeyIndex, since drawKey indexes this table with it.
constexpr std::array<art::DeckSet::Member, 3> kKeyArt { &art::DeckSet::key_lock, &art::DeckSet::key_solo,
                                                         &art::DeckSet::key_roomonly };

/** The film frame showing a knob at `p` (0..1). */
int knobFrameAt (float p)
{
    // Gives 0 to 60, so there are 61 possible frames. Neighbouring values share one: 0.500 and
    // 0.505 both give frame 30, which lets drawBody reuse its layer while the arc still moves.
    return juce::roundToInt ((float) kFrames * p);
}

const char* lensStrip (bool enabled)
{
    return enabled ? "knob_secondary_lens" : "knob_secondary_lensidle";
}

juce::Rectangle<int> spanning (float x0, float y0, float x1, float y1)
{
    // Both edges round outwards, so no partly covered pixel is left out: 10.2 to 20.1 becomes
    // column 10 with a width of 11.
    const int l = (int) std::floor (x0), t = (int) std::floor (y0);
    return { l, t, (int) std::ceil (x1) - l, (int) std::ceil (y1) - t };
}

// The index follows kReadoutCaptions and kReadoutUnits. A negative distance prints as 0.0, and a
// level of zero or more gets a plus sign, so 3 prints as +3.0.
juce::String readoutText (int index, float value)
{
    char text[32];
    switch (index)
    {
        case 0: std::snprintf (text, sizeof (text), "%.1f", (double) std::max (value, 0.0f)); break;
        // + 0.0 turns a rounded -0 into 0.
        case 1: std::snprintf (text, sizeof (text), "%.0f", std::nearbyint ((double) value) + 0.0); break;
        case 2: std::snprintf (text, sizeof (text), "%s%.1f", value >= 0.0f ? "+" : "", (double) value); break;
        default: std::snprintf (text, sizeof (text), "%.1f", (double) value); break;
    }
    return juce::String (text);
}

uint8_t channelMax (const uint8_t* p)
{
    // The fourth byte, alpha, is left out: lightLens takes the brightest colour channel as the
    // strength of the light.
    return std::max ({ p[0], p[1], p[2] });
}

/** Copies the pixels of `from` starting at `fromAt` into `area` of `to` (both ARGB, the area
    inside both). */
void copyPixels (const juce::Image& from, juce::Point<int> fromAt, juce::Image& to, juce::Rectangle<int> area)
{
    // Nothing is clipped here, so the caller must have cut the area to both images. The row length
    // uses the source's pixel stride for both, which is why the formats must agree.
    const juce::Image::BitmapData src (from, fromAt.x, fromAt.y, area.getWidth(), area.getHeight());
    juce::Image::BitmapData dst (to, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                 juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < area.getHeight(); ++y)
        std::memcpy (dst.getLinePointer (y), src.getLinePointer (y), (size_t) area.getWidth() * (size_t) src.pixelStride);
}
} // namespace

// ---- art -------------------------------------------------------------------------------------

void SourceRail::rebuildArt (float scale)
{
    const float want = art::wantedDensity ((float) getWidth() / kDesignWidth, scale);
    deckSet = &art::deckFor (want);
    knobSet = &art::knobsFor (want);
    // This factor turns design units into canvas pixels for all the geometry drawn into the
    // canvas, while the texts scale by the component's width instead.
    pixelsPerUnit = want;
    artScale = scale;
    // paint() rounds the size in the same way and compares the two. If the formulas differed, it
    // could rebuild the art at every paint.
    canvasSize = { juce::roundToInt ((float) getWidth() * scale), juce::roundToInt ((float) getHeight() * scale) };
    const int w = std::max (1, canvasSize.x), h = std::max (1, canvasSize.y);
    // The plain deck stays in base, without lights or knobs, because restoreRegion copies from it
    // to wipe old drawing. A size of zero is raised to one pixel so that an image can be made.
    base = deckSet->deck.isValid() ? art::scaledByArea (deckSet->deck, w, h)
                                   : juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    canvas = base.createCopy();
    // No look has a key near -9: enabled knobs give 0 or more and disabled ones -2 to -1. Every
    // knob is therefore redrawn at the next paint.
    knobDrawn.fill (-9.0f);
    // Key codes run from 0 to 7, so -1 matches none of them and forces a redraw.
    keyDrawn.fill (-1);
    tintDrawn = 0;
    // The kept layers hold pixels at the old canvas size and density, so they go together with it.
    knobLayers = {};
    keyLights = {};
    jewelGlass = {};
    canvasParts = {};
    canvasStale.clear();

    // Each arc pixel's angle round the ring, 0 straight up and growing clockwise, so lighting an
    // arc to a value is one comparison per pixel.
    const int n = deckSet->arc_00.isValid() ? deckSet->arc_00.getWidth() : 0;
    const float density = deckSet->scale;
    arcSize = n;
    arcAngles.assign ((size_t) n * (size_t) n, kNoAngle);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            // Offsets are taken from the pixel's centre. With n = 104 and a density of 1, row 0
            // and column 52 give dx 0.5 and dy -51.5: a radius of about 51.5, on the ring, and an
            // angle of about 0.6 degrees.
            const float dy = (float) i + 0.5f - (float) n / 2.0f, dx = (float) j + 0.5f - (float) n / 2.0f;
            // Dividing by the art's density turns picture pixels into design units, so the same
            // ring limits serve every set.
            const float r = std::hypot (dx, dy) / density;
            if (r >= kArcInner && r <= kArcOuter)
                arcAngles[(size_t) i * (size_t) n + (size_t) j] = std::atan2 (dx, -dy) * 57.295776f;
        }
    arcRuns.clear();
    for (int i = 0; i < n; ++i)
    {
        const float* row = arcAngles.data() + (size_t) i * (size_t) n;
        for (int j = 0; j < n;)
        {
            if (row[j] >= kNoAngle)
            {
                ++j;
                continue;
            }
            // A run ends where the ring does or where its angle turns (below the centre it falls
            // to -180 and comes back from +180).
            const int begin = j++;
            // The second pixel is taken unconditionally, as it sets the direction. Each later one
            // must keep the direction of the step before it. The pixel that breaks it is not
            // consumed and begins the next run.
            while (j < n && row[j] < kNoAngle && (j == begin + 1 || (row[j] >= row[j - 1]) == (row[j - 1] >= row[j - 2])))
                ++j;
            // The end is exclusive. A run of one pixel has no direction and counts as rising.
            arcRuns.push_back ({ i, begin, j, j == begin + 1 || row[begin + 1] >= row[begin] });
        }
    }
    // litArc writes only pixels inside runs and keeps a scratch of matching size, so one lit under
    // the old runs could leave light where the new runs do not reach.
    arcScratch = {};
}

void SourceRail::restoreRegion (juce::Rectangle<int> region)
{
    // copyPixels needs an area inside both images. The base and the canvas have the same size, so
    // one cut serves for both.
    region = region.getIntersection (canvas.getBounds());
    if (region.isEmpty())
        return;
    copyPixels (base, region.getPosition(), canvas, region);
    markStale (region);
}

void SourceRail::markStale (juce::Rectangle<int> region)
{
    // Everything drawn into the canvas lies in a region restored first, so this is where the
    // split's opaque copy learns what to copy again; a long backlog (paints that showed
    // nothing) is cheaper to split afresh.
    if (canvasParts.picture.isNull())
        return;
    // Dropping the split loses nothing: drawCanvas then makes a new one from the whole canvas,
    // which already holds the areas in the backlog.
    if (canvasStale.size() >= kMaxStale)
    {
        canvasParts = {};
        canvasStale.clear();
        return;
    }
    // Just the place is noted. The pixels are read in drawCanvas, after all drawing is done, so a
    // region may be marked before its light is added.
    canvasStale.push_back (region);
}

juce::Colour SourceRail::lightTint() const
{
    static const float bgvHue = stage::roleHue ("bgv").getHue();
    const juce::Colour c (colour);
    const auto r = c.getRed(), g = c.getGreen(), b = c.getBlue();
    const int hi = std::max ({ r, g, b }), lo = std::min ({ r, g, b });
    // Black and fully transparent colours have no usable hue. Leaving here also keeps the division
    // below from dividing by zero.
    if (hi == 0 || c.getAlpha() == 0)
        return theme::deckPink;
    // For red 200, green 180 and blue 180 this is 20 / 200 = 0.1, below the grey limit, so that
    // colour gives the deck pink.
    const float saturation = (float) (hi - lo) / (float) hi;
    const float hue = hi == lo ? 0.0f : c.getHue();
    // Hue is counted in turns from 0 to 1, so the tolerance of 0.006 is about two degrees either
    // way.
    if (saturation < kGreySaturation || std::abs (hue - bgvHue) < kBgvHueTolerance)
        return theme::deckPink;
    // The track colour's own brightness is dropped and full value used, so a dark track colour
    // still lights the deck. A saturation of 0.3 becomes 0.72, while 0.4 would give 0.96 and is
    // capped at 0.84.
    return juce::Colour::fromHSV (hue, std::min (saturation * kSaturationGain, kSaturationMax), 1.0f, 1.0f);
}

void SourceRail::tintJewel()
{
    const float k = pixelsPerUnit;
    // The jewel's box is 43 to 77 units across and 48 to 82 down, rounded outwards and kept inside
    // the canvas. At 1.5 pixels per unit the columns are 64 to 116.
    const int x0 = std::max (0, (int) std::floor ((kJewelX - kJewelHalf) * k));
    const int y0 = std::max (0, (int) std::floor ((kJewelY - kJewelHalf) * k));
    const int x1 = std::min (canvas.getWidth(), (int) std::ceil ((kJewelX + kJewelHalf) * k));
    const int y1 = std::min (canvas.getHeight(), (int) std::ceil ((kJewelY + kJewelHalf) * k));
    const juce::Rectangle<int> area (x0, y0, x1 - x0, y1 - y0);
    // The glass multiplies what is already in the canvas, so without a fresh deck beneath it each
    // new tint would darken and colour the last one.
    restoreRegion (area);
    if (deckSet->jewel.isNull() || area.isEmpty())
        return;

    // Resampling happens when the size differs from the kept picture. The kept glass is untinted,
    // so a new colour needs just the pixel loop below.
    if (jewelGlass.getBounds() != area.withZeroOrigin())
    {
        jewelGlass = juce::Image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (jewelGlass);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (deckSet->jewel, 0, 0, area.getWidth(), area.getHeight(), 0, 0, deckSet->jewel.getWidth(),
                     deckSet->jewel.getHeight());
    }
    // The glass colours what lies under it and adds its own tinted highlights (channels in
    // memory order blue, green, red, alpha).
    const juce::Colour tint (tintDrawn);
    const float tc[3] { tint.getFloatBlue(), tint.getFloatGreen(), tint.getFloatRed() };
    const juce::Image::BitmapData src (jewelGlass, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (canvas, x0, y0, area.getWidth(), area.getHeight(), juce::Image::BitmapData::readWrite);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const uint8_t* j = src.getPixelPointer (x, y);
            if (j[3] == 0)
                continue;
            const float a = (float) j[3] / 255.0f;
            uint8_t* d = dst.getPixelPointer (x, y);
            for (int ch = 0; ch < 3; ++ch)
            {
                // Full glass (a = 1) over a channel of 100 with a tint share of 0.5 leaves 50. A
                // glass value of 60 then adds 30, giving 80.
                const int under = (int) ((float) d[ch] * ((1.0f - a) + a * tc[ch]));
                const int v = under + (int) std::lround ((float) j[ch] * tc[ch]);
                // The canvas is premultiplied, so a colour channel may not exceed the pixel's
                // alpha.
                d[ch] = (uint8_t) std::clamp (v, 0, (int) d[3]);
            }
        }
}

// ---- knobs -----------------------------------------------------------------------------------

juce::Point<float> SourceRail::knobCentre (int index) const
{
    // Knobs are numbered row by row, three to a row: index 4 is the second column of the second
    // row.
    return { (art::deck::knobCols[index % 3] + kKnobOffset) * pixelsPerUnit,
             (art::deck::knobRows[index / 3] + kKnobOffset) * pixelsPerUnit };
}

SourceRail::KnobLook SourceRail::lookOf (int index) const
{
    const auto& knob = controls[(size_t) index]->knob;
    KnobLook look;
    look.enabled = knob.isEnabled();
    // Pressed wins over hover, and a disabled knob is neither, so at most one of the two is set.
    look.pressed = look.enabled && knob.isMouseButtonDown (false);
    look.hover = look.enabled && ! look.pressed && knob.isMouseOverOrDragging (false);
    const double range = knob.getMaximum() - knob.getMinimum();
    // A knob with an empty range counts as being at its start, which avoids a division by zero.
    look.p = range > 0.0 ? (float) std::clamp ((knob.getValue() - knob.getMinimum()) / range, 0.0, 1.0) : 0.0f;
    // Since p stays within 0 to 1, the states occupy separate bands: 0 to 1 idle, 10 to 11
    // hovered, 20 to 21 pressed, -1 to -2 disabled. A hovered knob at 0.4 has key 10.4, a disabled
    // one -1.4.
    look.key = look.enabled ? look.p + 10.0f * (float) look.hover + 20.0f * (float) look.pressed : -1.0f - look.p;
    return look;
}

bool SourceRail::KnobLook::changedFrom (float drawn) const
{
    return std::abs (key - drawn) > 0.0001f;
}

juce::Rectangle<int> SourceRail::knobRegion (int index) const
{
    const float k = pixelsPerUnit;
    const auto c = knobCentre (index);
    // The reach equals the outer radius of the arc ring, and the extra pixel on each side leaves
    // room for smoothed edges. Everything drawn for the knob must stay inside, as this is the area
    // that is restored.
    return spanning (c.x - kKnobReach * k - 1.0f, c.y - kKnobReach * k - 1.0f, c.x + kKnobReach * k + 1.0f,
                     c.y + kKnobReach * k + 1.0f)
        .getIntersection (canvas.getBounds());
}

void SourceRail::warmKnobs()
{
    const auto* peer = getPeer();
    // An existing canvas means that the art has already been built, and without a peer the display
    // scale is unknown.
    if (! canvas.isNull() || peer == nullptr || getWidth() <= 0)
        return;
    // The scale the first paint will find, as paint() takes it.
    const float scale = std::max (1.0f, (float) peer->getPlatformScaleFactor());
    // The density, frame and size must be worked out as rebuildArt and drawKnob do it, or the
    // frames warmed here would not be the ones drawn.
    const float k = art::wantedDensity ((float) getWidth() / kDesignWidth, scale);
    const auto& set = art::knobsFor (k);
    std::vector<art::KnobFrameWanted> wanted;
    for (int i = 0; i < (int) controls.size(); ++i)
    {
        const auto look = lookOf (i);
        const int frame = knobFrameAt (look.p), size = juce::roundToInt (kKnobBody * k);
        wanted.push_back ({ "knob_secondary", frame, size });
        wanted.push_back ({ lensStrip (look.enabled), frame, size });
    }
    art::warmKnobFrames (set, wanted);
}

void SourceRail::drawKnob (int index)
{
    const auto look = lookOf (index);
    // paint() asks for every knob each time, and this test makes an unchanged one cost almost
    // nothing. A new tint does not alter the key, so paint() resets knobDrawn for it.
    if (! look.changedFrom (knobDrawn[(size_t) index]))
        return;
    knobDrawn[(size_t) index] = look.key;
    const bool enabled = look.enabled, pressed = look.pressed, hover = look.hover;
    const float p = look.p;

    const float k = pixelsPerUnit;
    const auto c = knobCentre (index);
    const auto region = knobRegion (index);

    const int frame = knobFrameAt (p);
    const int size = juce::roundToInt (kKnobBody * k);
    // With the centre at 100, 100 and a size of 96, the frame's corner is at 52, 53.
    const int left = juce::roundToInt (c.x - (float) size / 2.0f), top = juce::roundToInt (c.y - kFrameDrop * (float) size);
    const juce::Colour tint (tintDrawn);
    // The checks come first because drawBody dereferences knobSet. It also replaces the whole
    // region, removing the previous light, which would otherwise add up from one redraw to the
    // next.
    const bool body = knobSet != nullptr && knobSet->available && drawBody (index, region, frame, size, { left, top });
    if (! body)
        restoreRegion (region);
    if (enabled && p > kArcLitFrom)
        lightArc (index, region, p, pressed ? kArcPressed : hover ? kArcHover : 1.0f, tint);
    if (body)
    {
        // The lens uses the same frame, size and corner as the body, so that its light falls on
        // the right part of the turned knob.
        const auto lens = art::knobFrame (*knobSet, lensStrip (enabled), frame, size);
        const float gain = ! enabled ? kLensIdle : pressed ? kLensPressed : hover ? kLensHover : 1.0f;
        lightLens (lens, { left, top, size, size }, gain, tint);
    }
}

bool SourceRail::drawBody (int index, juce::Rectangle<int> region, int frame, int size, juce::Point<int> topLeft)
{
    auto& layers = knobLayers[(size_t) index];
    // Hovering, pressing or a new tint leaves the frame as it was, so the kept body is copied back
    // and just the lights are added again.
    if (layers.bodyFrame == frame && layers.body.getBounds() == region.withZeroOrigin() && ! region.isEmpty())
    {
        copyPixels (layers.body, {}, canvas, region);
        markStale (region);
        return true;
    }
    restoreRegion (region);
    const auto img = art::knobFrame (*knobSet, "knob_secondary", frame, size);
    if (! img.isValid())
        return false;
    {
        // The clip keeps the frame inside the restored region. The inner scope ends the graphics
        // context before the canvas pixels are read back below.
        juce::Graphics g (canvas);
        g.reduceClipRegion (region);
        g.drawImageAt (img, topLeft.x, topLeft.y);
    }
    if (! region.isEmpty())
    {
        // The image is not cleared, since the copy fills every pixel. It is taken before any light
        // is added, so the layer suits every tint.
        layers.body = juce::Image (juce::Image::ARGB, region.getWidth(), region.getHeight(), false, juce::SoftwareImageType());
        copyPixels (canvas, region.getPosition(), layers.body, region.withZeroOrigin());
        layers.bodyFrame = frame;
    }
    return true;
}

const juce::Image* SourceRail::arcPicture (int index) const
{
    const int row = index / 3, col = index % 3;
    // The six arcs follow each other from entry 2 of the table, row by row, so knob 4 uses entry
    // 6.
    const auto& arc = deckSet->*(art::DeckSet::files[(size_t) (2 + row * 3 + col)].second);
    const int n = arcSize;
    // The dense set's lower arcs are a row short of square; the angle table still covers them.
    if (arc.isNull() || n == 0 || arc.getWidth() != n || arc.getHeight() > n || arc.getFormat() != juce::Image::ARGB)
        return nullptr;
    return &arc;
}

void SourceRail::makeArc (int index, float p)
{
    const int n = arcSize;
    const auto c = knobCentre (index);
    // The picture's middle moves to the origin first, so scaling keeps it centred, and then goes
    // to the knob's centre. An arc 208 pixels wide at density 2 covers 104 canvas pixels at one
    // pixel per unit.
    const auto toCanvas = juce::AffineTransform::translation (-(float) n / 2.0f, -(float) n / 2.0f)
                              .scaled (pixelsPerUnit / deckSet->scale)
                              .translated (c.x, c.y);
    auto& layers = knobLayers[(size_t) index];
    // The arc picture is dereferenced unchecked, so lightArc tests it before calling.
    layers.arc = art::drawnLight (knobRegion (index), litArc (*arcPicture (index), p), toCanvas);
    layers.arcValue = p;
}

void SourceRail::lightArc (int index, juce::Rectangle<int> region, float p, float amount, juce::Colour tint)
{
    if (arcPicture (index) == nullptr)
        return;
    auto& layers = knobLayers[(size_t) index];
    // The layer depends on the value alone. Tint and amount are applied when it is added, so
    // hovering or a new colour does not make it again.
    if (layers.arc.isNull() || layers.arcValue != p)
        makeArc (index, p);
    art::addDrawnLight (canvas, region.getPosition(), layers.arc, tint, amount);
}

const juce::Image& SourceRail::litArc (const juce::Image& arc, float p)
{
    // The lit part runs from the start to the value with a soft edge a few degrees wide. Along
    // a run the angle only rises or only falls, so its light does the same: the run splits into
    // a whole part copied, the soft edge weighed pixel by pixel, and a dark part. Every pixel of
    // a run is written, so the scratch stays clear off the ring.
    const float target = kArcStartDeg + kArcSweepDeg * p;
    const int n = arcSize, rows = arc.getHeight();
    if (arcScratch.getBounds() != arc.getBounds())
        arcScratch = juce::Image (juce::Image::ARGB, n, rows, true, juce::SoftwareImageType());
    const juce::Image::BitmapData src (arc, 0, 0, n, rows);
    juce::Image::BitmapData dst (arcScratch, juce::Image::BitmapData::writeOnly);
    for (const auto& run : arcRuns)
    {
        // Runs are stored from the top row down, so once one lies below a shorter picture all the
        // rest do too.
        if (run.row >= rows)
            break;
        const float* angles = arcAngles.data() + (size_t) run.row * (size_t) n;
        const uint8_t* s = src.getLinePointer (run.row);
        uint8_t* d = dst.getLinePointer (run.row);
        // With the target at 0 degrees, a pixel at -1.5 or less gets 1, one at 0 gets a half and
        // one at 1.5 or more gets 0.
        const auto share = [&] (int x) { return std::clamp ((target - angles[x]) / kArcEdgeDeg + 0.5f, 0.0f, 1.0f); };
        // The first pixel, from the rising end, whose share is below `level`.
        const auto firstBelow = [&] (float level) {
            // A binary search works because the share does not grow away from the rising end. When
            // no pixel is below the level, the result is the run's length.
            int lo = 0, hi = run.end - run.begin;
            while (lo < hi)
            {
                const int mid = (lo + hi) / 2;
                const int x = run.rising ? run.begin + mid : run.end - 1 - mid;
                if (share (x) < level)
                    hi = mid;
                else
                    lo = mid + 1;
            }
            return lo;
        };
        // A share below the smallest positive normal float is in effect zero, so the second search
        // finds where the light ends.
        const int whole = firstBelow (1.0f), lit = std::max (whole, firstBelow (std::numeric_limits<float>::min()));
        const int len = run.end - run.begin;
        // Pixel offsets from the rising end: [0, whole) whole, [whole, lit) soft, [lit, len) dark.
        const auto span = [&] (int from, int to) { // rising-end offsets to columns [begin, end)
            // In a falling run the rising end is on the right, so offsets count back from the end:
            // for columns 10 to 20, offsets 0 to 3 become columns 17 to 20.
            return run.rising ? std::pair { run.begin + from, run.begin + to } : std::pair { run.end - to, run.end - from };
        };
        const auto [w0, w1] = span (0, whole);
        // Four bytes per pixel holds because arcPicture refuses any format but ARGB.
        std::memcpy (d + 4 * w0, s + 4 * w0, (size_t) (w1 - w0) * 4);
        const auto [e0, e1] = span (whole, lit);
        for (int x = e0; x < e1; ++x)
        {
            // All four channels are weighed alike, alpha included, so the pixel stays
            // premultiplied.
            const float m = share (x);
            for (int ch = 0; ch < 4; ++ch)
                d[4 * x + ch] = (uint8_t) ((float) s[4 * x + ch] * m);
        }
        const auto [z0, z1] = span (lit, len);
        // The scratch still holds the last call's light, so the dark part has to be cleared when a
        // value goes down.
        std::memset (d + 4 * z0, 0, (size_t) (z1 - z0) * 4);
    }
    return arcScratch;
}

void SourceRail::lightLens (const juce::Image& lens, juce::Rectangle<int> area, float gain, juce::Colour tint)
{
    const auto clip = area.getIntersection (canvas.getBounds())
                          .getIntersection (lens.getBounds().translated (area.getX(), area.getY()));
    if (lens.isNull() || clip.isEmpty())
        return;
    // Coloured light added in linear light, never beyond the premultiplied alpha.
    const auto& tables = raster::srgb();
    // The tint is in the pixels' byte order, blue first, and the gain is multiplied in once here
    // instead of at each pixel.
    const float t[3] { tables.toLinear[tint.getBlue()] * gain, tables.toLinear[tint.getGreen()] * gain,
                       tables.toLinear[tint.getRed()] * gain };
    const juce::Image::BitmapData src (lens, clip.getX() - area.getX(), clip.getY() - area.getY(), clip.getWidth(),
                                       clip.getHeight());
    juce::Image::BitmapData dst (canvas, clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight(),
                                 juce::Image::BitmapData::readWrite);
    for (int y = 0; y < clip.getHeight(); ++y)
        for (int x = 0; x < clip.getWidth(); ++x)
        {
            // Just the strength of the lens picture counts: its own hue is dropped, and the tint
            // alone sets the colour.
            const float light = tables.toLinear[channelMax (src.getPixelPointer (x, y))];
            if (light <= 0.00001f)
                continue;
            uint8_t* d = dst.getPixelPointer (x, y);
            for (int ch = 0; ch < 3; ++ch)
            {
                // The sum can pass 1 where the light falls on a bright pixel or the gain is above
                // 1, so the index is clamped to the table's last entry.
                const int i = std::clamp ((int) ((tables.toLinear[d[ch]] + light * t[ch]) * 65535.0f + 0.5f), 0, 65535);
                d[ch] = std::min (d[3], tables.toSrgb[(size_t) i]);
            }
        }
}

// ---- keys ------------------------------------------------------------------------------------

void SourceRail::drawKey (int index)
{
    const DeckKey* keys[] { &levelLockKey, &soloKey, &roomOnlyKey };
    const auto& key = *keys[index];
    const bool on = key.getToggleState();
    const int b = (int) key.getState();
    // Bit 0 is on, bit 1 touched in any way, bit 2 held down: a lit key held down gives 7, an
    // unlit one under the mouse 2.
    const int code = (on ? 1 : 0) + 2 * (b != 0 ? 1 : 0) + 4 * (b == 2 ? 1 : 0);
    if (code == keyDrawn[(size_t) index])
        return;
    keyDrawn[(size_t) index] = code;

    const float k = pixelsPerUnit;
    const float cx = art::deck::knobCols[index] + kKnobOffset;
    // The uncut box is kept apart from the region because the light's stretch is measured on it. A
    // key cut by the canvas edge then keeps its proportions.
    const auto full = spanning ((cx - kKeyHalfW) * k, (kKeyY - kKeyHalfH) * k, (cx + kKeyHalfW) * k, (kKeyY + kKeyHalfH) * k);
    const auto region = full.getIntersection (canvas.getBounds());
    restoreRegion (region);
    const auto& light = deckSet->*kKeyArt[(size_t) index];
    if (light.isNull())
        return;
    if (on || b != 0)
    {
        auto& drawn = keyLights[(size_t) index];
        if (drawn.isNull())
        {
            const auto stretch = juce::AffineTransform::scale ((float) full.getWidth() / (float) light.getWidth(),
                                                               (float) full.getHeight() / (float) light.getHeight())
                                     .translated ((float) full.getX(), (float) full.getY());
            // The kept light has no tint, so a change of colour or state just adds it again.
            // rebuildArt drops it when the size changes.
            drawn = art::drawnLight (region, light, stretch);
        }
        art::addDrawnLight (canvas, region.getPosition(), drawn, juce::Colour (tintDrawn), on ? kKeyOn : kKeyTouched);
    }
    if (b == 2)
    {
        // Dimming comes after the light, so a lit key darkens together with its glow. The dimmed
        // patch, 34 by 22 units, is smaller than the key's restored region of 54 by 42.
        juce::Path pressed;
        pressed.addRoundedRectangle ((cx - kPressHalfW) * k, (kKeyY - kPressHalfH) * k, 2.0f * kPressHalfW * k,
                                     2.0f * kPressHalfH * k, kPressCorner * k);
        art::scaleBrightness (canvas, pressed, kPressDim);
    }
}

// ---- paint -----------------------------------------------------------------------------------

void SourceRail::paint (juce::Graphics& g)
{
    const float scale = std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const juce::Point<int> size { juce::roundToInt ((float) getWidth() * scale), juce::roundToInt ((float) getHeight() * scale) };
    const bool rebuild = canvas.isNull() || scale != artScale || size != canvasSize;
    if (rebuild)
        rebuildArt (scale);
    // Without a deck picture nothing is drawn at all, not even the texts.
    if (deckSet == nullptr || deckSet->deck.isNull())
        return;

    const auto tint = lightTint().getARGB();
    // After a rebuild tintDrawn is 0, so this branch also draws the first jewel. tintDrawn must be
    // set before tintJewel, which reads its colour from there, as the knobs and keys do
    // afterwards.
    if (tint != tintDrawn)
    {
        knobDrawn.fill (-9.0f);
        keyDrawn.fill (-1);
        tintDrawn = tint;
        tintJewel();
    }
    for (int i = 0; i < (int) controls.size(); ++i)
        drawKnob (i);
    for (int j = 0; j < 3; ++j)
        drawKey (j);

    // The canvas has been brought up to date even when nothing is visible, so an empty clip skips
    // just the copy to the screen.
    if (! g.getClipBounds().isEmpty())
        drawCanvas (g, scale, rebuild);
    if (boundSource() != nullptr)
        drawTexts (g);
}

void SourceRail::drawCanvas (juce::Graphics& g, float scale, bool rebuilt)
{
    // At a whole display scale the canvas's pixels land on whole device pixels and its opaque
    // middle is copied rather than blended. The copy is made on the second paint at a size, so
    // a run of scale changes (a window dragged across screens) does not pay for it.
    if (scale != std::floor (scale) || rebuilt)
    {
        // The canvas is in device pixels and the graphics context in component units, so it is
        // shrunk by the scale: a canvas 588 wide at scale 1.5 covers 392 units.
        g.drawImageTransformed (canvas, juce::AffineTransform::scale (1.0f / scale));
        return;
    }
    if (canvasParts.picture.isNull())
        canvasParts = art::splitOpaque (canvas);
    // This must follow all knob and key drawing, since it copies the canvas as it is now. The list
    // is then emptied so that the next paint copies just newer changes.
    for (const auto& stale : canvasStale)
        art::refreshOpaque (canvasParts, stale);
    canvasStale.clear();
    juce::Graphics::ScopedSaveState save (g);
    g.addTransform (juce::AffineTransform::scale (1.0f / scale));
    art::drawSplit (g, canvasParts, 0, 0);
}

juce::String SourceRail::nameLine() const
{
    // The name gives way before its number, which tells it from a track of the same name.
    const float s = (float) getWidth() / kDesignWidth;
    return art::fitted (overlay::sourceName (nameText), nameTag, art::cut (kNameFace, kNameHeight * s), kNameArea.getWidth() * s);
}

void SourceRail::drawTexts (juce::Graphics& g)
{
    // Texts go straight to the component, so they scale by its width and not by pixelsPerUnit,
    // which already includes the display scale.
    const float s = (float) getWidth() / kDesignWidth;
    const auto rect = [s] (float l, float t, float w, float h) { return juce::Rectangle<float> (l * s, t * s, w * s, h * s); };
    const auto left = juce::Justification::centredLeft;
    const auto text = [&] (const juce::String& t, const char* face, float height, float kerning, juce::uint32 ink,
                           juce::Rectangle<float> area, juce::Justification j) {
        auto font = art::cut (face, height * s);
        if (kerning != 0.0f)
            font = font.withExtraKerningFactor (kerning);
        // A text too long for its place ends in an ellipsis rather than being cut mid-letter.
        art::drawLitText (g, art::fitted (t, font, area.getWidth()), font, juce::Colour (ink), area, j, 0.0f);
    };

    // nameLine has already fitted the name with its number kept, so it bypasses the helper, whose
    // own cut could remove the number.
    art::drawLitText (g, nameLine(), art::cut (kNameFace, kNameHeight * s), juce::Colour (kValueInk), kNameArea * s, left, 0.0f);
    auto roleLine = art::capitals (roleText);
    if (groupText.isNotEmpty())
        roleLine << "   " << juce::String (juce::CharPointer_UTF8 ("\xc2\xb7")) << "   " << art::capitals (groupText);
    text (roleLine, "Archivo-LRCaption.ttf", 7.5f, 0.15f, kUnitInk, rect (90, 69, 206, 12), left);

    // The face is measured at its design height, so the width is in design units and can be added
    // to other positions before rect scales them all.
    const auto readFace = art::cut ("Archivo-LRRead.ttf", 13.5f);
    for (int i = 0; i < 4; ++i)
    {
        // The read-outs form two columns and two rows: index 3 is at 180, 114 and, with the offset
        // of 28, has its caption at 208, 142.
        const float x = i % 2 == 0 ? 30.0f : 180.0f, y = i < 2 ? 80.0f : 114.0f;
        const auto value = readoutText (i, readouts[(size_t) i]);
        const float w = readFace.getStringWidthFloat (value);
        text (kReadoutCaptions[(size_t) i], "Archivo-LRCaption.ttf", 7.0f, 0.14f, kKeyInk, rect (28 + x, 28 + y, 130, 11), left);
        text (value, "Archivo-LRRead.ttf", 13.5f, 0.0f, kValueInk, rect (28 + x, 39 + y, 90, 18), left);
        // The unit begins three units after the measured end of the value, so it moves along as
        // the number gets longer.
        text (juce::CharPointer_UTF8 (kReadoutUnits[(size_t) i]), "Archivo-LRUnit.ttf", 8.5f, 0.0f, kUnitInk,
              rect (31 + x + w, 41.5f + y, 30, 14), left);
    }

    for (int i = 0; i < (int) controls.size(); ++i)
    {
        const auto& c = *controls[(size_t) i];
        // While a value is being typed the box shows its own text, and drawing the value as well
        // would put two texts in one place.
        if (c.box.isEditing())
            continue;
        const bool enabled = c.knob.isEnabled();
        const float col = art::deck::knobCols[i % 3], row = art::deck::knobRows[i / 3];
        // The field is 80 units wide from 12 left of the column, so its middle is at column + 28,
        // exactly below the knob's centre. A disabled knob shows MONO in place of its value.
        text (enabled ? valueText (i, (float) c.knob.getValue()) : juce::String ("MONO"), "Archivo-LRValue.ttf", 11.5f,
              0.0f, enabled ? kLitInk : kOffInk, rect (col - 12, row + 77, 80, 22), juce::Justification::centred);
    }
}
} // namespace lumerand::ui
