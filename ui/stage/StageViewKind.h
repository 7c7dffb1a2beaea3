#pragma once

namespace lumerand::ui
{
/** The two cameras of a room: the three-quarter stage view and the top-down plan view. The values
    index every per-view array (`StageAssets::views`, the style numbers). */
enum class StageViewKind
{
    stage = 0,
    plan = 1
};

/** Number of view kinds. */
inline constexpr int kViewKindCount = 2;
} // namespace lumerand::ui
