// The stage view's painting: the room picture of the view's current state (or the dark fill while
// it is built), the outgoing picture of the same state fading over it after a swap, and the
// overlay rebuilt from the entries; the tooltip.

#include "ui/stage/StageView.h"

#include "stage/ShownNames.h"
#include "ui/stage/RoomScale.h"
#include "ui/stage/StageOverlay.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace lumerand::ui
{
namespace
{
/** The view is laid out in a frame this many design units wide. */
constexpr float kDesignWidth = 1440.0f;

// The picture holds `displayScale` pixels per view unit, so it is drawn at the inverse: 2880
// pixels at a scale of 2 cover 1440 units. The test also keeps the division from meeting zero.
void drawPicture (juce::Graphics& g, const juce::Image& image, float displayScale)
{
    if (displayScale > 0.0f)
        g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / displayScale));
}
} // namespace

void StageView::paint (juce::Graphics& g)
{
    // The scale is read from the context being painted to, and is taken as at least 1. A change
    // only raises the flags for a later rebuild; this call goes on with the picture at hand. The
    // tolerance keeps rounding noise from causing rebuilds.
    const float s = std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    if (std::abs (s - scale) > 0.001f)
    {
        scale = s;
        repaintWanted = rebuildWanted = true;
    }

    // Records what this call showed; every way out below must set `painted.what`.
    painted.count++;
    painted.identity = wantedPicture();
    // Tested before `assets`, so that missing assets are not reported as not installed while
    // loading is still under way.
    if (picturesLoading)
    {
        g.fillAll (juce::Colour (overlay::kBackground));
        painted.what = PaintedFrame::blank;
        return;
    }
    if (assets == nullptr)
    {
        overlay::drawNotInstalled (g, getLocalBounds());
        painted.what = PaintedFrame::notInstalled;
        return;
    }
    const auto& r = *currentRenderer;
    if (r.identity() != painted.identity || ! r.image.isValid())
    {
        // Not this state's picture: a picture of another room, camera or size is never shown.
        if (r.identity() == painted.identity && r.plateMissing)
        {
            // The notice is drawn only if the renderer has dealt with exactly the wanted state and
            // found no plate. A renderer that still holds another state leads to the blank fill
            // instead.
            overlay::drawNotInstalled (g, getLocalBounds());
            painted.what = PaintedFrame::notInstalled;
            return;
        }
        g.fillAll (juce::Colour (overlay::kBackground));
        painted.what = PaintedFrame::blank;
        return;
    }
    drawPicture (g, r.rgbImage, r.displayScale);
    if (outgoing.isValid())
    {
        g.setOpacity (overlay::fadeOpacity (lastActive - swapTime));
        drawPicture (g, outgoing, outgoingScale);
        // The opacity stays set in the graphics context, so it is put back before the overlay is
        // drawn.
        g.setOpacity (1.0f);
    }
    overlayNow().draw (g);
    painted.what = PaintedFrame::picture;
}

StageOverlay StageView::overlayNow() const
{
    const auto& r = *currentRenderer;
    const double factor = roomscale::factorFor (roomSettings[0]);
    const auto picture = [factor] (const dsp::V3& p) { return roomscale::toPicture (p, factor); };
    const double footDrop = r.assets != nullptr ? r.assets->view (r.kind).footDrop : 0.0;

    StageOverlay o;
    // Points into the current renderer, so the overlay must not outlive it or be kept across a
    // swap.
    o.frame = &r.frame;
    o.displayScale = r.displayScale;
    o.unit = (float) getWidth() / kDesignWidth;
    o.style = style;
    o.surfaceZ = r.assets != nullptr ? r.assets->surfaceZ : 0.0;
    // The limits stay 0.05 away from floor and ceiling in room measure and are then scaled to the
    // picture: a height of 3 and a factor of 2 give 0.025 and 1.475.
    o.floorLimit = 0.05 / factor;
    if (roomModelValid)
        o.ceilingLimit = (roomModel.height - 0.05) / factor;
    o.listener = entries.empty() ? dsp::V3 {} : picture (entries.front().cues.listener);
    o.showAllReflections = showAllReflections;

    for (const auto& pair : maskingPairs)
    {
        // A pair is linked only when both its sources have an entry.
        const int a = indexOf (pair.a), b = indexOf (pair.b);
        if (a >= 0 && b >= 0)
            o.links.push_back ({ picture (entries[(size_t) a].cues.source), picture (entries[(size_t) b].cues.source), pair.score });
    }

    o.area = getLocalBounds().toFloat();
    o.keepOut = coveredAreas;
    o.picture = r.rgbImage;

    // Masks belong to entries by index alone, so they are used only while both lists have the same
    // length; otherwise the bodies keep their default.
    const bool bodiesKnown = r.sources.size() == entries.size();
    const auto names = stage::shownNames (model.sources);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& e = entries[i];
        const auto& cues = e.cues;
        OverlaySource s;
        // This plain name remains when the source is no longer in the model. Otherwise the loop
        // replaces it with the name and tag worked out over all the model's sources, which is why
        // `names` is indexed by `k` and not by `i`.
        s.name = stage::shownName (e.source.name);
        for (size_t k = 0; k < model.sources.size(); ++k)
            if (model.sources[k].uuid == e.source.uuid)
                std::tie (s.name, s.tag) = std::pair (names[k].name, names[k].tag());
        s.anchor = picture (cues.source);
        if (r.assets != nullptr && footDrop > 0.0)
            s.anchor.z = o.surfaceZ + footDrop;
        s.colour = boostedColour (e.source.colour);
        s.light = e.light;
        s.width = e.source.stereo ? e.source.width * 0.01f : 0.0f;
        s.selected = isSelected (e.source.uuid);
        // A selected source is not shown as hovered too, and an empty `hovered` matches nothing.
        s.hovered = ! s.selected && ! (hovered == peers::Uuid {}) && e.source.uuid == hovered;
        // Keeps the loop within the room for marks whatever count the cues report.
        const int marks = std::clamp ((int) cues.markCount, 0, dsp::Cues::kMaxMarks);
        for (int k = 0; k < marks; ++k)
            s.reflections.emplace_back (picture (cues.markPosition[k]), (float) cues.markLevelDb[k]);
        s.distance = cues.distance;
        s.drr = cues.drrDb;
        if (bodiesKnown && i < r.masks.size())
            s.body = r.masks[i].solid.toFloat() / r.displayScale;
        o.sources.push_back (std::move (s));
    }
    return o;
}

// Looks the hovered id up in the model. If nothing is hovered, or the source has gone since, the
// tooltip is the one without a name.
juce::String StageView::getTooltip()
{
    if (! (hovered == peers::Uuid {}))
        for (const auto& s : model.sources)
            if (s.uuid == hovered)
            {
                const auto name = stage::shownNameOf (model.sources, s.uuid).text();
                return overlay::tooltip (&name);
            }
    return overlay::tooltip (nullptr);
}

bool StageView::isSelected (const peers::Uuid& uuid) const noexcept
{
    return std::find (selection.begin(), selection.end(), uuid) != selection.end();
}
} // namespace lumerand::ui
