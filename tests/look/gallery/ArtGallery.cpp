// Renders every embedded art set, the knob strips, the maker's lock-up and the nine faces
// into one PNG per density, composed the way the surfaces use them (light pictures added as
// tinted light, lens strips in linear light), so the art can be judged by eye.
//
//   look_gallery <output folder>      writes gallery-2x.png and gallery-3.6x.png
//
// It also draws the art layer's own results (knob frames with their lens light, lit text at
// two glows, brightness changes, the lock-up at 760 x 190) into artlayer-2x.png and
// artlayer-3.6x.png, and into artlayer-screen.png at the density a 1.8x layout wants on the
// primary display (run under a 192-dpi virtual screen for the 3.6x sets).

#include "ui/art/ArchivoDefault.h"
#include "ui/art/ArtSets.h"
#include "ui/art/ImageOps.h"
#include "ui/art/Lettering.h"
#include "ui/art/Resources.h"
#include "ui/look/BrandFont.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>

namespace
{
using juce::Colour;
using juce::Image;

// Returns the named picture as a 32-bit image, or a null image when the resource is missing or
// does not decode. Just the missing case is reported on stderr. Callers that open pixel data must
// test isValid first; a null image also counts as zero wide, which composeParts relies on.
Image load (const juce::String& name)
{
    int size = 0;
    const char* data = lumerand::ui::art::resourceFor (name, size);
    if (data == nullptr)
    {
        std::fprintf (stderr, "missing art: %s\n", name.toRawUTF8());
        return {};
    }
    auto decoded = juce::ImageFileFormat::loadFrom (data, (size_t) size);
    if (! decoded.isValid())
        return {};
    // The decoded picture may have three bytes per pixel, but the loops below step through four
    // and read alpha from the last. Drawing it onto a cleared ARGB image gives them one layout,
    // premultiplied, and the software type keeps the pixels in ordinary memory.
    Image argb (Image::ARGB, decoded.getWidth(), decoded.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (argb);
    g.drawImageAt (decoded, 0, 0);
    return argb;
}

// Undoes the sRGB curve for one 0 to 255 level and gives light from 0 to 1. Level 128 comes out as
// about 0.216, not 0.5, which is why lens light is added here and not on the stored levels.
float toLinear (int c)
{
    const float v = (float) c / 255.0f;
    return v <= 0.04045f ? v / 12.92f : std::pow ((v + 0.055f) / 1.055f, 2.4f);
}

// The inverse of toLinear, rounded to a whole level: light of 0.5 becomes 188.
int toSrgb (float l)
{
    // Sums of light can pass 1, so they are limited before the curve; anything brighter ends at
    // 255.
    l = juce::jlimit (0.0f, 1.0f, l);
    const float v = l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow (l, 1.0f / 2.4f) - 0.055f;
    return juce::roundToInt (v * 255.0f);
}

/** Adds a light picture (its premultiplied colour times the tint) at (x, y), like the surfaces do. */
void addLight (Image& dst, const Image& light, int x, int y, Colour tint, float amount, float columnsLit = 1.0f)
{
    if (! light.isValid())
        return;
    // The target's colour bytes are changed and its alpha is left as it was. That suits the
    // gallery sheet, which is filled opaque before any light is added.
    Image::BitmapData d (dst, Image::BitmapData::readWrite);
    Image::BitmapData s (light, Image::BitmapData::readOnly);
    // Light fills from the left edge: a 200-pixel picture at 0.6 contributes its first 120
    // columns. columnsLit must not exceed 1, because the loop below trusts this count when reading
    // the source.
    const int litColumns = (int) std::lround (light.getWidth() * columnsLit);
    for (int j = 0; j < light.getHeight(); ++j)
        for (int i = 0; i < litColumns; ++i)
        {
            const int dx = x + i, dy = y + j;
            // Light pictures may hang over the edge of the target; the pixels outside are dropped.
            if (dx < 0 || dy < 0 || dx >= dst.getWidth() || dy >= dst.getHeight())
                continue;
            const auto* sp = s.getPixelPointer (i, j);
            if (sp[3] == 0)
                continue;
            auto* dp = d.getPixelPointer (dx, dy);
            // The gains stand in blue, green, red order to match the bytes of an ARGB pixel. For
            // the tint ff288c at amount 1 they are about 0.55, 0.16 and 1, so a source pixel of
            // 200 in each channel adds 110, 31 and 200.
            const float gain[3] = { tint.getBlue() / 255.0f * amount, tint.getGreen() / 255.0f * amount,
                                    tint.getRed() / 255.0f * amount };
            // The source is premultiplied, so a faint pixel already holds little colour and its
            // alpha is not applied again. The sum stops at 255, since a plain cast would wrap a
            // bright spot round to dark.
            for (int c = 0; c < 3; ++c)
                dp[c] = (juce::uint8) juce::jmin (255, dp[c] + juce::roundToInt (sp[c] * gain[c]));
        }
}

/** Adds a lens frame (RGB, brightness = light) in linear light, tinted, never past the alpha. */
void addLens (Image& dst, const Image& lens, int x, int y, Colour tint, float gain)
{
    if (! lens.isValid())
        return;
    Image::BitmapData d (dst, Image::BitmapData::readWrite);
    Image::BitmapData s (lens, Image::BitmapData::readOnly);
    // The tint is turned into linear light before the gain is applied, so a gain of 0.35 means 35
    // percent of the light rather than of the stored level.
    const float t[3] = { toLinear (tint.getBlue()) * gain, toLinear (tint.getGreen()) * gain,
                         toLinear (tint.getRed()) * gain };
    for (int j = 0; j < lens.getHeight(); ++j)
        for (int i = 0; i < lens.getWidth(); ++i)
        {
            const int dx = x + i, dy = y + j;
            if (dx < 0 || dy < 0 || dx >= dst.getWidth() || dy >= dst.getHeight())
                continue;
            const auto* sp = s.getPixelPointer (i, j);
            // The brightest channel stands for the lens's light and its hue is ignored; the colour
            // comes from the tint alone.
            const float l = toLinear (juce::jmax (sp[0], sp[1], sp[2]));
            // Level 1 already gives about 0.0003, so this passes over black pixels and nothing
            // else, sparing them the curve.
            if (l <= 0.00001f)
                continue;
            auto* dp = d.getPixelPointer (dx, dy);
            // Both lights are summed in linear light and turned back: a red level of 100 under a
            // lens level of 128 with full red gain gives 158, where adding the levels would give
            // 228. The limit is the target's alpha because a premultiplied colour may not exceed
            // it.
            for (int c = 0; c < 3; ++c)
                dp[c] = (juce::uint8) juce::jmin ((int) dp[3], toSrgb (toLinear (dp[c]) + l * t[c]));
        }
}

/** Colours what lies under the jewel and adds its tinted highlights. */
void tintJewel (Image& dst, const Image& jewel, int x, int y, Colour tint)
{
    // Unlike addLight and addLens, this function neither tests for a null picture nor clips, so
    // the caller must pass a loaded jewel that lies wholly inside the target.
    Image::BitmapData d (dst, Image::BitmapData::readWrite);
    Image::BitmapData s (jewel, Image::BitmapData::readOnly);
    const float t[3] = { tint.getBlue() / 255.0f, tint.getGreen() / 255.0f, tint.getRed() / 255.0f };
    for (int j = 0; j < jewel.getHeight(); ++j)
        for (int i = 0; i < jewel.getWidth(); ++i)
        {
            const auto* sp = s.getPixelPointer (i, j);
            if (sp[3] == 0)
                continue;
            const float a = sp[3] / 255.0f;
            auto* dp = d.getPixelPointer (x + i, y + j);
            // The first term multiplies the backdrop towards the tint by the jewel's alpha, and
            // the second adds the jewel's own colour, tinted. With alpha 255 and a green tint of
            // 40, a backdrop of 100 falls to 15 and a jewel level of 50 adds 8, giving 23.
            for (int c = 0; c < 3; ++c)
                dp[c] = (juce::uint8) juce::jlimit (0, 255, (int) (dp[c] * ((1.0f - a) + a * t[c])) + juce::roundToInt (sp[c] * t[c]));
        }
}

/** The arc picture lit from -135 degrees up to the value's angle. */
Image litArc (const Image& arc, float proportion)
{
    // Copying a juce::Image shares its pixels, so a real copy is needed before the mask is
    // multiplied in.
    Image out = arc.createCopy();
    // The sweep covers 270 degrees: proportion 0 ends at -135, 0.5 at the top and 1 at 135.
    const float target = -135.0f + 270.0f * proportion;
    Image::BitmapData b (out, Image::BitmapData::readWrite);
    // The width serves for both axes, so the arc picture has to be square with its centre at the
    // pivot.
    const float n = (float) arc.getWidth();
    for (int j = 0; j < out.getHeight(); ++j)
        for (int i = 0; i < out.getWidth(); ++i)
        {
            const float dy = j + 0.5f - n / 2, dx = i + 0.5f - n / 2;
            // With the arguments in this order zero is straight up and angles grow clockwise, in
            // degrees. The jump from 180 to -180 falls straight down, in the gap between the two
            // ends of the sweep.
            const float angle = std::atan2 (dx, -dy) * 57.295776f;
            // The end of the arc fades over 3 degrees instead of stopping hard: 1.5 degrees before
            // the target a pixel is fully lit, on it half lit, and 1.5 degrees past it dark.
            const float m = juce::jlimit (0.0f, 1.0f, (target - angle) / 3.0f + 0.5f);
            auto* p = b.getPixelPointer (i, j);
            // Alpha is scaled along with the colours, which keeps the pixel validly premultiplied
            // and lets addLight skip the dark part.
            for (int c = 0; c < 4; ++c)
                p[c] = (juce::uint8) (p[c] * m);
        }
    return out;
}

// One page being composed. Positions are given in design units and turned into pixels by density,
// while pictures keep their own pixel size, so suffix and knobSuffix must name the art made for
// that same density.
struct Sheet
{
    float density;
    juce::String suffix, knobSuffix;
    Image image;
    // Rounds to the nearest pixel, so 13 units at 3.6 become 47. Positions are summed in units
    // first and rounded once, which keeps errors from piling up.
    int px (float units) const { return juce::roundToInt (units * density); }

    void draw (const Image& img, float x, float y, float opacity = 1.0f)
    {
        if (! img.isValid())
            return;
        // The context lives for this one call, so the opacity does not carry over to later
        // drawing.
        juce::Graphics g (image);
        g.setOpacity (opacity);
        g.drawImageAt (img, px (x), px (y));
    }
};

void label (Sheet& s, const juce::String& text, float x, float y)
{
    juce::Graphics g (s.image);
    g.setColour (Colour (0xff8c88a0));
    // The sheet has no transform, so font heights are pixels and have to be multiplied by the
    // density: 16 at 2x.
    g.setFont (juce::Font (8.0f * s.density));
    g.drawText (text, s.px (x), s.px (y), s.px (400), s.px (10), juce::Justification::centredLeft);
}

// Builds the deck from the bottom up: plate, then for each knob its body, arc light and lens
// light, then the keys, jewel and name. The order matters, because light is added to whatever the
// sheet already holds and a body drawn later would cover it.
void composeDeck (Sheet& s, float x0, float y0)
{
    const auto deck = load ("deck" + s.suffix);
    s.draw (deck, x0, y0);
    const Colour tint (0xffff288c);
    const float cols[] = { 68, 168, 268 }, rows[] = { 246, 432 };
    const float values[] = { 1.0f, 0.0f, 0.5f, 0.83f, 0.62f, 0.4f };
    const char* arcs[] = { "arc_00", "arc_01", "arc_02", "arc_10", "arc_11", "arc_12" };
    const float k = s.density;
    for (int i = 0; i < 6; ++i)
    {
        // The table entries are corners; the knob's centre lies 28 units further in, so the first
        // is at 96, 274 from the deck's corner. It stays fractional until the picture's corner is
        // worked out.
        const float cx = (cols[i % 3] + 28 + x0) * k, cy = (rows[i / 3] + 28 + y0) * k;
        // The strips run from frame 0 to 60, so a value of 0.83 gives 49.8 and picks frame 50,
        // written as 050 in the file name.
        const int frame = juce::roundToInt (60 * values[i]);
        const auto size = juce::roundToInt (96 * k);
        const auto name = juce::String ("_") + juce::String (frame).paddedLeft ('0', 3) + s.knobSuffix;
        const auto body = load ("knob_secondary" + name).rescaled (size, size, juce::Graphics::highResamplingQuality);
        // The pivot sits slightly above the middle of the frame: at 2x a frame is 192 pixels and
        // its pivot is 94.6 down instead of 96. Using half the height would put the knob off its
        // arc.
        const int left = juce::roundToInt (cx - size / 2.0f), top = juce::roundToInt (cy - 0.49272f * size);
        juce::Graphics (s.image).drawImageAt (body, left, top);
        const auto arc = load (juce::String (arcs[i]) + s.suffix);
        // At value 0 the soft end of litArc would still leave a sliver at the start, so the arc is
        // left out. The validity test must come here because litArc opens the pixels before
        // addLight can check them.
        if (values[i] > 0.001f && arc.isValid())
            addLight (s.image, litArc (arc, values[i]), juce::roundToInt (cx - arc.getWidth() / 2.0f),
                      juce::roundToInt (cy - arc.getHeight() / 2.0f), tint, i == 2 ? 1.2f : 1.0f);
        // The second knob, at value 0, stands for the disabled state: it takes the idle lens at a
        // weaker gain.
        const bool disabled = i == 1;
        const auto lens = load ((disabled ? "knob_secondary_lensidle" : "knob_secondary_lens") + name)
                              .rescaled (size, size, juce::Graphics::highResamplingQuality);
        // The lens frame was scaled to the body's size and goes to the same corner, so the two
        // stay in register.
        addLens (s.image, lens, left, top, tint, disabled ? 0.35f : 1.0f);
    }
    const char* keys[] = { "key_lock", "key_solo", "key_roomonly" };
    for (int j = 0; j < 3; ++j)
    {
        const auto key = load (juce::String (keys[j]) + s.suffix);
        // The three keys show three states: the first fully lit, the middle one without light, the
        // last at a faint 0.18.
        if (j != 1)
            addLight (s.image, key, s.px (x0 + cols[j] + 28 - 27), s.px (y0 + 602 - 21), tint, j == 0 ? 1.0f : 0.18f);
    }
    const auto jewel = load ("jewel" + s.suffix);
    if (jewel.isValid())
        tintJewel (s.image, jewel, s.px (x0 + 60 - 17), s.px (y0 + 65 - 17), tint);

    juce::Graphics g (s.image);
    int size = 0;
    const char* data = lumerand::ui::art::resourceFor ("Archivo-LRTrack.ttf", size);
    const auto face = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    g.setColour (Colour (0xfff4f4f6));
    g.setFont (juce::Font (face).withHeight (15 * k));
    g.drawText ("Lead Vocal", s.px (x0 + 90), s.px (y0 + 48), s.px (206), s.px (21), juce::Justification::centredLeft);
}

/** The maker's lock-up in a box whose height is 190 design units of the lock-up. */
void drawLockup (juce::Graphics& g, juce::Rectangle<float> area)
{
    // The scale comes from the height alone; the width of the area is not used. A header box 30
    // units high at 2x is 60 pixels, so k is about 0.316 and the mark is about 38 pixels wide.
    const float k = area.getHeight() / 190.0f;
    const auto mark = load ("ostrel-mark-320.png");
    if (mark.isValid())
        g.drawImage (mark, area.withWidth (120.73f * k));
    int size = 0;
    if (const char* svg = lumerand::ui::art::resourceFor ("ostrel-wordmark-ondark.svg", size))
        if (auto xml = juce::parseXML (juce::String::fromUTF8 (svg, size)))
            if (auto drawable = juce::Drawable::createFromSVG (*xml))
                drawable->draw (g, 1.0f, juce::AffineTransform::scale (k).translated (area.getX() + 164.73f * k,
                                                                                    area.getY() + 45.0f * k));
}

// Header and footer are shown one above the other with sample values. Each slider's lit share and
// the position of its cap are worked out from the same fraction, so changing one means changing
// the other.
void composeHeaderFooter (Sheet& s, float x0, float y0)
{
    s.draw (load ("header" + s.suffix), x0, y0);
    {
        juce::Graphics g (s.image);
        drawLockup (g, { (x0 + 14) * s.density, (y0 + 13) * s.density, 119.59f * s.density, 30 * s.density });
    }
    const auto light = Colour (0xffe4e0ff);
    addLight (s.image, load ("hseat" + s.suffix), s.px (x0 + 670), s.px (y0 + 22), light, 1.0f, 0.6f);
    // The cap follows the seat's lit share of 0.6: 672 + 108 * 0.6 - 9 puts its left edge at
    // 727.8.
    s.draw (load ("hcap" + s.suffix), x0 + 672 + 108 * 0.6f - 9, y0 + 15);
    s.draw (load ("hkey_scene_B" + s.suffix), x0 + 958, y0 + 13);
    s.draw (load ("hkey_stage" + s.suffix), x0 + 1185, y0 + 11);
    s.draw (load ("hkey_plots" + s.suffix), x0 + 1047, y0 + 11, 0.22f);
    const float fy = y0 + 90;
    s.draw (load ("footer" + s.suffix), x0, fy);
    s.draw (load ("fkey_loop" + s.suffix), x0 + 417, fy + 10);
    s.draw (load ("fplay" + s.suffix), x0 + 371, fy + 7);
    s.draw (load ("fkey_export" + s.suffix), x0 + 1325, fy + 10, 0.2f);
    addLight (s.image, load ("ftime" + s.suffix), s.px (x0 + 564), s.px (fy + 22), light, 1.0f, 0.35f);
    // The cap is resized to 14 by 20 units for the footer. Its middle belongs at 564 + 680 * 0.35
    // = 802, so half its width is taken off and it starts at 795.
    s.draw (load ("hcap" + s.suffix).rescaled (s.px (14), s.px (20), juce::Graphics::highResamplingQuality),
            x0 + 564 + 680 * 0.35f - 7, fy + 18);
}

void composeDrawer (Sheet& s, float x0, float y0)
{
    s.draw (load ("drawer" + s.suffix), x0, y0);
    const auto rows = load ("drows" + s.suffix);
    const auto rowsNoMove = load ("drows_na" + s.suffix);
    const auto lamp = load ("dlamp" + s.suffix);
    const auto meter = load ("dmeter" + s.suffix);
    const Colour lampColours[][2] = { { Colour (0xffff5a6e), Colour (0xff5ab4ff) }, { Colour (0xffffc25a), Colour (0xff8cff7a) },
                                      { Colour (0xffc07aff), Colour (0xffff8a4a) }, { Colour (0xff4affd2), Colour (0xffff4ab4) } };
    for (int i = 0; i < 4; ++i)
    {
        // The third row shows the band from the other row picture.
        const auto& band = i == 2 ? rowsNoMove : rows;
        // Both edges are rounded from the picture's top instead of rounding a fixed height, so one
        // row's bottom is the next row's top. At 3.6 the first slice runs from 7 to 130 and the
        // second from 130 to 252: heights differ by a pixel, but no line is lost or repeated.
        const int top = juce::roundToInt ((34 * i + 2) * s.density), bottom = juce::roundToInt ((34 * i + 36) * s.density);
        juce::Graphics g (s.image);
        g.drawImage (band, s.px (x0 + 24), s.px (y0 + 72 + 34 * i + 2), band.getWidth(), bottom - top, 0, top, band.getWidth(), bottom - top);
        // The middle of the row, on which its lamps, meter and button are lined up: 91 for the
        // first row, then 34 more for each.
        const float yi = 74 + 34 * i + 17;
        addLight (s.image, lamp, s.px (x0 + 49 - 9.5f), s.px (y0 + yi - 9.5f), lampColours[i][0], 1.0f);
        addLight (s.image, lamp, s.px (x0 + 63 - 9.5f), s.px (y0 + yi - 9.5f), lampColours[i][1], 1.0f);
        // The meters fall from 0.9 to 0.3 down the rows, so four fill levels can be compared.
        addLight (s.image, meter, s.px (x0 + 370), s.px (y0 + yi - 6), Colour (0xffe4e0ff), 1.0f, 0.9f - 0.2f * i);
        if (i == 0)
            s.draw (load ("dapply" + s.suffix), x0 + 981, y0 + yi - 15, 0.25f);
    }
    const float cy = y0 + 250;
    s.draw (load ("chip" + s.suffix), x0, cy);
    addLight (s.image, load ("chiplamp" + s.suffix), s.px (x0 + 31), s.px (cy + 30), Colour (0xffe4e0ff), 1.0f);
}

// Lays the single pictures out like words in a paragraph, starting a new row when the next would
// pass 1100 units, and puts the knob strips below.
void composeParts (Sheet& s, float x0, float y0)
{
    const char* names[] = { "jewel", "arc_00", "arc_01", "arc_02", "arc_10", "arc_11", "arc_12", "key_lock", "key_solo",
                            "key_roomonly", "hseat", "hcap", "hlamp", "hkey_scene_A", "hkey_scene_B", "hkey_scene_C",
                            "hkey_scene_D", "hkey_plots", "hkey_stage", "hkey_plan", "fkey_open", "fkey_loop",
                            "fkey_export", "fplay", "dlamp", "dmeter", "dapply", "chiplamp", "pointer", "ftime" };
    float x = x0, y = y0, rowHeight = 0;
    for (auto* n : names)
    {
        const auto img = load (juce::String (n) + s.suffix);
        // Picture sizes are pixels and are divided back into units for the layout. A missing
        // picture measures zero but still gets its label, so the gap can be named.
        const float w = img.getWidth() / s.density, h = img.getHeight() / s.density;
        if (x + w > x0 + 1100)
        {
            x = x0;
            y += rowHeight + 18;
            rowHeight = 0;
        }
        s.draw (img, x, y);
        label (s, n, x, y + h + 2);
        // Narrow pictures are given at least 50 units so that the labels beneath have some room.
        x += juce::jmax (w, 50.0f) + 12;
        rowHeight = juce::jmax (rowHeight, h);
    }
    // Knob strips: every tenth frame of the body, the lens and the idle lens.
    y += rowHeight + 22;
    const char* strips[] = { "knob_secondary", "knob_secondary_lens", "knob_secondary_lensidle" };
    for (int strip = 0; strip < 3; ++strip)
    {
        for (int f = 0; f <= 60; f += 10)
        {
            const auto name = juce::String (strips[strip]) + "_" + juce::String (f).paddedLeft ('0', 3) + s.knobSuffix;
            const auto img = load (name);
            juce::Graphics g (s.image);
            // Each frame is scaled to a 52-unit square whatever its own size. The seven frames
            // take columns 0 to 6, and the strip's label goes in the column after them.
            g.drawImage (img, s.px (x0 + 56.0f * (f / 10)), s.px (y), s.px (52), s.px (52), 0, 0, img.getWidth(), img.getHeight());
        }
        label (s, strips[strip], x0 + 56.0f * 7, y + 20);
        y += 58;
    }
}

void composeLockupAndFaces (Sheet& s, float x0, float y0)
{
    juce::Graphics g (s.image);
    drawLockup (g, { x0 * s.density, y0 * s.density, 380 * s.density, 60 * s.density });
    const char* faces[] = { "Archivo-LRValue.ttf", "Archivo-LRName.ttf", "Archivo-LRCaption.ttf",
                            "Archivo-LRTrack.ttf", "Archivo-LRRead.ttf", "Archivo-LRUnit.ttf",
                            "Archivo-LRTitle.ttf", "Archivo-LRLegend.ttf", "Archivo-Chrome.ttf" };
    float y = y0 + 80;
    for (auto* file : faces)
    {
        int bytes = 0;
        const char* data = lumerand::ui::art::resourceFor (file, bytes);
        auto face = data != nullptr ? juce::Typeface::createSystemTypefaceFor (data, (size_t) bytes) : nullptr;
        g.setColour (Colour (0xffece9f8));
        g.setFont (juce::Font (face).withHeight (16 * s.density));
        g.drawText (juce::String (file) + "  " + (face != nullptr ? face->getName() : "(missing)")
                        + "  DISTANCE 4.2 m  -12.5 dB  1:23.3  \xc3\x97 \xc2\xb7 \xc2\xb0",
                    s.px (x0), s.px (y), s.px (1100), s.px (20), juce::Justification::centredLeft);
        y += 22;
    }
}

Image gallery (float density, const juce::String& suffix, const juce::String& knobSuffix)
{
    Sheet s { density, suffix, knobSuffix, {} };
    // 1560 by 1300 units make 3120 by 2600 pixels at 2x and 5616 by 4680 at 3.6x.
    s.image = Image (Image::ARGB, s.px (1560), s.px (1300), true, juce::SoftwareImageType());
    // This must come before the composing: it makes every pixel opaque, and addLens limits its
    // light to the alpha it finds, so on a clear sheet the lenses would stay dark.
    juce::Graphics (s.image).fillAll (Colour (0xff06070a));
    composeHeaderFooter (s, 20, 20);
    composeDeck (s, 20, 180);
    composeDrawer (s, 430, 180);
    composeParts (s, 440, 520);
    composeLockupAndFaces (s, 20, 1000);
    return s.image;
}

namespace art = lumerand::ui::art;

/** The art layer's results on one page, laid out in design units and drawn at `density`. */
Image artLayerPage (float density)
{
    const auto px = [density] (float units) { return juce::roundToInt (units * density); };
    Image page (Image::ARGB, px (1000), px (560), true, juce::SoftwareImageType());
    juce::Graphics g (page);
    g.fillAll (Colour (0xff06070a));
    // From here on the context takes design units, unlike Sheet, which converts each position
    // itself. Sizes asked of the art layer are still pixels and go through px.
    g.addTransform (juce::AffineTransform::scale (density));
    /** Draws a picture made at this density pixel for pixel at (x, y) in design units. */
    const auto place = [&g, density] (const Image& image, float x, float y)
    {
        // The inverse scale cancels the page's transform: a 192-pixel knob at density 2 is laid
        // out as 96 units and covers 192 pixels again.
        if (image.isValid())
            g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / density).translated (x, y));
    };
    const auto caption = [&g] (const juce::String& text, float x, float y)
    {
        g.setColour (Colour (0xff8c88a0));
        g.drawText (text, juce::Rectangle<float> (x, y, 300.0f, 12.0f), juce::Justification::centredLeft, false);
    };
    // caption sets a colour but no font, so this has to stand before the first caption.
    g.setFont (art::cut ("Archivo-LRCaption.ttf", 9.0f));

