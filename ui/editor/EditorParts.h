#pragma once
// The component types of the stage window's children, in one place so that a child can be
// replaced (or stood in for while it is built) by changing its line here.

#include "ui/editor/CollisionDrawer.h"
#include "ui/editor/HeaderBar.h"
#include "ui/editor/SourceRail.h"
#include "ui/stage/StageView.h"

namespace lumerand::ui::editor
{
using StageViewPart = lumerand::ui::StageView;
using HeaderBarPart = lumerand::ui::HeaderBar;
using SourceRailPart = lumerand::ui::SourceRail;
using CollisionDrawerPart = lumerand::ui::CollisionDrawer;
} // namespace lumerand::ui::editor
