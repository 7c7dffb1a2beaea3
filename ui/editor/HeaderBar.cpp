// The bar's geometry, shown state, hit testing, tooltips and drawing. What a click does is in
// HeaderBarActions.cpp.

#include "ui/editor/HeaderBar.h"

#include "dsp/RoomModels.h"
#include "ui/art/ImageOps.h"
#include "ui/art/Lettering.h"
#include "ui/editor/HeaderBarItems.h"
#include "ui/look/Palettes.h"

#include <algorithm>
#include <cmath>

namespace lumerand::ui
{
namespace
{
    namespace art = lumerand::ui::art;
    using namespace header;

    constexpr juce::uint32 kValueInk = 0xFFECE9F8; // room and array names
    constexpr juce::uint32 kDimInk = 0xFF8C88A0;   // track count
    constexpr juce::uint32 kLitInk = 0xFFD6D0F8;   // seat value

    /** Design units of brightness path inset and corner radius, and the factors, per shape. */
    struct ShapeLook
    {
        float inset, radius;
    };
    constexpr ShapeLook kKeyLook { 3.0f, 3.0f };
    constexpr ShapeLook kWideLook { 1.0f, 6.0f };
    constexpr float kCircleInset = 0.5f;
    constexpr float kPressedFactor = 0.85f, kHoverFactor = 1.08f, kDimFactor = 0.55f;
    constexpr float kHoverKeyOpacity = 0.22f;

    /** The slider region, track start and cap of the seat, in design units. */
    constexpr float kSeatLeft = 660.0f, kSeatTop = 12.0f, kSeatRight = 792.0f, kSeatBottom = 44.0f;
    constexpr float kSeatLightX = 670.0f, kSeatLightY = 22.0f;
    constexpr float kCapWidth = 18.0f, kCapHeight = 26.0f, kCapTop = 15.0f;
    // Added to the seat's fraction (0 to 1) while the seat is hovered or dragged, so active and
    // idle keys can't be equal: 0.4 idle becomes 10.4 active. drawSeat also reads any key above 5
    // as active.
    constexpr float kHoverSeatKey = 10.0f;

    constexpr float kLockupX = 14.0f, kLockupY = 13.0f, kLockupWidth = 119.58948f, kLockupHeight = 30.0f;

    /** What an item's state is made of. */
    enum StateBits
    {
        // Single bits, so stateOf can combine them: a lit item that is hovered and held down is 1
        // + 2 + 4 = 7.
        lit = 1,
        hovered = 2,
        down = 4,
        dim = 8
    };

    juce::Path brightnessPath (Shape shape, juce::Rectangle<float> r)
    {
        juce::Path p;
        if (shape == Shape::circular)
            p.addEllipse (r.reduced (kCircleInset));
        else
        {
            const auto look = shape == Shape::key ? kKeyLook : kWideLook;
            p.addRoundedRectangle (r.reduced (look.inset), look.radius);
        }
        return p;
    }

    // The first matching case wins: a dimmed circular item stays at 0.55 even while hovered or
    // pressed, and a press (0.85) beats a hover (1.08). Key shapes get no hover factor, as
    // drawItem can lay their lit picture over them faintly instead.
    float brightnessOf (Shape shape, int state)
    {
        const bool isDown = (state & down) != 0, isHover = (state & hovered) != 0;
        if (shape == Shape::circular && (state & dim) != 0)
            return kDimFactor;
        if (isDown)
            return kPressedFactor;
        return isHover && shape != Shape::key ? kHoverFactor : 1.0f;
    }