    // Knob frames 0, 30 and 60: the body with the lens added as pink light, then the idle lens.
    const auto& knobs = art::knobsFor (density);
    const auto& deck = art::deckFor (density);
    const int knobPx = px (96);
    // Prints the scales of the sets that were chosen beside the density asked for, so a page drawn
    // from a set of another scale can be recognised.
    caption ("knobs " + juce::String (knobs.scale, 1) + "x, deck " + juce::String (deck.scale, 1) + "x, asked "
                 + juce::String (density, 2),
             20, 6);
    for (int i = 0; i < 3; ++i)
    {
        const int frame = 30 * i;
        auto lit = art::knobFrame (knobs, "knob_secondary", frame, knobPx);
        // This is the art layer's addLight, which takes a target area, not the function of the
        // same name above that the gallery pages use.
        art::addLight (lit, lit.getBounds(), art::knobFrame (knobs, "knob_secondary_lens", frame, knobPx), {},
                       Colour (0xffff288c), 1.0f);
        // The body is fetched afresh because the first one now carries the pink light.
        auto idle = art::knobFrame (knobs, "knob_secondary", frame, knobPx);
        art::addLight (idle, idle.getBounds(), art::knobFrame (knobs, "knob_secondary_lensidle", frame, knobPx), {},
                       Colour (0xffe4e0ff), 0.35f);
        place (lit, 20.0f + 110.0f * (float) i, 22);
        place (idle, 360.0f + 110.0f * (float) i, 22);
        caption ("frame " + juce::String (frame), 20.0f + 110.0f * (float) i, 120);
        caption ("idle " + juce::String (frame), 360.0f + 110.0f * (float) i, 120);
    }
    // The bare body of the cached frame, to show the light never reached the cache.
    place (art::knobFrame (knobs, "knob_secondary", 60, knobPx), 700, 22);
    // Frame 60 was lit twice in the loop above, once pink and once idle. If either light shows in
    // this picture, it was written into the shared frame.
    caption ("frame 60 from the cache", 700, 120);

