/*
 * Turns a window size into pixel rectangles for the stage window's children. Each design length is
 * scaled by the window's width and rounded on its own, and the whole pixels are then added up.
 */
#include "ui/editor/EditorLayout.h"

#include <algorithm>
#include <cmath>

namespace lumerand::ui::editor
{
int roundHalfEven (float v) noexcept
{
    // The default floating-point rounding mode rounds halves to even.
    return (int) std::nearbyint (v);
}

WindowLayout layOutWindow (int width, int height, bool drawerOpen) noexcept
{
    const float s = scaleOf (width);
    const auto u = [s] (float units) { return roundUnits (units, s); };
    WindowLayout out;

    const int top = u (viewTop);
    out.view = { 0, top, width, std::max (0, height - top) };
    out.header = { 0, 0, width, u (headerHeight) };
    // The margin lies outside the content, so the rectangle overhangs the window: at 1440 x 900 it
    // spans x 1060 to 1452, its content 1088 to 1424.
    out.rail = { width - u (railColumn) - u (railMargin) - u (edgeGap), top + u (edgeGap) - u (railMargin),
                 u (railWidth), u (railHeight) };

    // At 1440 wide this is -8, which puts the content, 24 further in, at 16.
    const int drawerX = u (edgeGap) - u (drawerMargin);
    if (drawerOpen)
        out.drawer = { drawerX, height - u (edgeGap) - u (drawerOpenHeight) - u (drawerMargin),
                       width - u (railColumn) - 3 * u (edgeGap) + 2 * u (drawerMargin),
                       u (drawerOpenHeight) + 2 * u (drawerMargin) };
    else
        out.drawer = { drawerX, height - u (edgeGap) - u (drawerChipHeight) - u (drawerMargin),
                       u (drawerChipWidth) + 2 * u (drawerMargin), u (drawerChipHeight) + 2 * u (drawerMargin) };

    // The chip scales with the header, which spans the window.
    const float h = (float) out.header.getWidth() / designWidth;
    out.chip = { roundUnits (chipX, h), roundUnits (chipY, h), roundUnits (chipWidth, h), roundUnits (chipHeight, h) };
    return out;
}
} // namespace lumerand::ui::editor
