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
constexpr float dotRadius = 7.0f;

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

StageView::StageView (stage::StageModel& m, const peers::Uuid& self) : model (m), selfId (self)
{
    setOpaque (true);
    setWantsKeyboardFocus (true);
}

void StageView::tick (double)
{
    ++ticks;
    // Like the finished view: without pictures it idles.
    if (assets == nullptr)
        return;
    model.refresh();
    for (const auto& source : model.sources)
        if (source.isSelf)
            roomIndex = (int) std::lround (source.room);
    repaint();
}

void StageView::setAssets (std::shared_ptr<const StageAssets> pictures, const StageStyle& newStyle)
{
    assets = std::move (pictures);
    style = newStyle;
    repaint();
}

void StageView::select (const peers::Uuid& uuid)
{
    selection.assign (1, uuid);
    if (onSelectionChanged)
        onSelectionChanged();
}

void StageView::paint (juce::Graphics& g)
{
    g.fillAll (lumerand::theme::groundLow);
    const auto area = getLocalBounds().toFloat();
    int w = 0, h = 0;
    const juce::Image* plate = assets != nullptr ? &assets->plateFor (viewKind, getWidth(), w, h) : nullptr;
    if (plate != nullptr && plate->isValid())
        g.drawImage (*plate, area, juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);
    else
    {
        g.setColour (placeInk);
        g.setFont (art::cut ("Archivo-LRName.ttf", 16.0f));
        g.drawText ("Room pictures not installed", area, juce::Justification::centred);
    }

    // Sources stand across the lower half: x from the left to the right edge, depth upwards.
    const auto floor = area.withTrimmedTop (area.getHeight() * 0.45f).reduced (area.getWidth() * 0.2f, 20.0f);
    for (const auto& source : model.sources)
    {
        const auto at = juce::Point<float> (floor.getX() + (source.x + 1.0f) * 0.5f * floor.getWidth(),
                                            floor.getBottom() - source.z * floor.getHeight());
        g.setColour (juce::Colour (source.colour).withAlpha (1.0f));
        g.fillEllipse (juce::Rectangle<float> (2 * dotRadius, 2 * dotRadius).withCentre (at));
    }
}

HeaderBar::HeaderBar (stage::StageModel& m, StageView& v) : model (m), view (v)
{
    setOpaque (false);
}

void HeaderBar::refresh()
{
    ++refreshes;
}

void HeaderBar::paint (juce::Graphics& g)
{
    const float s = (float) getWidth() / 1440.0f;
    g.setColour (lumerand::theme::header);
    g.fillRect (getLocalBounds().withHeight (juce::roundToInt (56.0f * s)));
    g.setColour (placeInk);
    g.setFont (art::cut ("Archivo-LRName.ttf", 18.0f * s));
    g.drawText ("HEADER", getLocalBounds().withHeight (juce::roundToInt (56.0f * s)).reduced (juce::roundToInt (24.0f * s), 0),
                juce::Justification::centredLeft);
}

SourceRail::SourceRail (stage::StageModel& m, StageView& v) : model (m), view (v)
{
    setOpaque (false);
}

void SourceRail::refresh()
{
    ++refreshes;
    for (const auto& source : model.sources)
        if (source.uuid == uuid && source.name != nameText)
        {
            nameText = source.name;
            repaint();
        }
}

void SourceRail::paint (juce::Graphics& g)
{
    const float s = (float) getWidth() / 392.0f;
    drawPlace (g, getLocalBounds().toFloat().reduced (28.0f * s), "RAIL  " + nameText, 15.0f * s);
}
} // namespace lumerand::ui::standin