    // Lit text: no glow, then the two glows the surfaces use, in two faces and a bold style.
    const char* faces[] = { "Archivo-LRName.ttf", "Archivo-LRTitle.ttf" };
    const float glows[] = { 0.0f, 0.25f, 0.5f };
    for (int f = 0; f < 2; ++f)
        for (int i = 0; i < 3; ++i)
        {
            // Glows run across in steps of 250 units and faces run down in steps of 44; the brand
            // font's samples at 770 continue the same grid as a fourth column.
            const juce::Rectangle<float> box (20.0f + 250.0f * (float) i, 145.0f + 44.0f * (float) f, 230.0f, 32.0f);
            art::drawLitText (g, f == 0 ? "Lead Vocal" : "PLOTS", art::cut (faces[f], 26.0f), Colour (0xffe4e0ff), box,
                              juce::Justification::centredLeft, glows[i]);
            caption ("glow " + juce::String (glows[i], 2), box.getX(), box.getBottom() - 2);
        }
    // The brand font's regular and bold differ only in their style name; each gets its own image.
    for (int bold = 0; bold < 2; ++bold)
    {
        const juce::Rectangle<float> box (770, 145.0f + 44.0f * (float) bold, 220, 32);
        art::drawLitText (g, "-12.5 dB", tessel8::brandFont (24.0f, bold == 1), Colour (0xffe4e0ff), box,
                          juce::Justification::centredLeft, 0.5f);
        caption (bold == 1 ? "brand bold, glow 0.50" : "brand regular, glow 0.50", box.getX(), box.getBottom() - 2);
    }

