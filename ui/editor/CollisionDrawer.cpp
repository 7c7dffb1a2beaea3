/*
 * Runs the masking analysis on the stage model at a steady pace and shows the result as a folded
 * chip or an open list whose moves can be applied with a click. refresh() turns the model's
 * sources into rows, hands the pairs to the stage view while open, and asks for a repaint when
 * what the rows show has changed. paint() scales the art, builds one composite from rows, hover
 * and texts, and reuses it until the size or its key differs. The mouse, tooltip and painting code
 * share the same rectangle helpers, so a change there moves targets and texts together.
 */
#include "ui/editor/CollisionDrawer.h"

#include "ui/art/ImageOps.h"
#include "ui/editor/EditorLayout.h"
#include "ui/art/Lettering.h"
#include "ui/art/VisualText.h"
#include "ui/look/Palettes.h"

#include <algorithm>
#include <cmath>

namespace lumerand::ui
{
namespace
{

    constexpr float kMargin = editor::drawerMargin; // the art's shadow margin round the content
    constexpr int kPacing = 6;                       // the analysis runs on every sixth refresh
    // The count wraps at a multiple of the pacing, so it never overflows and the rhythm holds.
    constexpr int kCountWrap = kPacing * 100000000;

    // Rows: their top in the content, pitch and height; where their art and lamps sit in the
    // drawer's design frame (margin included).
    constexpr float kRowTop = 50.0f, kRowPitch = 34.0f, kRowInset = 20.0f;
    // These y values count from the frame's edge, margin included, unlike kRowTop, which counts
    // from the content's edge. The first row's centre is 74 + 17 = 91, and row 2 lies at 91 + 2 *
    // 34 = 159.
    constexpr float kArtRowsY = 72.0f, kRowCentre = 74.0f + 17.0f;
    constexpr float kApplyWidth = 76.0f, kApplyHeight = 24.0f;
    // The lamp boxes overlap: A spans 39.6 to 58.4 and B 53.6 to 72.4, so where they cross the two
    // lights add up.
    constexpr float kLampBox = 18.8f, kLampAx = 49.0f, kLampBx = 63.0f;
    constexpr float kMeterX = 370.0f, kMeterWidth = 64.0f, kMeterHeight = 12.0f;
    // The lit button picture is 6 units wider and taller than the 76 by 24 click area, so it must
    // not be used for hit tests.
    constexpr float kLitApplyX = 981.0f, kLitApplyWidth = 82.0f, kLitApplyHeight = 30.0f;
    constexpr float kCloseBrightening = 1.08f;

    constexpr juce::uint32 kInkBright = 0xFFECE9F8, kInkMid = 0xFFB4B0C6, kInkDim = 0xFF8C88A0;
    constexpr const char* kNameFace = "Archivo-LRName.ttf";
    constexpr const char* kValueFace = "Archivo-LRValue.ttf";
    constexpr const char* kCaptionFace = "Archivo-LRCaption.ttf";

    // juce::String's plain char constructor expects ASCII, so literals holding dashes or
    // multiplication signs as UTF-8 bytes have to pass through here.
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }


    juce::Rectangle<float> box (float x, float y, float w, float h, float scale)
    {
        return { x * scale, y * scale, w * scale, h * scale };
    }

    /** Adds `light` stretched into `area` (destination pixels) in `colour`. */
    void lightInto (juce::Image& destination, const juce::Image& light, juce::Rectangle<float> area, juce::Colour colour,
                    float amount)
    {
        // An image that failed to load has zero size, and the scale below would divide by it.
        if (! light.isValid())
            return;
        // Scale first, then translate: a 20 pixel wide light in a 40 pixel wide area is doubled
        // about the origin and only then moved to the area's corner.
        const auto toArea = juce::AffineTransform::scale (area.getWidth() / (float) light.getWidth(),
                                                          area.getHeight() / (float) light.getHeight())
                                .translated (area.getX(), area.getY());
        art::addLight (destination, area.getSmallestIntegerContainer(), light, toArea, colour, amount);
    }

