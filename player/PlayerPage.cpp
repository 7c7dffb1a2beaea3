/*
 * Lays out and paints the player's page at a given width. PageGeometry::forPage turns the width
 * into scaled positions, which the painting functions read. pagePlate does the slow work ahead of
 * time: it renders the room's picture at device size, and paintPage later receives that image
 * along with the text. Painting runs from back to front, so the header covers what the picture
 * spills above its area. The drop outline has a call of its own.
 */
#include "player/PlayerPage.h"

#include "player/PlayerComponent.h"
#include "ui/art/ArtSets.h"
#include "ui/art/Lettering.h"
#include "ui/look/Palettes.h"
#include "ui/stage/StageAssets.h"

#include <cmath>

namespace lumerand::player
{
namespace
{
constexpr float kDesignWidth = 1440.0f;
constexpr float kHeaderHeight = 56.0f;
constexpr float kHeaderKeep = 352.0f, kHeaderSlice = 8.0f;

// One rounding for the size pagePlate makes and the size drawPlate expects; if the two differed, a
// fresh picture would be taken for a stale one.
int roundPx (float v) { return (int) std::lround (v); }

void drawPlate (juce::Graphics& g, const PageGeometry& m, const juce::Image& plate)
{
    if (! plate.isValid())
        return;
    const juce::Rectangle<float> page { 0.0f, 0.0f, m.width, m.editorHeight };
    const float p = pageScale (g);
    const bool fits = plate.getWidth() == roundPx (m.width * p) && plate.getHeight() == roundPx (m.editorHeight * p);
    // At its own size the picture is a row copy; a stale one is stretched cheaply for the few
    // frames until its successor comes.
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    // Scaling by 1 / p cancels the context's own scale, so one picture pixel lands on one device
    // pixel: at p = 2 a 2880 pixel wide picture fills a page of 1440.
    if (fits)
        g.drawImageTransformed (plate, juce::AffineTransform::scale (1.0f / p));
    else
        g.drawImage (plate, page, juce::RectanglePlacement::stretchToFit);
}

/** The header art's left 352 units, then its last 8 units stretched to the page's right edge. */
void drawHeader (juce::Graphics& g, const PageGeometry& m, float p)
{
    const auto& set = ui::art::headerFor (p * m.s);
    if (! set.header.isValid())
        return;
    // The art has d pixels per design unit, so hp / d is the header's height in design units and
    // m.s brings it to page pixels.
    const float d = set.scale, hp = (float) set.header.getHeight();
    const float height = hp / d * m.s;
    // With d = 2 the kept part is 704 pixels wide and the slice runs from 688 to 704, so the
    // stretched strip carries on the kept part's last columns.
    const int keep = roundPx (kHeaderKeep * d), sliceX = roundPx ((kHeaderKeep - kHeaderSlice) * d);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (set.header.getClippedImage ({ 0, 0, keep, (int) hp }), { 0.0f, 0.0f, kHeaderKeep * m.s, height },
                 juce::RectanglePlacement::stretchToFit);
    const float right = std::max (0.0f, m.width - kHeaderKeep * m.s);
    if (right > 0.0f && keep > sliceX)
        g.drawImage (set.header.getClippedImage ({ sliceX, 0, keep - sliceX, (int) hp }),
                     { kHeaderKeep * m.s, 0.0f, right, height }, juce::RectanglePlacement::stretchToFit);
}

void drawTexts (juce::Graphics& g, const PageGeometry& m, const PageText& text)
{
    const auto headline = text.opening ? juce::String ("Opening the demo song") : juce::String ("Drop a folder of stems");
    const auto second = text.opening ? text.demoTitle
                                     : juce::String ("Every stem takes its place on one lit stage. WAV, AIFF or FLAC, up to 12 minutes.");
    ui::art::drawLitText (g, headline, ui::art::cut ("Archivo-LRName.ttf", 24.0f * m.s), juce::Colour (0xFFECE9F8u),
                          { m.textX, m.textY, 700.0f * m.s, 32.0f * m.s }, juce::Justification::centred, 0.3f);
    ui::art::drawLitText (g, second, ui::art::cut ("Archivo-LRCaption.ttf", 13.5f * m.s), juce::Colour (0xFFB4B0C6u),
                          { m.textX, m.textY + 40.0f * m.s, 700.0f * m.s, 20.0f * m.s }, juce::Justification::centred, 0.0f);
}

void drawOpenKey (juce::Graphics& g, const PageGeometry& m, float p, bool hovered)
{
    const auto& set = ui::art::footerFor (p * m.s);
    if (! set.fkey_open.isValid())
        return;
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.setOpacity (hovered ? 1.0f : 0.92f);
    // The art is centred on the 156 x 34 button but taller than it: 30 + 96 + 30 = 156 across, and
    // 4.6 units over at top and bottom.
    g.drawImage (set.fkey_open, { m.openX + 30.0f * m.s, m.openY - 4.6f * m.s, 96.0f * m.s, 43.2f * m.s },
                 juce::RectanglePlacement::stretchToFit);
    // The opacity stays set in the context, so it is put back for whatever is drawn next.
    g.setOpacity (1.0f);
}
} // namespace

PageGeometry PageGeometry::forPage (int width)
{
    PageGeometry m;
    m.width = (float) width;
    m.s = m.width / kDesignWidth;
    m.editorHeight = (float) PlayerComponent::editorHeightFor (width);
    m.stageHeight = std::max (0.0f, m.editorHeight - kHeaderHeight * m.s);
    m.textX = (m.width - 700.0f * m.s) / 2.0f;
    m.textY = kHeaderHeight * m.s + (m.stageHeight - 80.0f * m.s) / 2.0f;
    m.openX = (m.width - 156.0f * m.s) / 2.0f;
    // Measured from the editor's middle, the text block starts 12 s above, its second line ends 48
    // s below and the key starts 67 s below, which leaves 19 s between them. A change to the
    // text's offsets has to keep that gap.
    m.openY = (m.editorHeight - 34.0f * m.s) / 2.0f + 84.0f * m.s;
    return m;
}

juce::Rectangle<int> PageGeometry::openRepaintArea() const noexcept
{
    return { roundPx (openX - 4.0f), roundPx (openY - 4.0f), roundPx (156.0f * s + 8.0f), roundPx (34.0f * s + 8.0f) };
}

float pageScale (juce::Graphics& g)
{
    return std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
}

juce::Image pagePlate (const ui::StageAssets& assets, const PageGeometry& m, float scale, const std::atomic<bool>* stop)
{
    const int width = roundPx (m.width * scale), height = roundPx (m.editorHeight * scale);
    if (width < 1 || height < 1)
        return {};
    int w = 0, h = 0;
    const auto& plate = assets.plateFor (ui::StageViewKind::stage, width, w, h, stop);
    if (! plate.isValid())
        return {};
    // Cleared to transparent, since the plate need not reach the strip behind the header.
    juce::Image out (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (out);
    const float iw = (float) plate.getWidth(), ih = (float) plate.getHeight();
    // The larger ratio covers the area and the excess is cut off. A 2880 x 1600 plate over 1440 x
    // 600 gives 0.5 and 0.375; at 0.5 it is 800 high and starts 100 above the area's top.
    const float k = std::max (m.width / iw, m.stageHeight / ih);
    const float x = (m.width - iw * k) / 2.0f, y = kHeaderHeight * m.s + (m.stageHeight - ih * k) / 2.0f;
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // The device scale comes last so that it also multiplies x and y, which are in page pixels.
    g.drawImageTransformed (plate, juce::AffineTransform::scale (k).translated (x, y).scaled (scale));
    return out;
}

void paintPage (juce::Graphics& g, const PageGeometry& m, const juce::Image& plate, const PageText& text)
{
    const float p = pageScale (g);
    drawPlate (g, m, plate);
    drawHeader (g, m, p);
    ui::art::drawLockup (g, { 14.0f * m.s, 13.0f * m.s, 119.5895f * m.s, 30.0f * m.s });
    drawTexts (g, m, text);
    if (! text.opening)
        drawOpenKey (g, m, p, text.openHovered);
}

void paintDropOutline (juce::Graphics& g, const PageGeometry& m, int width, int height)
{
    const float inset = 12.0f * m.s;
    // The size stops at zero when the window is narrower than both insets together. Inset and
    // corners scale with the page, the line's 1.5 does not.
    const juce::Rectangle<float> area (inset, inset, std::max (0.0f, (float) width - 2.0f * inset),
                                       std::max (0.0f, (float) height - 2.0f * inset));
    g.setColour (lumerand::theme::light.withAlpha ((juce::uint8) 0xE6));
    g.drawRoundedRectangle (area, 12.0f * m.s, 1.5f);
}
} // namespace lumerand::player