    // Brightness inside a rounded key shape: as made, hovered and pressed.
    const auto& header = art::headerFor (density);
    const float factors[] = { 1.0f, 1.35f, 0.6f };
    for (int i = 0; i < 3; ++i)
    {
        auto key = header.hkey_stage;
        juce::Path shape;
        // The path is in the picture's own pixels, so its inset and corner radius are multiplied
        // by the density: 4 and 12 pixels at 2x.
        shape.addRoundedRectangle (key.getBounds().toFloat().reduced (2.0f * density), 6.0f * density);
        art::scaleBrightness (key, shape, factors[i]);
        place (key, 20.0f + 90.0f * (float) i, 240);
        caption ("x " + juce::String (factors[i], 2), 20.0f + 90.0f * (float) i, 276);
    }

    // The lock-up in its 760 x 190 design box, framed.
    const juce::Rectangle<float> lockup (20, 300, 760, 190);
    g.setColour (Colour (0xff24232c));
    // The frame is drawn one unit outside the box so that it does not cover the edge of the
    // lock-up.
    g.drawRect (lockup.expanded (1.0f), 1.0f);
    // This calls the art layer's lock-up, while the gallery pages use the local drawLockup.
    // Comparing the two pages therefore compares two pieces of code.
    art::drawLockup (g, lockup);
    caption ("lock-up 760 x 190", 20, 494);
    return page;
}