    /** The meter picture lit up to `score`: each column fades out across the lit run's end. */
    juce::Image meterFor (const juce::Image& meter, float artScale, float score)
    {
        // juce::Image is a shared handle, so without the copy the fade would be written into the
        // art set's own picture and stay there for later scores.
        auto out = meter.createCopy();
        // Length of the lit run in design units. A score of 0.5 gives 32, and the fade below
        // leaves columns whole up to u = 31, half at 32 and gone from 33 on. A score of 1 ends at
        // 62.
        const float lit = 60.0f * score + 2.0f;
        // The loop reads the pixels as PixelARGB, so the meter art has to be an ARGB image. Those
        // pixels are premultiplied, and multiplyAlpha scales colour and alpha together.
        juce::Image::BitmapData pixels (out, juce::Image::BitmapData::readWrite);
        for (int x = 0; x < pixels.width; ++x)
        {
            const float u = ((float) x + 0.5f) / artScale;
            const float keep = std::clamp ((lit - u) * 0.5f + 0.5f, 0.0f, 1.0f);
            for (int y = 0; y < pixels.height; ++y)
                reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->multiplyAlpha (keep);
        }
        return out;
    }

    // Keeps the track's hue but forces full brightness and a saturation between 0.3 and 0.75, so a
    // dark track colour still gives a visible light, as adding a near-black would show nothing.
    juce::Colour lampColour (uint32_t argb)
    {
        const juce::Colour c (argb);
        return juce::Colour::fromHSV (c.getHue(), std::clamp (c.getSaturation(), 0.3f, 0.75f), 1.0f, 1.0f);
    }
} // namespace

CollisionDrawer::CollisionDrawer (stage::StageModel& m) : model (m)
{
    // The margin and the art's rim are translucent, so JUCE has to paint what lies beneath before
    // this component.
    setOpaque (false);
}

CollisionDrawer::~CollisionDrawer() = default;

// ---- analysis --------------------------------------------------------------------------------

void CollisionDrawer::refresh()
{
    // The count is tested before it is raised, so a reset to 0 makes the very next call do the
    // work. Calls with counts 1 to 5 then return early, and count 6 works again.
    const int n = refreshCount;
    refreshCount = (n + 1) % kCountWrap;
    if (n % kPacing != 0)
        return;

    const auto found = model.collisions (masking::kCollisionThreshold);
    // Moves are searched for only while the drawer is open; the folded chip needs just the number
    // of pairs.
    auto fresh = masking::rowsFor (model.sources, found, open);
    // The count is compared as well because rows stop at four: going from 5 to 6 pairs may leave
    // the rows equal while the chip's number changes.
    const bool changed = masking::rowsKey (fresh) != masking::rowsKey (rows) || (int) found.size() != collisionCount;
    rows = std::move (fresh);
    collisionCount = (int) found.size();
    // Sent even when nothing needs a repaint here, since the pairs carry exact scores and the key
    // only sees them in fiftieths.
    if (open)
        publishPairs();
    if (changed)
        repaint();
}

void CollisionDrawer::publishPairs()
{
    // Calling an empty std::function throws, and a drawer made without a view has none.
    if (! onMaskingPairs)
        return;
    // Stays empty when folded, and that empty list is still sent: it is what removes the lines
    // from the view.
    std::vector<MaskingPair> pairs;
    if (open)
        for (const auto& r : rows)
            pairs.push_back ({ r.collision.a, r.collision.b, r.collision.score });
    onMaskingPairs (pairs);
}

// ---- geometry --------------------------------------------------------------------------------

float CollisionDrawer::designScale() const
{
    // Pixels per design unit, taken from the parent's width so the drawer scales with the window.
    // Without a parent the primary display's width stands in, and a zero width or no display gives
    // 1, so callers can divide by the result.
    if (auto* parent = getParentComponent())
        return parent->getWidth() > 0 ? (float) parent->getWidth() / editor::designWidth : 1.0f;
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const int width = display != nullptr ? display->totalArea.getWidth() : 0;
    return width > 0 ? (float) width / editor::designWidth : 1.0f;
}

