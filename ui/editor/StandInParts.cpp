/*
 * Paints two captioned placeholder panels and holds the little state they need: the rail keeps a
 * source's name, the drawer an open flag that a click flips. Both paint through one helper, with
 * margins and text scaled from a reference width.
 */
#include "ui/editor/StandInParts.h"

#include "ui/art/Lettering.h"
#include "ui/look/Palettes.h"

#include <algorithm>
#include <cmath>

namespace lumerand::ui::standin
{
namespace
{
const juce::Colour placeInk { 0x99EDE9F6u };
const juce::Colour placeEdge { 0x33EDE9F6u };

void drawPlace (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& caption, float height)
{
    g.setColour (lumerand::theme::ground.withAlpha (0.85f));
    g.fillRoundedRectangle (area.reduced (1.0f), 10.0f);
    g.setColour (placeEdge);
    g.drawRoundedRectangle (area.reduced (1.0f), 10.0f, 1.0f);
    g.setColour (placeInk);
    g.setFont (art::cut ("Archivo-LRName.ttf", height));
    g.drawText (caption, area.reduced (12.0f), juce::Justification::topLeft, true);
}
} // namespace

SourceRail::SourceRail (stage::StageModel& m, StageView& v) : model (m), view (v)
{
    setOpaque (false);
}

void SourceRail::refresh()
{
    ++refreshes;
    // Repaints only when the bound source has a new name; if no uuid matches, the last name stays
    // on show.
    for (const auto& source : model.sources)
        if (source.uuid == uuid && source.name != nameText)
        {
            nameText = source.name;
            repaint();
        }
}

void SourceRail::paint (juce::Graphics& g)
{
    // At 784 pixels wide the scale is 2, giving a margin of 56 and text 30 high.
    const float s = (float) getWidth() / 392.0f;
    drawPlace (g, getLocalBounds().toFloat().reduced (28.0f * s), "RAIL  " + nameText, 15.0f * s);
}

CollisionDrawer::CollisionDrawer (stage::StageModel& m, StageView& v) : model (m), view (v)
{
    setOpaque (false);
}

void CollisionDrawer::refresh()
{
    ++refreshes;
}

void CollisionDrawer::setOpen (bool shouldBeOpen)
{
    open = shouldBeOpen;
    // The flag is already changed here, so a layout run by the callback sees the new state.
    if (onLayoutChanged)
        onLayoutChanged();
    repaint();
}

void CollisionDrawer::mouseUp (const juce::MouseEvent&)
{
    setOpen (! open);
}

void CollisionDrawer::paint (juce::Graphics& g)
{
    // Without a parent the width is 0, which would shrink the text to nothing, hence the fallback
    // to 1.
    const float s = getParentWidth() > 0 ? (float) getParentWidth() / 1440.0f : 1.0f;
    drawPlace (g, getLocalBounds().toFloat().reduced (24.0f * s), "DRAWER", 13.0f * s);
}
} // namespace lumerand::ui::standin