    /** Seat track light of column `c`: full left of the knob, fading over two design units. */
    juce::Image litSeat (const juce::Image& seat, float knobX, float density)
    {
        juce::Image lit (juce::Image::ARGB, seat.getWidth(), seat.getHeight(), true, juce::SoftwareImageType());
        const juce::Image::BitmapData from (seat, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData to (lit, juce::Image::BitmapData::writeOnly);
        for (int c = 0; c < seat.getWidth(); ++c)
        {
            // Column c lies at design x 670 + c / density. With the knob at 700 and a density of
            // 2, column 58 (x 699) gets 1, column 60 (x 700) gets 0.5 and column 62 (x 701) gets
            // 0.
            const float a = std::clamp ((knobX - (kSeatLightX + (float) c / density)) * 0.5f + 0.5f, 0.0f, 1.0f);
            for (int y = 0; y < seat.getHeight(); ++y)
            {
                // The casts require `seat` to be an ARGB image, like the one created above.
                // PixelARGB holds premultiplied colour, so alpha and the three colours must all
                // take the same factor; scaling alpha alone would leave colours brighter than
                // their alpha allows.
                const auto* s = reinterpret_cast<const juce::PixelARGB*> (from.getPixelPointer (c, y));
                auto* d = reinterpret_cast<juce::PixelARGB*> (to.getPixelPointer (c, y));
                d->setARGB ((juce::uint8) ((float) s->getAlpha() * a), (juce::uint8) ((float) s->getRed() * a),
                            (juce::uint8) ((float) s->getGreen() * a), (juce::uint8) ((float) s->getBlue() * a));
            }
        }
        return lit;
    }

    /** Nearest integer, halves to even, as every layout value. */
    int roundEven (float v) noexcept { return (int) std::nearbyint (v); }
} // namespace

// Both references are kept, not copied, so the model and the link must outlive the bar.
HeaderBar::HeaderBar (stage::StageModel& m, HeaderViewLink& v) : model (m), view (v)
{
    setOpaque (false);
}

// `view` can bind to *ownedView because ownedView is declared before it and so is initialised
// first. Moving those two fields into the other order would dereference a pointer that isn't set
// yet. `owned` must not be null, and is empty once moved from.
HeaderBar::HeaderBar (stage::StageModel& m, std::unique_ptr<HeaderViewLink> owned)
    : model (m), ownedView (std::move (owned)), view (*ownedView)
{
    setOpaque (false);
}

HeaderBar::~HeaderBar() = default;

juce::Rectangle<float> HeaderBar::designRect (int item) const noexcept
{
    return kItems[(size_t) item].rect();
}

// Scales the design rectangles to bar pixels, including the badge's slot after the last item, so
// kItems needs an entry for the badge too. Dropping frameImage makes the next paint rebuild all
// the art for the new size.
void HeaderBar::resized()
{
    const float s = layoutScale();
    for (size_t i = 0; i < rects.size(); ++i)
    {
        const auto r = kItems[i].rect();
        rects[i] = { r.getX() * s, r.getY() * s, r.getWidth() * s, r.getHeight() * s };
    }
    frameImage = {};
}

int HeaderBar::itemAt (juce::Point<float> p) const
{
    // Stops before the badge's slot, so the badge is never returned as an item. Left and top edges
    // count as inside, right and bottom edges as outside, so a point on the border of two
    // adjoining items belongs to just one of them.
    for (int i = 0; i < kItemCount; ++i)
    {
        const auto& r = rects[(size_t) i];
        if (p.x >= r.getX() && p.y >= r.getY() && p.x < r.getRight() && p.y < r.getBottom())
            return i;
    }
    return -1;
}

bool HeaderBar::hitTest (int x, int y)
{
    // Points below the hit height belong to whatever lies beneath, which matters because the bar's
    // rectangle reaches down over the stage view.
    return x >= 0 && (float) y < kHitHeight * layoutScale();
}

// Copies what the drawing code shows into the shown fields and asks for a repaint only if one of
// them differs, so it is cheap to call repeatedly. Drawing then works from these copies and not
// from the model.
void HeaderBar::refresh()
{
    const auto& sources = model.sources;
    int room = -1, array = -1;
    float seat = -1.0f;
    if (! sources.empty())
    {
        // The first track speaks for the whole stage here. Differences between tracks show up only
        // through the changeHash comparison below. With no tracks the -1 values stay in place.
        room = dsp::rooms::indexFor (sources.front().room);
        array = dsp::arrays::indexFor (sources.front().array);
        seat = sources.front().seat;
    }
    const bool undoable = ! model.undoStack.empty(), redoable = ! model.redoStack.empty();
    // With no tracks all_of returns true without calling the lambda, so front() isn't reached on
    // an empty list and the bar shows a count rather than the SYNC prompt.
    const bool same = std::all_of (sources.begin(), sources.end(),
                                   [&] (const stage::Source& s) { return s.changeHash == sources.front().changeHash; });
    const int kind = (int) view.viewKind();
    const int count = (int) sources.size();
    if (room == shownRoom && array == shownArray && count == shownCount && seat == shownSeat && undoable == canUndo
        && redoable == canRedo && same == agree && kind == shownView)
        return;
    shownRoom = room;
    shownArray = array;
    shownCount = count;
    shownSeat = seat;
    canUndo = undoable;
    canRedo = redoable;
    agree = same;
    shownView = kind;
    repaint();
}

juce::String HeaderBar::countText (int count)
{
    // shownCount is -1 until the first refresh, which reads as "0 TRACKS"; 1 gives "1 TRACK" and 2
    // gives "2 TRACKS".
    const int n = std::max (count, 0);
    return juce::String (n) + (n == 1 ? " TRACK" : " TRACKS");
}

juce::String HeaderBar::roomText() const
{
    return shownRoom < 0 ? juce::String ("-") : juce::String (dsp::rooms::kNames[dsp::rooms::validIndex (shownRoom)]);
}

// ---- the SYNC badge ----------------------------------------------------------------------------

juce::Font HeaderBar::syncFont() const
{
    return art::cut ("Archivo-LRCaption.ttf", 8.0f * layoutScale()).withExtraKerningFactor (0.06f);
}

std::vector<std::pair<juce::String, juce::Rectangle<float>>> HeaderBar::syncLines() const
{
    const auto badge = rects[(size_t) HeaderItem::syncBadge];
    const auto font = syncFont();
    const auto whole = juce::String::fromUTF8 (kSyncText);
    // The measured width includes the font's extra kerning. Font and badge both follow
    // layoutScale, so the choice between one and two lines stays about the same at every window
    // size.
    if (font.getStringWidthFloat (whole) <= badge.getWidth())
        return { { whole, badge } };
    // Two lines of one pitch, centred on the badge together as one line would be.
    const float pitch = kSyncLinePitch * font.getHeight();
    // The two lines fill the band from one pitch above the badge's centre to one below: with a
    // centre of 28 and a pitch of 9 they cover 19 to 28 and 28 to 37.
    const float top = badge.getCentreY() - pitch;
    return { { juce::String::fromUTF8 (kSyncLines[0]), { badge.getX(), top, badge.getWidth(), pitch } },
             { juce::String::fromUTF8 (kSyncLines[1]), { badge.getX(), top + pitch, badge.getWidth(), pitch } } };
}

bool HeaderBar::onSyncBadge (juce::Point<float> p) const
{
    return ! agree && rects[(size_t) HeaderItem::syncBadge].contains (p);
}

// ---- tooltips ----------------------------------------------------------------------------------

juce::String HeaderBar::getTooltip()
{
    // The badge lies within the ROOM item; while it shows, its own tip wins there, as its click does.
    const auto mouse = getLocalPoint (nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition()).roundToInt().toFloat();
    if (onSyncBadge (mouse))
        return juce::String::fromUTF8 (kSyncTooltip);
    // Asks the model's stack itself rather than canUndo, which is only as fresh as the last
    // refresh, so back() is never called on an empty stack.
    if (hover == (int) HeaderItem::undo)
        return model.undoStack.empty() ? juce::String::fromUTF8 ("UNDO — nothing to undo.")
                                       : juce::String::fromUTF8 ("UNDO — ") + model.undoStack.back().label + ".";
    // The letter is counted from the first scene, so an offset of 2 gives "SCENE C". This relies
    // on the four scene values standing next to each other in HeaderItem.
    if (hover >= (int) HeaderItem::sceneA && hover <= (int) HeaderItem::sceneD)
        return "SCENE " + juce::String::charToString ((juce::juce_wchar) ('A' + hover - (int) HeaderItem::sceneA))
               + juce::String::fromUTF8 (kSceneTooltipTail);
    if (hover >= 0)
        return juce::String::fromUTF8 (kItems[(size_t) hover].tooltip);
    return {};
}

// ---- drawing -----------------------------------------------------------------------------------

int HeaderBar::stateOf (int item) const noexcept
{
    const auto id = (HeaderItem) item;
    bool isLit = false, isDim = false;
    // lastScene is -1 while no scene is current, which matches none of the four offsets 0 to 3.
    if (id >= HeaderItem::sceneA && id <= HeaderItem::sceneD)
        isLit = lastScene == item - (int) HeaderItem::sceneA;
    else if (id == HeaderItem::plots)
        isLit = plotMenuOpen && pressed == item;
    else if (id == HeaderItem::stage)
        isLit = shownView == 0;
    else if (id == HeaderItem::plan)
        isLit = shownView == 1;
    else if (id == HeaderItem::undo)
        isDim = ! canUndo;
    else if (id == HeaderItem::redo)
        isDim = ! canRedo;
    return (isLit ? lit : 0) | (hover == item ? hovered : 0) | (pressed == item ? down : 0) | (isDim ? dim : 0);
}

// Converts design units to pixels of the composited art, rounding outwards so that partly covered
// pixels are included: at 1.25 pixels per unit, 398 to 512 becomes 497 to 640. Clamping to the
// art's size keeps the raw pixel access in restore within the images.
juce::Rectangle<int> HeaderBar::pixelArea (juce::Rectangle<float> d, float grow) const noexcept
{
    const float p = pixelsPerUnit;
    const int left = std::max (0, (int) std::floor ((d.getX() - grow) * p));
    const int top = std::max (0, (int) std::floor ((d.getY() - grow) * p));
    const int right = std::min (pixelWidth, (int) std::ceil ((d.getRight() + grow) * p));
    const int bottom = std::min (pixelHeight, (int) std::ceil ((d.getBottom() + grow) * p));
    return juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom);
}

void HeaderBar::restore (juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return;
    // Every redraw of an item starts here and stays within its area.
    framePartsStale.add (area);
    const juce::Image::BitmapData from (baseImage, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                        juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (frameImage, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                juce::Image::BitmapData::writeOnly);
    // One byte count serves both images because frameImage is a copy of baseImage and so has the
    // same pixel format and size.
    const auto bytes = (size_t) (area.getWidth() * from.pixelStride);
    for (int y = 0; y < area.getHeight(); ++y)
        std::memcpy (to.getLinePointer (y), from.getLinePointer (y), bytes);
}

// Composes the untouched background once for this size and display scale, then resets everything
// derived from the old one. pixelsPerUnit has to be set first, since the choice of art set and the
// lockup's place both depend on it.
void HeaderBar::rebuildImages (float phys)
{
    const float s = layoutScale();
    pixelsPerUnit = s * phys;
    art = &art::headerFor (pixelsPerUnit);
    physicalScale = phys;
    pixelWidth = roundEven ((float) getWidth() * phys);
    pixelHeight = roundEven ((float) getHeight() * phys);
    // At least one pixel each way, because an image can't have a zero size.
    baseImage = juce::Image (juce::Image::ARGB, std::max (1, pixelWidth), std::max (1, pixelHeight), true,
                             juce::SoftwareImageType());
    {
        juce::Graphics g (baseImage);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        if (art->header.isValid())
            g.drawImage (art->header, { 0.0f, 0.0f, (float) pixelWidth, kDesignHeight * pixelsPerUnit },
                         juce::RectanglePlacement::stretchToFit);
        art::drawLockup (g, juce::Rectangle<float> (kLockupX, kLockupY, kLockupWidth, kLockupHeight) * pixelsPerUnit);
    }
    // A real copy is needed: juce::Image is a shared handle, so plain assignment would let item
    // drawing change the base that restore copies from.
    frameImage = baseImage.createCopy();
    frameParts = {};
    framePartsStale.clear();
    // stateOf never returns a negative value, so -1 makes every item count as changed in the next
    // paint. The seat key of -2 does the same for drawSeat, whose keys start at 0.
    itemState.fill (-1);
    seatKey = -2.0f;
}

// Redraws one item in frameImage, and only if its state differs from the one last drawn. It starts
// from the restored background, because brightness factors applied on top of an earlier drawing
// would add up.
void HeaderBar::drawItem (int item)
{
    const int state = stateOf (item);
    if (state == itemState[(size_t) item])
        return;
    itemState[(size_t) item] = state;

    const auto& look = kItems[(size_t) item];
    const auto area = pixelArea (look.rect(), kItemGrow);
    restore (area);
    if (area.isEmpty())
        return;
    if (look.key != nullptr && (state & (lit | hovered)) != 0)
    {
        // `key` is a pointer to a member of the art set, so the table names which picture to use
        // while the set itself can change with the scale.
        const auto& picture = art->*(look.key);
        if (picture.isValid())
        {
            juce::Graphics g (frameImage);
            g.reduceClipRegion (area);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            // Lit wins over hovered: a lit item shows its picture in full whether or not the
            // pointer is on it.
            g.setOpacity ((state & lit) != 0 ? 1.0f : kHoverKeyOpacity);
            g.drawImage (picture, area.toFloat(), juce::RectanglePlacement::stretchToFit);
        }
    }
    // Applied after the picture, so a press darkens the lit key together with the background under
    // it.
    const float factor = brightnessOf (look.shape, state);
    if (factor != 1.0f)
        art::scaleBrightness (frameImage, brightnessPath (look.shape, look.rect() * pixelsPerUnit), factor);
}

void HeaderBar::drawSeat()
{
    // The -1 that stands for no tracks clamps to 0, which puts the cap at the start of the track.
    const float frac = std::clamp (shownSeat / 100.0f, 0.0f, 1.0f);
    const bool active = hover == (int) HeaderItem::seat || seatDrag;
    const float key = active ? frac + kHoverSeatKey : frac;
    if (key == seatKey)
        return;
    seatKey = key;

    const float p = pixelsPerUnit;
    const auto area = pixelArea (juce::Rectangle<float>::leftTopRightBottom (kSeatLeft, kSeatTop, kSeatRight, kSeatBottom), 0.0f);
    restore (area);
    const float knobX = kSeatStart + kSeatSpan * frac;
    if (art->hseat.isValid() && frac > 0.001f)
    {
        const auto light = litSeat (art->hseat, knobX, art->scale);
        // Takes art pixels to bar pixels: with art at 2 pixels per unit and the bar at 1.5, the
        // factor is 0.75. The translation comes after the scaling, so it is given in bar pixels.
        const auto place = juce::AffineTransform::scale (p / art->scale).translated (kSeatLightX * p, kSeatLightY * p);
        art::addLight (frameImage, area, light, place, juce::Colour (lumerand::theme::light), key > 5.0f ? 1.25f : 1.0f);
    }
    if (art->hcap.isValid())
    {
        juce::Graphics g (frameImage);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        const juce::Rectangle<float> cap ((knobX - kCapWidth / 2) * p, kCapTop * p, kCapWidth * p, kCapHeight * p);
        g.drawImage (art->hcap, cap, juce::RectanglePlacement::stretchToFit);
        framePartsStale.add (cap.getSmallestIntegerContainer().expanded (1));
    }
}

// Texts go straight onto the target at each paint and not into frameImage, so a changed name or
// value needs no art redrawn. Coordinates are in component units, without the display scale.
void HeaderBar::drawTexts (juce::Graphics& g)
{
    const float s = layoutScale();
    const auto at = [s] (float x, float y, float w, float h) { return juce::Rectangle<float> (x, y, w, h) * s; };
    const auto left = juce::Justification::centredLeft, right = juce::Justification::centredRight;
    const auto centre = juce::Justification::centred;

    art::drawLitText (g, roomText(), art::cut ("Archivo-LRName.ttf", 13.0f * s), juce::Colour (kValueInk), at (398, 12, 114, 32), left, 0.35f);

    const auto badge = rects[(size_t) HeaderItem::syncBadge];
    if (agree)
        art::drawLitText (g, countText (shownCount), art::cut ("Archivo-LRCaption.ttf", 8.4f * s).withExtraKerningFactor (0.08f),
                          juce::Colour (kDimInk), badge, right, 0.0f);
    else
        for (const auto& [line, area] : syncLines())
            art::drawLitText (g, line, syncFont(), juce::Colour (lumerand::theme::light), area, right, 0.5f);

    // Halves round to even, so 12.5 reads "12 %" and 13.5 reads "14 %"; no tracks reads "0 %".
    const juce::String seat = juce::String (roundEven (std::max (shownSeat, 0.0f))) + " %";
    art::drawLitText (g, seat, art::cut ("Archivo-LRValue.ttf", 10.5f * s), juce::Colour (kLitInk), at (790, 17, 44, 22), centre, 0.4f);

    // An index outside the name table, including the -1 for no tracks, falls back to the first
    // name.
    const char* array = shownArray >= 0 && shownArray < (int) kArrayNames.size() ? kArrayNames[(size_t) shownArray] : kArrayNames[0];
    art::drawLitText (g, array, art::cut ("Archivo-LRName.ttf", 11.0f * s), juce::Colour (kValueInk), at (850, 12, 76, 32), centre, 0.35f);
}

void HeaderBar::paint (juce::Graphics& g)
{
    // Below a display scale of 1 the art is still composed at full size and then scaled down on
    // drawing.
    const float phys = std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const bool rebuild = frameImage.isNull() || phys != physicalScale || pixelWidth != roundEven ((float) getWidth() * phys)
                         || pixelHeight != roundEven ((float) getHeight() * phys);
    if (rebuild)
        rebuildImages (phys);
    if (art == nullptr || ! art->header.isValid())
        return;
    for (int i = 0; i < kItemCount; ++i)
        drawItem (i);
    drawSeat();
    {
        juce::Graphics::ScopedSaveState save (g);
        // The picture is in device pixels, so this brings it back to component units: at a scale
        // of 2 it is twice the bar's width and gets drawn at half size. The saved state ends with
        // this block, leaving drawTexts unscaled.
        g.addTransform (juce::AffineTransform::scale (1.0f / phys));
        // At a whole display scale the picture's pixels land on whole device pixels and its
        // opaque middle is copied rather than blended; at other scales it is resampled whole.
        // The copy is made on the second paint at a size, so a run of scale changes (a window
        // dragged across screens) does not pay for it.
        if (phys == std::floor (phys) && ! rebuild)
        {
            // A new split is taken from the current frameImage and so already holds every change.
            // An existing one only needs the areas that restore and drawSeat have recorded since;
            // in both cases the list can then be emptied.
            if (frameParts.picture.isNull())
                frameParts = art::splitOpaque (frameImage);
            else
                for (const auto& stale : framePartsStale)
                    art::refreshOpaque (frameParts, stale);
            framePartsStale.clear();
            art::drawSplit (g, frameParts, 0, 0);
        }
        else
            g.drawImageAt (frameImage, 0, 0);
    }
    drawTexts (g);
}
} // namespace lumerand::ui
