#pragma once
// What the stage view does to the model, step for step, without a window: starting, moving and
// ending a drag, the per-frame tick (smoothed drag positions, the level hold through the model's
// level probe, re-sending waiting commands, refreshing) and the keyboard nudge.

#include "stage/StageModel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumerand::stage::test
{
class StageViewHarness
{
public:
    explicit StageViewHarness (StageModel& m) : model (m) {}

    /** The pointer moved far enough to start a drag of the selected sources. */
    void startDrag (const std::vector<peers::Uuid>& selected)
    {
        if (model.dragging)
            model.endDrag();
        model.dragItems.clear();
        for (const auto& uuid : selected)
            for (const auto& s : model.sources)
                if (s.uuid == uuid)
                {
                    StageModel::DragItem item;
                    item.uuid = uuid;
                    item.startX = item.sentX = s.x;
                    item.startZ = item.sentZ = s.z;
                    item.startOutput = item.output = s.output;
                    model.dragItems.push_back (item);
                    model.send (uuid, StageModel::gestureCommand ("x", true));
                    model.send (uuid, StageModel::gestureCommand ("z", true));
                    break;
                }
        model.dragOffset = { 0.0f, 0.0f };
        model.dragging = ! model.dragItems.empty();
    }

    /** A later pointer movement: the offset, limited so every item stays on the stage. */
    void dragBy (float dx, float dz, bool shift = false)
    {
        model.holdLevel = shift;
        for (const auto& item : model.dragItems)
        {
            dx = std::clamp (dx, -1.0f - item.startX, 1.0f - item.startX);
            dz = std::clamp (dz, 0.0f - item.startZ, 1.0f - item.startZ);
        }
        model.dragOffset = { dx, dz };
    }

    void mouseUp()
    {
        if (model.dragging)
            model.endDrag();
    }

    /** One display frame at `seconds`. */
    void tick (double seconds)
    {
        const double dt = started ? std::max (0.0, seconds - lastSeconds) : 0.0;
        started = true;
        lastSeconds = seconds;
        if (model.dragging)
        {
            const float k = model.dragSmoothing <= 0.0f ? 1.0f : float (1.0 - std::exp (-dt / double (model.dragSmoothing)));
            for (auto& item : model.dragItems)
            {
                const float tx = item.startX + model.dragOffset[0];
                const float tz = item.startZ + model.dragOffset[1];
                const float nx = item.sentX + (tx - item.sentX) * k;
                const float nz = item.sentZ + (tz - item.sentZ) * k;
                if (std::abs (nx - item.sentX) > 0.0001f || std::abs (nz - item.sentZ) > 0.0001f)
                {
                    item.sentX = nx;
                    item.sentZ = nz;
                    model.send (item.uuid, StageModel::paramCommand ("x", nx));
                    model.send (item.uuid, StageModel::paramCommand ("z", nz));
                }
                holdLevelOf (item);
            }
        }
        const auto waiting = std::move (model.retryQueue);
        model.retryQueue.clear();
        for (const auto& t : waiting)
            model.send (t.target, t.command);
        model.refresh();
    }

    /** A keyboard move of the selected sources by one step. */
    void nudge (const std::vector<peers::Uuid>& selected, float dx, float dz)
    {
        StageModel::Edit edit;
        edit.label = selected.size() == 1 ? "Move" : "Move group";
        for (const auto& uuid : selected)
            for (const auto& s : model.sources)
                if (s.uuid == uuid)
                {
                    edit.forward.push_back ({ uuid, StageModel::paramCommand ("x", s.x + dx) });
                    edit.forward.push_back ({ uuid, StageModel::paramCommand ("z", s.z + dz) });
                    edit.backward.push_back ({ uuid, StageModel::paramCommand ("x", s.x) });
                    edit.backward.push_back ({ uuid, StageModel::paramCommand ("z", s.z) });
                    break;
                }
        model.commit (std::move (edit));
    }

private:
    /** Keeps what the listener hears of a dragged track: the output makes up for the level the
        probe finds at the new place compared with the start. */
    void holdLevelOf (StageModel::DragItem& item)
    {
        if (! model.holdLevel || ! model.levelProbe)
            return;
        const auto it = std::find_if (model.sources.begin(), model.sources.end(), [&] (const auto& s) { return s.uuid == item.uuid; });
        if (it == model.sources.end() || it->levelLock >= 0.5f)
            return;
        if (! item.probed)
        {
            item.probeLevel = model.levelProbe (*it, item.startX, item.startZ);
            item.probed = true;
        }
        const float held = std::clamp (item.startOutput + item.probeLevel - model.levelProbe (*it, item.sentX, item.sentZ), -24.0f, 12.0f);
        if (std::abs (held - item.output) <= 0.001f)
            return;
        if (! item.outputGesture)
        {
            model.send (item.uuid, StageModel::gestureCommand ("output", true));
            item.outputGesture = true;
        }
        item.output = held;
        model.send (item.uuid, StageModel::paramCommand ("output", held));
    }

    StageModel& model;
    bool started = false;
    double lastSeconds = 0.0;
};
} // namespace lumerand::stage::test
