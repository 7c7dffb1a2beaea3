/*
 * Checks how the usable part of a screen is worked out: from panel reservations, from a flat list
 * of values per desktop, and through a DesktopWatch that cannot reach a display. The first two
 * tests pass literal data to free functions. The last one changes the process environment and has
 * to put it back for whatever runs next.
 */
#include "platform/DesktopWatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace lumerand::platform;

TEST (WorkArea, IsTheScreenLessTheWidestReservationAlongEachEdge)
{
    const ScreenArea screen { 0, 0, 1920, 1200 };
    const struct
    {
        const char* what;
        // Each entry reads left, right, top, bottom. In the third case the dock gives x 64 and
        // width 1920 - 64 = 1856, the top bar y 28 and height 1200 - 28 = 1172. In the last, 1920
        // - 2000 is negative, so the whole screen is expected back.
        std::vector<Struts> struts;
        ScreenArea area;
    } cases[] = {
        { "no panel", {}, screen },
        { "a taskbar along the bottom", { { 0, 0, 0, 26 } }, { 0, 0, 1920, 1174 } },
        { "a top bar and a dock on the left", { { 0, 0, 28, 0 }, { 64, 0, 0, 0 } }, { 64, 28, 1856, 1172 } },
        { "two panels on one edge: the wider counts", { { 0, 0, 0, 26 }, { 0, 0, 0, 40 } }, { 0, 0, 1920, 1160 } },
        { "panels that would leave nothing", { { 1000, 1000, 0, 0 } }, screen },
    };
    for (const auto& c : cases)
        EXPECT_EQ (screenLessStruts (screen, c.struts.data(), (int) c.struts.size()), c.area) << c.what;
}

TEST (WorkArea, IsTheWindowsDesktopsFromTheWindowManagersList)
{
    // Two desktops: the second has a panel on the left. Positions are 32-bit values in longs.
    const unsigned long two[] = { 0, 0, 1920, 1174, 48, 0, 1872, 1200 };
    EXPECT_EQ (workAreaOfDesktop (two, 8, 0), (ScreenArea { 0, 0, 1920, 1174 }));
    // Four values make one desktop, so desktop 1 starts at index 4.
    EXPECT_EQ (workAreaOfDesktop (two, 8, 1), (ScreenArea { 48, 0, 1872, 1200 }));
    EXPECT_EQ (workAreaOfDesktop (two, 8, 5), (ScreenArea { 0, 0, 1920, 1174 })) << "a desktop past the list takes the first";
    EXPECT_EQ (workAreaOfDesktop (two, 8, 0xFFFFFFFFul), (ScreenArea { 0, 0, 1920, 1174 })) << "on every desktop";
    EXPECT_TRUE (workAreaOfDesktop (two, 3, 0).empty()) << "no whole area";
    EXPECT_TRUE (workAreaOfDesktop (nullptr, 0, 0).empty());
    // 0xFFFFFFF6 is 4294967286 unsigned; read as a signed 32-bit value it is 4294967286 -
    // 4294967296 = -10, even where a long has 64 bits.
    const unsigned long leftOfZero[] = { 0xFFFFFFF6ul, 0, 1930, 1200 };
    EXPECT_EQ (workAreaOfDesktop (leftOfZero, 4, 0).x, -10);
}

TEST (WorkArea, WithoutADisplayTheWatchKnowsNothing)
{
    const char* before = std::getenv ("DISPLAY");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = before != nullptr ? before : "";
    setenv ("DISPLAY", ":4095", 1); // no server listens there
    DesktopWatch watch (nullptr);
    EXPECT_FALSE (watch.connected());
    EXPECT_EQ (watch.descriptor(), -1);
    watch.follow (42);
    EXPECT_FALSE (watch.takeEvents());
    EXPECT_TRUE (watch.workArea().empty());
    EXPECT_FALSE (watch.place().known);
    EXPECT_FALSE (watch.pointerButtonHeld());
    if (before != nullptr)
        setenv ("DISPLAY", saved.c_str(), 1);
    else
        unsetenv ("DISPLAY");
}