juce::Rectangle<float> CollisionDrawer::content() const
{
    const float m = kMargin * designScale();
    // In the component's own logical coordinates. The sizes stop at zero, so a component smaller
    // than its two margins gives an empty area that no click can hit.
    return { m, m, std::max (0.0f, (float) getWidth() - 2.0f * m), std::max (0.0f, (float) getHeight() - 2.0f * m) };
}

juce::Rectangle<float> CollisionDrawer::closeRect() const
{
    const float s = designScale();
    const auto c = content();
    return { c.getRight() - 46.0f * s, c.getY() + 13.0f * s, 26.0f * s, 26.0f * s };
}

juce::Rectangle<float> CollisionDrawer::rowRect (int row) const
{
    const float s = designScale();
    const auto c = content();
    // At scale 1, row 3 starts 50 + 3 * 34 = 152 below the content's top and ends at 186. The
    // index is not checked against the rows, which lets the empty list borrow row 0 for its
    // message.
    return { c.getX() + kRowInset * s, c.getY() + (kRowTop + kRowPitch * (float) row) * s, c.getWidth() - 2.0f * kRowInset * s,
             kRowPitch * s };
}

juce::Rectangle<float> CollisionDrawer::applyRect (int row) const
{
    const float s = designScale();
    const auto r = rowRect (row);
    // Flush with the row's right edge and centred in it, leaving (34 - 24) / 2 = 5 units above and
    // below.
    return { r.getRight() - kApplyWidth * s, r.getCentreY() - 0.5f * kApplyHeight * s, kApplyWidth * s, kApplyHeight * s };
}

bool CollisionDrawer::hitTest (int x, int y)
{
    // The shadow margin lets clicks through to the stage view beneath.
    return content().contains ((float) x, (float) y);
}

// ---- mouse -----------------------------------------------------------------------------------

int CollisionDrawer::hoverAt (juce::Point<float> p) const
{
    // Returns a row index from 0 up or one of the negative Hover values. Targets must match those
    // in mouseUp, or the hand cursor would promise a click that does nothing.
    if (! open)
        return content().contains (p) ? chip : nothing;
    if (closeRect().contains (p))
        return closeButton;
    int over = nothing;
    for (int i = 0; i < (int) rows.size(); ++i)
        if (rows[size_t (i)].hasMove && applyRect (i).contains (p))
            over = i;
    return over;
}

