// The stage view's input: picking, hover, press, drag and release of sources, the arrow-key
// nudge, Tab and P. A drag only sets the model's drag offset; the tick moves the sources.

#include "ui/stage/StageView.h"

#include "ui/stage/RoomScale.h"
#include "ui/stage/StagePointer.h"

#include <algorithm>

namespace lumerand::ui
{
namespace
{
/** Cmd moves a dragged source at this fraction of the pointer's speed. */
constexpr double kFineDrag = 0.25;
/** Arrow-key steps in metres: with Shift, with Cmd, and plain. */
constexpr float kFineStep = 0.01f, kCoarseStep = 0.5f, kStep = 0.1f;

// Limits the offset against the start positions that the model holds for its dragged items, where
// mouseDrag() first limits it against those recorded at the press.
pointer::StagePoint limitToItems (pointer::StagePoint d, const std::vector<stage::StageModel::DragItem>& items)
{
    std::vector<pointer::StagePoint> starts;
    for (const auto& item : items)
        starts.push_back ({ item.startX, item.startZ });
    return pointer::groupLimit (d, starts);
}
} // namespace

// Returns an index into `entries`, or -1 for no hit. The targets are built in the order of the
// entries, so the callers can use the picked index directly.
int StageView::pick (juce::Point<float> p) const
{
    if (! pictureReady())
        return -1; // nothing is shown to pick from
    const auto& r = *currentRenderer;
    const double factor = roomscale::factorFor (roomSettings[0]);
    std::vector<pointer::Target> targets;
    targets.reserve (entries.size());
    for (const auto& e : entries)
    {
        // The width is a percentage and counts only for stereo: 50 becomes 0.5 and gives a target
        // size of (poolBase + 0.5 * poolPerWidth) * 0.5, while a mono source gets half of
        // poolBase.
        const float w = e.source.stereo ? e.source.width * 0.01f : 0.0f;
        targets.push_back ({ roomscale::toPicture (e.cues.source, factor), (style.poolBase + style.poolPerWidth * w) * 0.5 });
    }
    const double surfaceZ = r.assets != nullptr ? r.assets->surfaceZ : 0.0;
    const double footDrop = r.assets != nullptr ? r.assets->view (r.kind).footDrop : 0.0;
    return pointer::pick (r, targets, p, surfaceZ, footDrop);
}

// Finds where the pointer meets the horizontal plane at source height. The plane lies in the
// scaled picture, so the height is divided by the factor on the way in and the hit is turned back
// into room coordinates on the way out. Empty without a valid room model or a hit.
std::optional<juce::Point<double>> StageView::onSourcePlane (juce::Point<float> p) const
{
    if (! roomModelValid)
        return std::nullopt;
    const double factor = roomscale::factorFor (roomSettings[0]);
    const auto hit = pointer::onPlane (*currentRenderer, p, roomModel.sourceHeight / factor);
    if (! hit)
        return std::nullopt;
    const auto room = roomscale::toRoom (*hit, factor);
    return juce::Point<double> (room.x, room.y);
}

void StageView::mouseMove (const juce::MouseEvent& e)
{
    const int r = pick (e.position);
    // An empty id stands for no source, so leaving the last source is a change too and asks for
    // one repaint.
    const auto now = r >= 0 ? entries[(size_t) r].source.uuid : peers::Uuid {};
    if (! (now == hovered))
    {
        hovered = now;
        repaintWanted = true;
    }
    setMouseCursor (r >= 0 ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
}

void StageView::mouseExit (const juce::MouseEvent&)
{
    if (! (hovered == peers::Uuid {}))
    {
        hovered = {};
        repaintWanted = true;
    }
}

// Forgets the press, after which mouseDrag() does nothing. It does not end a drag in the model:
// mouseUp() does that first, while `dragging` still tells whether there is one.
void StageView::clearPress()
{
    pressed = dragging = false;
    pressedId = {};
    pressedPosition = {};
    pressWorld = pressFloor = {};
    dragDelta = {};
    dragStarts.clear();
}

void StageView::mouseDown (const juce::MouseEvent& e)
{
    clearPress();
    const int r = pick (e.position);
    if (r < 0)
        return;

    const auto u = entries[(size_t) r].source.uuid;
    const auto at = std::find (selection.begin(), selection.end(), u);
    bool changed = true;
    // Shift toggles the source in the selection. A plain press on a source that is already
    // selected leaves the selection alone, so that a whole group can be dragged by one of its
    // members.
    if (e.mods.isShiftDown())
    {
        if (at != selection.end())
            selection.erase (at);
        else
            selection.push_back (u);
    }
    else if (at == selection.end())
        selection = { u };
    else
        changed = false;
    if (changed)
    {
        repaintWanted = true;
        if (onSelectionChanged)
            onSelectionChanged();
    }

    // The selection callback has run by now, so the entry is looked up again by id instead of
    // trusting the old index. A Shift press that has just deselected the source also ends here and
    // starts no drag.
    const int i = indexOf (u);
    if (i < 0 || ! isSelected (u))
        return;
    const auto& entry = entries[(size_t) i];
    pressedId = u;
    pressedPosition = { entry.source.x, entry.source.z };
    pressWorld = { entry.cues.source.x, entry.cues.source.y };
    if (const auto floor = onSourcePlane (e.position))
        pressFloor = *floor;
    // The starts of all selected sources are kept, because the group moves by one common offset
    // that has to suit each of them. Ids without an entry are skipped.
    for (const auto& id : selection)
        if (const int k = indexOf (id); k >= 0)
            dragStarts.push_back ({ id, entries[(size_t) k].source.x, entries[(size_t) k].source.z });
    pressed = true;
}

void StageView::startDrag()
{
    model.beginDrag ([this] (const peers::Uuid& u) { return isSelected (u); });
    dragging = true;
}

void StageView::mouseDrag (const juce::MouseEvent& e)
{
    if (! pressed)
        return;
    if (! dragging)
    {
        // Until the pointer has gone far enough the press remains a click, and the model hears
        // nothing of it.
        if (! pointer::startsDrag (e.position.getDistanceFrom (e.mouseDownPosition)))
            return;
        startDrag();
    }

    const auto floor = onSourcePlane (e.position);
    if (! floor)
        return;
    const double factor = e.mods.isCommandDown() ? kFineDrag : 1.0;
    // Adding the pointer's travel to the source's own position keeps the source from jumping under
    // the pointer. The factor applies to the whole travel since the press: with Cmd, 0.4 m of
    // travel moves the source 0.1 m.
    const auto w = (*floor - pressFloor) * factor + pressWorld;
    const auto at = pointer::stagePosition ({ w.x, w.y, 0.0 }, roomModel);
    std::vector<pointer::StagePoint> starts;
    for (const auto& s : dragStarts)
        starts.push_back ({ s.x, s.z });
    const auto d = pointer::groupLimit ({ at[0] - pressedPosition.x, at[1] - pressedPosition.y }, starts);

    // Set before the early return below, so that pressing or releasing Shift reaches the model
    // even when the offset stays the same.
    model.holdLevel = e.mods.isShiftDown();
    if (d[0] == dragDelta.x && d[1] == dragDelta.y)
        return;
    dragDelta = { d[0], d[1] };
    if (model.isDragging())
    {
        // dragTo() thus gets an offset limited by both sets of start positions, while `dragDelta`
        // keeps the one from the first limit for the comparison above.
        const auto limited = limitToItems (d, model.draggedItems());
        model.dragTo (limited[0], limited[1]);
    }
    repaintWanted = true;
}

void StageView::mouseUp (const juce::MouseEvent&)
{
    if (dragging)
        model.endDrag();
    clearPress();
    repaintWanted = true;
}

// Moves the whole selection by one step and commits it as one edit. The first selected source
// leads: its room position plus the step, converted to stage coordinates, less its stored position
// gives the offset that all selected sources take.
void StageView::nudge (float dx, float dy)
{
    if (selection.empty() || ! roomModelValid)
        return;
    const int i = indexOf (selection.front());
    if (i < 0)
        return;
    const auto& entry = entries[(size_t) i];
    const auto& from = entry.cues.source;
    const auto at = pointer::stagePosition ({ from.x + dx, from.y + dy, from.z }, roomModel);
    pointer::StagePoint d { at[0] - entry.source.x, at[1] - entry.source.z };

    std::vector<stage::Source*> moved;
    std::vector<pointer::StagePoint> positions;
    // Goes through the model's sources and not the entries, since the positions are written
    // through these pointers below.
    for (auto& s : model.sources)
        if (isSelected (s.uuid))
        {
            moved.push_back (&s);
            positions.push_back ({ s.x, s.z });
        }
    if (moved.empty())
        return;
    d = pointer::groupLimit (d, positions);
    // At the stage's edge the limit leaves nothing to move: no step for a move that moves nothing.
    if (d[0] == 0.0f && d[1] == 0.0f)
        return;

    stage::StageModel::Edit edit;
    edit.label = moved.size() == 1 ? "Move" : "Move group";
    for (auto* s : moved)
    {
        // All four commands are built before `x` and `z` change, so the backward ones carry the
        // old values. With x at 0.2 and an offset of 0.1, forward sets 0.3 and backward 0.2.
        edit.forward.push_back ({ s->uuid, stage::StageModel::paramCommand ("x", s->x + d[0]) });
        edit.forward.push_back ({ s->uuid, stage::StageModel::paramCommand ("z", s->z + d[1]) });
        edit.backward.push_back ({ s->uuid, stage::StageModel::paramCommand ("x", s->x) });
        edit.backward.push_back ({ s->uuid, stage::StageModel::paramCommand ("z", s->z) });
        s->x += d[0];
        s->z += d[1];
    }
    model.commit (std::move (edit));
}

bool StageView::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Shift wins when both modifiers are held.
    const float step = mods.isShiftDown() ? kFineStep : mods.isCommandDown() ? kCoarseStep : kStep;
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey
        || code == juce::KeyPress::rightKey)
    {
        const float dx = code == juce::KeyPress::leftKey ? -step : code == juce::KeyPress::rightKey ? step : 0.0f;
        const float dy = code == juce::KeyPress::downKey ? -step : code == juce::KeyPress::upKey ? step : 0.0f;
        nudge (dx, dy);
        // An arrow key counts as used even when the nudge moved nothing.
        return true;
    }
    if (code == juce::KeyPress::tabKey && ! entries.empty())
    {
        const int i = selection.empty() ? -1 : indexOf (selection.front());
        const int n = (int) entries.size();
        // With three entries, Tab goes from 2 to (2 + 1) % 3 = 0, and from -1, no selected entry,
        // to 0 as well. Shift+Tab goes from 2 to 1, and from 0 or -1 to 3 - 1 = 2.
        const int next = mods.isShiftDown() ? (i > 0 ? i : n) - 1 : (i + 1) % n;
        select (entries[(size_t) next].source.uuid);
        return true;
    }
    const auto c = key.getTextCharacter();
    if (c == 'p' || c == 'P')
    {
        setView (viewKind == StageViewKind::stage ? StageViewKind::plan : StageViewKind::stage);
        if (onViewKind)
            onViewKind (viewKind);
        return true;
    }
    return false;
}
} // namespace lumerand::ui
