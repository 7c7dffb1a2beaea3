#pragma once
// A stage view made ready to tick without a window (the fixture room's pictures, a small size,
// display scale 1, renderers without row workers), and the drag a pointer opens and moves through
// the stage model, as the view's mouse handling does.

#include "stage/StageModel.h"
#include "tests/stageview/RendererFixture.h"
#include "ui/stage/StageView.h"

#include <algorithm>
#include <vector>

namespace lumerand::test
{
inline void makeActive (ui::StageView& view, int w = 160, int h = 100)
{
    view.rowWorkers = 0;
    view.scale = 1.0f;
    view.setAssets (fixtureRoom(), ui::StageStyle::forRoom (nullptr));
    view.setBounds (0, 0, w, h);
}

/** Opens a drag of the listed sources, closing an open one first. */
inline void startDrag (stage::StageModel& model, const std::vector<peers::Uuid>& selected)
{
    model.beginDrag ([&] (const peers::Uuid& uuid)
                     { return std::find (selected.begin(), selected.end(), uuid) != selected.end(); });
}

/** A later pointer movement: the offset, limited so every item stays on the stage. */
inline void dragBy (stage::StageModel& model, float dx, float dz, bool shift = false)
{
    model.holdLevel = shift;
    for (const auto& item : model.draggedItems())
    {
        dx = std::clamp (dx, -1.0f - item.startX, 1.0f - item.startX);
        dz = std::clamp (dz, 0.0f - item.startZ, 1.0f - item.startZ);
    }
    model.dragTo (dx, dz);
}
} // namespace lumerand::test