void CollisionDrawer::mouseMove (const juce::MouseEvent& e)
{
    const int now = hoverAt (e.position);
    // Hover is part of the composite's key, so each change costs a rebuild; moves within one
    // target must not cause one.
    if (now == hover)
        return;
    hover = now;
    setMouseCursor (hover != nothing ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void CollisionDrawer::mouseExit (const juce::MouseEvent&)
{
    if (hover == nothing)
        return;
    hover = nothing;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

void CollisionDrawer::mouseUp (const juce::MouseEvent& e)
{
    if (! open)
    {
        // JUCE sends the release to the component that was pressed even when the pointer has left
        // it, so the position is tested again here.
        if (content().contains (e.position))
            setOpen (true);
        return;
    }
    if (closeRect().contains (e.position))
    {
        setOpen (false);
        return;
    }
    for (int i = 0; i < (int) rows.size(); ++i)
    {
        if (rows[size_t (i)].hasMove && applyRect (i).contains (e.position))
        {
            const Row row = rows[size_t (i)]; // the refresh that follows replaces the rows
            apply (row);
            return;
        }
    }
}

void CollisionDrawer::setOpen (bool shouldOpen)
{
    // Set before anything else, because publishPairs, refresh and the layout callback's geometry
    // depend on the new state.
    open = shouldOpen;
    // Makes the refresh below analyse at once instead of waiting for its turn, so an opened list
    // has its moves before it is painted.
    refreshCount = 0;
    hover = nothing;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    // refresh() publishes only while open, so folding has to send the empty list itself.
    if (! open)
        publishPairs();
    if (onLayoutChanged)
        onLayoutChanged();
    refresh();
    // refresh() asks for a repaint only when rows or count changed, and opening or folding alone
    // changes neither.
    repaint();
}

void CollisionDrawer::apply (const Row& row)
{
    const auto& move = row.move;
    // Looked up by id because the track may have gone since the rows were made. Then nothing is
    // committed and the refresh below just renews the list.
    auto it = std::find_if (model.sources.begin(), model.sources.end(), [&] (const auto& s) { return s.uuid == move.mover; });
    if (it != model.sources.end())
    {
        const float x = std::clamp (move.x, -1.0f, 1.0f), z = std::clamp (move.z, 0.0f, 1.0f);
        stage::StageModel::Edit edit;
        edit.label = "Suggested move";
        // Both axes travel in one edit, so a single undo takes the track back in x and z together.
        edit.forward = { { move.mover, stage::StageModel::paramCommand ("x", x) },
                         { move.mover, stage::StageModel::paramCommand ("z", z) } };
        // Read from the source before it is overwritten below; in the other order undo would lead
        // to the new place.
        edit.backward = { { move.mover, stage::StageModel::paramCommand ("x", it->x) },
                          { move.mover, stage::StageModel::paramCommand ("z", it->z) } };
        // The model's copy moves now, so the analysis below already sees the new place.
        it->x = x;
        it->z = z;
        model.commit (std::move (edit));
    }
    refreshCount = 0;
    refresh();
}

// ---- tooltip ---------------------------------------------------------------------------------

juce::String CollisionDrawer::getTooltip()
{
    return tooltipAt (getMouseXYRelative().toFloat());
}

juce::String CollisionDrawer::tooltipAt (juce::Point<float> p) const
{
    if (! open)
        return content().contains (p)
                   ? utf8 ("COLLISIONS \xe2\x80\x94 tracks whose sound masks each other where they stand; click for who, "
                           "where, and a move that clears it.")
                   : juce::String();
    if (closeRect().contains (p))
        return utf8 ("CLOSE \xe2\x80\x94 fold the list back to its chip.");
    for (int i = 0; i < (int) rows.size(); ++i)
    {
        const auto& r = rows[size_t (i)];
        // The button lies inside its row, so it is tested first. A row without a move has no
        // button, and its whole width gives the pair's text.
        if (r.hasMove && applyRect (i).contains (p))
            return utf8 ("APPLY \xe2\x80\x94 make this move (one undo step on the track that moves).");
        if (rowRect (i).contains (p))
        {
            const auto f = masking::frequencyText (r.collision.peakBand);
            return r.nameA.text() + utf8 (" \xc3\x97 ") + r.nameB.text() + utf8 (" \xe2\x80\x94 they mask each other around ") + f.number
                   + " " + f.unit + " where they stand; the longer the lit run, the more.";
        }
    }
    return {};
}

// ---- painting --------------------------------------------------------------------------------

juce::String CollisionDrawer::keyOfComposite() const
{
    // Must name everything that rebuildComposite and paintTexts draw; anything left out would stay
    // stale on screen. Scores count in hundredths, so 0.251 and 0.254 share a picture. Size and
    // scale are absent because rebuildScaledArt clears the stored key.
    juce::String key (open ? "o" : "c");
    key << hover << ";" << collisionCount << ";";
    for (const auto& r : rows)
        key << (r.hasMove ? 1 : 0) << editor::roundHalfEven (r.collision.score * 100.0f) << (juce::int64) r.colourA
            << (juce::int64) r.colourB << ";";
    // The texts are lettered into the composite too, so a paint draws one image.
    if (open)
        for (const auto& r : rows)
            key << r.nameA.text() << "|" << r.nameB.text() << "|" << r.collision.peakBand << "|" << r.text << ";";
    return key;
}

void CollisionDrawer::rebuildScaledArt (const art::DrawerSet& set, float d, int pixelWidth, int pixelHeight)
{
    background = art::scaledByArea (open ? set.drawer : set.chip, pixelWidth, pixelHeight);
    // Dropped first, so a folded drawer keeps no row art and rebuildComposite finds the bands
    // invalid.
    rowsArt = rowsArtNoMove = {};
    if (open && set.drows.isValid())
    {
        // From art pixels to device pixels: with set.scale 4, a design scale of 1 and a display
        // scale of 2, the art shrinks by half.
        const float factor = designScale() * d / set.scale;
        const int w = editor::roundHalfEven (set.drows.getWidth() * factor), h = editor::roundHalfEven (set.drows.getHeight() * factor);
        // Both sheets get the same size, so a row can take its strip from either without shifting.
        rowsArt = art::scaledByArea (set.drows, w, h);
        rowsArtNoMove = art::scaledByArea (set.drows_na, w, h);
    }
    cachedScale = d;
    cachedWidth = pixelWidth;
    cachedHeight = pixelHeight;
    cachedOpen = open;
    // A built key starts with "o" or "c" and is never empty, so clearing it forces the next
    // comparison to rebuild the composite.
    compositeKey.clear();
}

void CollisionDrawer::rebuildComposite (const art::DrawerSet& set, float sd)
{
    // A real copy, since lights are added to the pixels and would otherwise pile up in the cached
    // background.
    composite = background.createCopy();
    if (! open)
    {
        // With pairs the chip's lamp is at full strength, or 1.3 under the pointer; without pairs
        // it is dark, or a faint 0.3 under the pointer.
        const float amount = collisionCount > 0 ? (hover == chip ? 1.3f : 1.0f) : (hover == chip ? 0.3f : 0.0f);
        if (amount > 0.0f)
            lightInto (composite, set.chiplamp, box (41.0f - 10.0f, 40.0f - 10.0f, 20.0f, 20.0f, sd), theme::light, amount);
        return;
    }
    for (size_t i = 0; i < std::min (rows.size(), masking::kMaxRows); ++i)
    {
        const auto& r = rows[i];
        const float fi = (float) i;
        const float y = kRowCentre + kRowPitch * fi;
        const auto& band = r.hasMove ? rowsArt : rowsArtNoMove;
        if (band.isValid())
        {
            juce::Graphics g (composite);
            // The sheet holds all the rows and is drawn at the same spot each time; the clip lets
            // one strip through. Row 1 shows 72 + 34 + 2 = 108 to 142, centred on its lamps at
            // 125.
            g.reduceClipRegion (box (kMargin, kArtRowsY + kRowPitch * fi + 2.0f, band.getWidth() / sd, kRowPitch, sd)
                                    .getSmallestIntegerContainer());
            g.drawImageAt (band, editor::roundHalfEven (kMargin * sd), editor::roundHalfEven (kArtRowsY * sd));
        }
        const float half = 0.5f * kLampBox;
        lightInto (composite, set.dlamp, box (kLampAx - half, y - half, kLampBox, kLampBox, sd), lampColour (r.colourA), 1.0f);
        lightInto (composite, set.dlamp, box (kLampBx - half, y - half, kLampBox, kLampBox, sd), lampColour (r.colourB), 1.0f);
        const float score = std::clamp (r.collision.score, 0.0f, 1.0f);
        // The lit run has a lead of 2 units, so a score of zero would still glow if it were not
        // skipped.
        if (score > 0.0f && set.dmeter.isValid())
            lightInto (composite, meterFor (set.dmeter, set.scale, score),
                       box (kMeterX, y - 0.5f * kMeterHeight, kMeterWidth, kMeterHeight, sd), theme::light, 1.0f);
        // A refresh replaces the rows but leaves hover alone, so the hovered row may have lost its
        // move since the pointer last moved.
        if (hover == (int) i && r.hasMove && set.dapply.isValid())
        {
            juce::Graphics g (composite);
            g.setOpacity (0.25f);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImage (set.dapply, box (kLitApplyX, y - 0.5f * kLitApplyHeight, kLitApplyWidth, kLitApplyHeight, sd));
        }
    }
    if (hover == closeButton)
    {
        // closeRect() is in logical units and the composite in device pixels. Dividing out the
        // design scale leaves the display scale, for example 3 / 1.5 = 2.
        const float d = sd / designScale();
        juce::Path disc;
        disc.addEllipse (closeRect().transformedBy (juce::AffineTransform::scale (d)).reduced (1.0f));
        art::scaleBrightness (composite, disc, kCloseBrightening);
    }
}

void CollisionDrawer::paint (juce::Graphics& g)
{
    const float d = std::max (g.getInternalContext().getPhysicalPixelScaleFactor(), 1.0f);
    const float sd = designScale() * d;
    const auto& set = art::drawerFor (sd);
    if (set.drawer.isValid() && set.chip.isValid())
    {
        const int pw = editor::roundHalfEven (getWidth() * d), ph = editor::roundHalfEven (getHeight() * d);
        // cachedScale starts at 0 and d is at least 1, so the first paint always builds the art.
        if (d != cachedScale || pw != cachedWidth || ph != cachedHeight || open != cachedOpen)
            rebuildScaledArt (set, d, pw, ph);
        const auto key = keyOfComposite();
        if (key != compositeKey || ! composite.isValid())
        {
            compositeKey = key;
            rebuildComposite (set, sd);
            {
                // The texts are laid out in logical units and scaled up here, so the same
                // paintTexts also serves the path without art. The inner braces end this context
                // before the finished image is split.
                juce::Graphics lettering (composite);
                lettering.addTransform (juce::AffineTransform::scale (d));
                paintTexts (lettering);
            }
            compositeParts = art::splitOpaque (composite);
        }
        drawComposite (g, d);
        return;
    }
    // Without the art: whatever composite is left from before, and the texts.
    if (composite.isValid())
        g.drawImageTransformed (composite, juce::AffineTransform::scale (1.0f / d));
    paintTexts (g);
}

void CollisionDrawer::drawComposite (juce::Graphics& g, float d) const
{
    // At a whole display scale the composite's pixels land on whole device pixels, so its
    // opaque middle can be copied rather than blended; at other scales it is resampled whole.
    if (d != std::floor (d))
    {
        g.drawImageTransformed (composite, juce::AffineTransform::scale (1.0f / d));
        return;
    }
    juce::Graphics::ScopedSaveState save (g);
    // Cancels the display scale, so one composite pixel covers one device pixel.
    g.addTransform (juce::AffineTransform::scale (1.0f / d));
    art::drawSplit (g, compositeParts, 0, 0);
}

juce::String CollisionDrawer::pairText (const stage::ShownName& a, const stage::ShownName& b, const juce::Font& font, float width)
{
    const auto separator = utf8 ("  \xc3\x97  ");
    // Each name with its number keeps its own direction; the pair reads from the left.
    const auto fit = [&] (const juce::String& tagA, const juce::String& tagB) {
        const auto whole = art::isolated (art::tagged (a.name, tagA)) + separator + art::isolated (art::tagged (b.name, tagB));
        if (art::drawnWidth (font, whole) <= width)
            return whole;
        const float room = std::max (0.0f, width - font.getStringWidthFloat (separator));
        // With 180 of room, widths 60 and 170 give A its 60 and B 120; 170 and 60 give A 120; 150
        // and 150 give each 90.
        const float wa = art::drawnWidth (font, art::tagged (a.name, tagA)), wb = art::drawnWidth (font, art::tagged (b.name, tagB));
        // A name shorter than half the room keeps its width; the other takes the rest.
        const float forA = wa <= room / 2 ? wa : wb <= room / 2 ? room - wb : room / 2;
        const auto fittedA = art::fitted (a.name, tagA, font, forA);
        // B's share is counted from A's width as drawn, not from its allowance, so space lost when
        // A is cut goes to B.
        return art::isolated (fittedA) + separator
               + art::isolated (art::fitted (b.name, tagB, font, room - art::drawnWidth (font, fittedA)));
    };
    // Two different names cut to the same head would read as one track twice: then both show
    // their numbers, which the cut keeps. Numbers count within one name, so two names that
    // nobody else shows are both first: then the row numbers the two itself, in the tracks' order.
    const auto plain = fit (a.tag(), b.tag());
    // Compares what stands on either side of the separator after fitting, ignoring case, so names
    // that differ only in their cut-off ends count as equal.
    const bool sameHeads = plain.upToFirstOccurrenceOf (separator, false, false)
                               .equalsIgnoreCase (plain.fromLastOccurrenceOf (separator, false, false));
    if (! sameHeads)
        return plain;
    if (a.number != b.number)
        return fit (a.tag (true), b.tag (true));
    // A clashing name has a number that counts across the stage, and one made up for this row
    // could contradict it.
    if (a.clash || b.clash)
        return plain;
    // Decided by the ids and not by the order of the arguments, so a track keeps its number if the
    // pair arrives as B and A.
    const bool aFirst = ! stage::comesFirst (b.uuid, a.uuid);
    return fit (aFirst ? " #1" : " #2", aFirst ? " #2" : " #1");
}

void CollisionDrawer::paintTexts (juce::Graphics& g) const
{
    const float s = designScale();
    const float m = kMargin * s;
    const auto left = juce::Justification::centredLeft;
    if (! open)
    {
        const bool lit = collisionCount > 0;
        art::drawLitText (g, juce::String (collisionCount), art::cut (kValueFace, 11.5f * s),
                          lit ? theme::light : juce::Colour (kInkDim), { m + 132.0f * s, m + 7.0f * s, 35.0f * s, 18.0f * s },
                          juce::Justification::centred, lit ? 0.5f : 0.0f);
        return;
    }
    if (rows.empty())
    {
        const auto r = rowRect (0);
        // 68 units are two row pitches, so the message is centred over the first two rows.
        art::drawLitText (g, "Nothing on this stage masks anything else where it stands.", art::cut (kCaptionFace, 12.5f * s),
                          juce::Colour (kInkMid), r.withHeight (68.0f * s), left, 0.0f);
        return;
    }
    for (int i = 0; i < (int) rows.size(); ++i)
    {
        const auto& row = rows[size_t (i)];
        const auto r = rowRect (i);
        const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
        // Names, frequency, meter and button each take their width from what the earlier ones
        // leave, so a narrow drawer loses its right-hand columns first. At scale 1 a row 300 wide
        // gives names 236, frequency 64 and the others nothing.
        const float n = std::min (w, 236.0f * s);
        const float f = std::min (w - n, 86.0f * s);
        const float k = std::min (w - n - f, 72.0f * s);
        const float a = std::min (w - n - f - k, 90.0f * s);

        const auto nameFont = art::cut (kNameFace, 12.5f * s);
        // The first 30 units belong to the lamps and the gap keeps clear of the frequency, leaving
        // 236 - 38 = 198 at scale 1.
        const float nameWidth = std::max (0.0f, n - (30.0f + kNameGap) * s);
        art::drawLitText (g, pairText (row.nameA, row.nameB, nameFont, nameWidth), nameFont, juce::Colour (kInkBright),
                          { x + 30.0f * s, y, nameWidth, h }, left, 0.25f);

        const auto freq = masking::frequencyText (row.collision.peakBand);
        const auto numberFont = art::cut (kValueFace, 13.0f * s);
        const float numberWidth = std::max (0.0f, numberFont.getStringWidthFloat (freq.number) + 4.0f);
        art::drawLitText (g, freq.number, numberFont, juce::Colour (kInkBright), { x + n, y, numberWidth, h }, left, 0.3f);
        // The unit follows the measured number, so "63" and "1.7" each keep it close; its box ends
        // with the frequency column.
        const float unitX = x + n + numberWidth + 3.0f * s;
        art::drawLitText (g, freq.unit, art::cut (kCaptionFace, 9.0f * s), juce::Colour (kInkDim),
                          { unitX, y + s, std::max (0.0f, x + n + f - unitX), h }, left, 0.0f);

        // The sentence gets the remainder between meter and button: a row 1000 wide at scale 1
        // leaves 1000 - 236 - 86 - 72 - 90 - 14 = 502.
        const juce::Rectangle<float> textArea { x + n + f + k + 14.0f * s, y, std::max (0.0f, w - n - f - k - a - 14.0f * s), h };
        art::drawLitText (g, row.hasMove ? row.text : juce::String ("No nearby place clears it."), art::cut (kCaptionFace, 11.5f * s),
                          juce::Colour (row.hasMove ? kInkMid : kInkDim), textArea, left, 0.0f);
    }
}
} // namespace lumerand::ui