bool writePng (const Image& image, const juce::File& file)
{
    // A juce::FileOutputStream opens an existing file at its end, so without this a second run
    // would append its picture to the old one.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    // The stream is tested first, so nothing is encoded when the file could not be opened.
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return false;
    }
    std::printf ("%s\n", file.getFullPathName().toRawUTF8());
    return true;
}
} // namespace

// Returns 0 when every page was written, 1 at the first page that could not be, leaving the rest
// undone, and 2 for a wrong number of arguments.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: look_gallery <output folder>\n");
        return 2;
    }
    // Has to outlive everything below, since fonts, images and the desktop's displays depend on
    // the framework being started.
    juce::ScopedJuceInitialiser_GUI juce;
    // A relative folder is taken from the working directory; an absolute path is used as it is.
    const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    out.createDirectory();
    // Each row ties a density to the two file endings of its art; mixing them would place pictures
    // of one size on a layout of another.
    const struct { float density; const char* suffix; const char* knob; const char* file; } pages[] = {
        { 2.0f, "@2x.png", "_x2.png", "gallery-2x.png" },
        { 3.6f, "@3.6x.png", "_x36.png", "gallery-3.6x.png" },
    };
    for (const auto& p : pages)
    {
        const auto image = gallery (p.density, p.suffix, p.knob);
        if (! writePng (image, out.getChildFile (p.file)))
            return 1;
    }

    // The framework scales only an application's displays; for this plain program the screen's
    // dots per inch tell the scale a window of the player would get (96 dpi per step).
    float displayScale = 1.0f;
    // Dots per inch are rounded to whole steps, so 192 gives 2 while 120 gives 1. The larger of
    // that and the reported scale is taken, and without a display the scale stays 1.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        displayScale = (float) juce::jmax (display->scale, std::round (display->dpi / 96.0));
    std::printf ("display scale %.2f: a 1.8x layout wants %.2f pixels per unit\n", displayScale,
                 art::wantedDensity (1.8f, displayScale));
    // The first two densities are fixed, so those pages can be compared between machines; the
    // third depends on the screen the program runs on.
    const struct { float density; const char* file; } layerPages[] = {
        { 2.0f, "artlayer-2x.png" },
        { 3.6f, "artlayer-3.6x.png" },
        { art::wantedDensity (1.8f, displayScale), "artlayer-screen.png" },
    };
    // As in the editor: the brand font resolves through the default look to the value face.
    lumerand::ui::art::installDefaultLook();
    for (const auto& p : layerPages)
        if (! writePng (artLayerPage (p.density), out.getChildFile (p.file)))
            return 1;
    return 0;
}
