#pragma once
// Where the stage window puts its children. Every rectangle is given in a frame 1440 design units
// wide and scaled by s = window width / 1440; lengths become whole pixels rounding halves to even.

#include <juce_graphics/juce_graphics.h>

namespace lumerand::ui::editor
{
inline constexpr float designWidth = 1440.0f;
/** The stage view starts here; the header (78 units) reaches 22 units down over it. */
inline constexpr float viewTop = 56.0f;
inline constexpr float headerHeight = 78.0f;
/** The rail's column and the margin its rectangle carries round it. */
inline constexpr float railColumn = 336.0f, railMargin = 28.0f, railWidth = 392.0f, railHeight = 696.0f;
/** Children keep this far from the window's edges and from each other. */
inline constexpr float edgeGap = 16.0f;
/** The drawer's margin round its content, and its content's open height and folded size. */
inline constexpr float drawerMargin = 24.0f, drawerOpenHeight = 196.0f;
inline constexpr float drawerChipWidth = 176.0f, drawerChipHeight = 32.0f;
/** The update chip: the header's design rectangle (1338, 14, 90, 28) inset by 3 units. */
inline constexpr float chipX = 1341.0f, chipY = 17.0f, chipWidth = 84.0f, chipHeight = 22.0f;

/** Nearest whole number, halves to even. */
int roundHalfEven (float v) noexcept;
/** s for a window `width` pixels wide. */
inline float scaleOf (int width) noexcept { return (float) width / designWidth; }
/** `units` design units at scale `s`, in whole pixels. */
inline int roundUnits (float units, float s) noexcept { return roundHalfEven (units * s); }

/** The children's rectangles for a window of `width` x `height` pixels (the notice's height
    comes from its laid-out text and is placed by the notice itself). */
struct WindowLayout
{
    juce::Rectangle<int> view, header, rail, drawer, chip;
};
WindowLayout layOutWindow (int width, int height, bool drawerOpen) noexcept;

/** The host's size limits and the fixed aspect ratio (width / height) of the window. */
inline constexpr int minWidth = 1152, minHeight = 720, maxWidth = 2560, maxHeight = 1600;
inline constexpr int firstWidth = 1440, firstHeight = 900;
inline constexpr double aspectRatio = 1.6;
} // namespace lumerand::ui::editor
