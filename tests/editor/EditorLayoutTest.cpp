// Where the stage window's children go, at the first size, at the smallest and largest the host
// may pick, and with the drawer open.

#include "ui/editor/EditorLayout.h"
#include "ui/editor/IsolationNotice.h"

#include <gtest/gtest.h>

using namespace lumerand::ui::editor;
using Rect = juce::Rectangle<int>;

TEST (EditorLayout, RoundsHalvesToEven)
{
    // Only exact halves go to the even neighbour, so 1.5 and 2.5 both give 2; 12.8 rounds as
    // usual.
    const std::pair<float, int> cases[] { { 0.5f, 0 }, { 1.5f, 2 }, { 2.5f, 2 }, { 12.8f, 13 }, { -0.5f, 0 }, { -1.5f, -2 } };
    for (const auto& [v, expected] : cases)
        EXPECT_EQ (roundHalfEven (v), expected) << v;
}

TEST (EditorLayout, ChildrenAtTheDesignSizes)
{
    struct Case
    {
        int w, h;
        bool open;
        Rect view, header, rail, drawer, chip;
    };
    // The scale s is the width over 1440. At 2560 the header's 78 becomes 138.67 and rounds to
    // 139, while the view starts at 56 s = 99.56, rounded to 100, and takes the remaining 1500 of
    // the height.
    const Case cases[] {
        // s = 1: the design frame itself.
        { 1440, 900, false, { 0, 56, 1440, 844 }, { 0, 0, 1440, 78 }, { 1060, 44, 392, 696 }, { -8, 828, 224, 80 },
          { 1341, 17, 84, 22 } },
        { 1440, 900, true, { 0, 56, 1440, 844 }, { 0, 0, 1440, 78 }, { 1060, 44, 392, 696 }, { -8, 664, 1104, 244 },
          { 1341, 17, 84, 22 } },
        // s = 0.8: every length rounded on its own (16 s = 12.8 -> 13, 28 s = 22.4 -> 22, 336 s = 268.8 -> 269).
        { 1152, 720, false, { 0, 45, 1152, 675 }, { 0, 0, 1152, 62 }, { 848, 36, 314, 557 }, { -6, 662, 179, 64 },
          { 1073, 14, 67, 18 } },
        // s = 16 / 9.
        { 2560, 1600, false, { 0, 100, 2560, 1500 }, { 0, 0, 2560, 139 }, { 1885, 78, 697, 1237 }, { -15, 1472, 399, 143 },
          { 2384, 30, 149, 39 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h) + (c.open ? " open" : " folded"));
        const auto got = layOutWindow (c.w, c.h, c.open);
        EXPECT_EQ (got.view, c.view);
        EXPECT_EQ (got.header, c.header);
        EXPECT_EQ (got.rail, c.rail);
        EXPECT_EQ (got.drawer, c.drawer);
        EXPECT_EQ (got.chip, c.chip);
    }
}

TEST (EditorLayout, ViewNeverGetsANegativeHeight)
{
    // The view starts at 56, below the end of a window 30 high; the difference of -26 is held at
    // 0.
    EXPECT_EQ (layOutWindow (1440, 30, false).view.getHeight(), 0);
}

TEST (EditorLayout, NoticeTextKeepsClearOfTheRail)
{
    // The width is 640 s unless the rail leaves less. At 1152 it leaves 844.4, so 512 stands; at
    // 150, 640 s is only 66.7 and the floor of 120 applies.
    const std::pair<int, float> cases[] {
        { 1440, 640.0f },
        { 1152, 512.0f },          // min (512, 1152 - 13 - 269 - 25.6)
        { 2560, 640.0f * 16 / 9 },
        { 150, 120.0f },           // never narrower than 120
    };
    for (const auto& [w, expected] : cases)
        EXPECT_FLOAT_EQ (lumerand::ui::IsolationNotice::textWidthFor (w), expected) << w;
}
