#pragma once
// The component types of the stage window's children. Each child that is not finished yet is a
// stand-in with the finished component's interface; wiring one in is a change of its line here.

#include "ui/editor/HeaderBar.h"
#include "ui/editor/StandInParts.h"
#include "ui/stage/StageView.h"

namespace lumerand::ui::editor
{
using StageViewPart = lumerand::ui::StageView;
using HeaderBarPart = lumerand::ui::HeaderBar;
using SourceRailPart = standin::SourceRail;
using CollisionDrawerPart = standin::CollisionDrawer;
} // namespace lumerand::ui::editor
