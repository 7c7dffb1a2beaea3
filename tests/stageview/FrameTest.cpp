/*
 * Holds the camera arithmetic of the stage view to numbers worked out by hand. Frame::fromCamera
 * turns a camera, a plate size, a view size and a display scale into a focal length, a centre and
 * the plate's place in the view. From there project takes world points to device pixels, and
 * onPlane takes view positions back to the world. The tests check the fit, the placing and the
 * round trip, then the inputs that must give an unusable frame, and last leaveClear, which changes
 * a finished frame in place.
 */
#include "tests/stageview/Cameras.h"
#include "ui/stage/Frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using lumerand::dsp::V3;
using lumerand::ui::ViewAssets;
using lumerand::ui::raster::cameraFault;
using lumerand::ui::raster::Frame;

namespace
{
// The identity matrix puts the eye at the world's origin looking along -z, so points in front of
// this camera have a negative z. The uneven shifts, 0.1 and 0.2, make a mix-up of the two axes
// show in the centre.
ViewAssets fitCamera (int sensorFit, double aspectY = 1.0, bool ortho = false)
{
    ViewAssets v;
    v.sensorFit = sensorFit;
    v.ortho = ortho ? 1 : 0;
    v.orthoScale = 10.0;
    v.lensMm = 50.0;
    v.sensorWidthMm = 36.0;
    v.sensorHeightMm = 24.0;
    v.shiftX = 0.1;
    v.shiftY = 0.2;
    v.pixelAspectY = aspectY;
    v.worldToCamera = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    return v;
}

// The plate size goes in; the focal length and the centre are expected back in plate pixels.
struct FitCase
{
    const char* name;
    ViewAssets camera;
    int pw, ph;
    double fx, fy, cx, cy;
};

TEST (Frame, FitModesGiveFocalLengthAndCentre)
{
    // The centre is half the plate moved by the shifts times the fitted length. For the wide plate
    // that is 1920: 960 - 0.1 * 1920 = 768 and 540 + 0.2 * 1920 = 924. With the pixel aspect of 2
    // the square plate counts as 2000 tall, so x gives 500 - 200 = 300, and y gives 500 + 400 / 2
    // = 700.
    const FitCase cases[] = {
        { "automatic, wide plate fits the width", fitCamera (0), 1920, 1080, 50.0 * 1920 / 36, 50.0 * 1920 / 36, 768, 924 },
        // A tall plate fits its height but the automatic fit still divides by the sensor width.
        { "automatic, tall plate", fitCamera (0), 1080, 1920, 50.0 * 1920 / 36, 50.0 * 1920 / 36, 348, 1344 },
        { "vertical on a wide plate uses the sensor height", fitCamera (2), 1920, 1080, 50.0 * 1080 / 24,
          50.0 * 1080 / 24, 852, 756 },
        { "horizontal on a tall plate", fitCamera (1), 1080, 1920, 50.0 * 1080 / 36, 50.0 * 1080 / 36, 432, 1176 },
        { "pixel aspect 1:2 turns a square plate vertical", fitCamera (0, 2.0), 1000, 1000, 50.0 * 2000 / 36,
          50.0 * 2000 / 36 / 2, 300, 700 },
        { "orthographic scales by its extent", fitCamera (0, 1.0, true), 1920, 1080, 192, 192, 768, 924 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = Frame::fromCamera (c.camera, c.pw, c.ph, c.pw, c.ph, 1.0f);
        ASSERT_TRUE (f.usable);
        EXPECT_NEAR (f.focal.x, c.fx, 1e-9);
        EXPECT_NEAR (f.focal.y, c.fy, 1e-9);
        EXPECT_NEAR (f.centre.x, c.cx, 1e-9);
        EXPECT_NEAR (f.centre.y, c.cy, 1e-9);
    }
}

// View size and offsets are in logical units, the plate size is in its own pixels, and plateScale
// is logical units per plate pixel. A snapped plate therefore has a plateScale of 1 / scale.
struct CoverCase
{
    double w, h;
    float scale;
    int pw, ph;
    bool snapped;
    double plateScale, offsetX, offsetY;
};

TEST (Frame, CoverFitSnapsOnlyWhenThePlateStillCoversTheView)
{
    // The larger of the width and height ratios decides the fit. In the last case the view is 1800
    // x 1055 device pixels and the plate one row taller; half a pixel of excess moves to a whole
    // one, and -1 / 1.25 gives the offset -0.8.
    const CoverCase cases[] = {
        // s x d = 0.9985: pixel for pixel, the odd excess split at whole device pixels.
        { 1000, 500, 2.0f, 2003, 1200, true, 0.5, -1.0, -50.0 },
        { 1000, 500, 2.0f, 2000, 1200, true, 0.5, 0.0, -50.0 },
        // s x d = 0.990: resampled.
        { 1000, 500, 2.0f, 2020, 1200, false, 1000.0 / 2020, 0.0, (500 - 1200 * 1000.0 / 2020) / 2 },
        // A plate 0.25 % short would snap to 997.5 logical pixels and leave bare edges: resampled.
        { 1000, 500, 2.0f, 1995, 1200, false, 1000.0 / 1995, 0.0, (500 - 1200 * 1000.0 / 1995) / 2 },
        // The height decides the fit and is 2 pixels taller than the view.
        { 1000, 700, 1.0f, 1400, 702, true, 1.0, -200.0, -1.0 },
        // The height decides and is 2 pixels short of the view.
        { 1000, 700, 1.0f, 1400, 698, false, 700.0 / 698, (1000 - 1400 * 700.0 / 698) / 2, 0.0 },
        { 1440, 844, 1.25f, 1800, 1056, true, 0.8, 0.0, -0.8 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.w << "x" << c.h << " @" << c.scale << " plate " << c.pw << "x" << c.ph);
        // coverView reads only the plate size from the frame, so no camera is needed here.
        Frame f;
        f.plateWidth = c.pw;
        f.plateHeight = c.ph;
        f.coverView (c.w, c.h, c.scale);
        EXPECT_EQ (f.pixelSnapped, c.snapped);
        EXPECT_NEAR (f.plateScale, c.plateScale, 1e-12);
        EXPECT_NEAR (f.plateOffset.x, c.offsetX, 1e-9);
        EXPECT_NEAR (f.plateOffset.y, c.offsetY, 1e-9);

        // Whatever the choice, the plate covers the whole view.
        const double d = c.scale;
        // Coverage is judged in device pixels, where a bare edge would be seen.
        const double left = f.plateOffset.x * d, top = f.plateOffset.y * d;
        const double right = left + c.pw * f.plateScale * d, bottom = top + c.ph * f.plateScale * d;
        EXPECT_LE (left, 1e-9);
        EXPECT_LE (top, 1e-9);
        EXPECT_GE (right, c.w * d - 1e-6);
        EXPECT_GE (bottom, c.h * d - 1e-6);
        if (f.pixelSnapped)
        {
            // A snapped plate must start on whole device pixels; a fraction would blend
            // neighbouring pixels although the scale is one to one.
            EXPECT_DOUBLE_EQ (left, std::round (left));
            EXPECT_DOUBLE_EQ (top, std::round (top));
        }
    }
}

TEST (Frame, ProjectionAndPlaneHitAreInverse)
{
    // The fixed seed gives the same points on every run, so a failure can be repeated.
    std::mt19937 random (7);
    std::uniform_real_distribution<double> across (-4.0, 4.0), depth (4.0, 12.0), height (0.0, 2.0);
    for (const auto& camera : { lumerand::test::stageCamera(), lumerand::test::planCamera() })
    {
        SCOPED_TRACE (camera.ortho ? "orthographic" : "perspective");
        // The plate becomes 2160 x 1350 device pixels in a view of 2160 x 1266, so the round trip
        // passes through a real scale and a cropped offset.
        const auto f = Frame::fromCamera (camera, 2560, 1600, 1440, 844, 1.5f);
        ASSERT_TRUE (f.usable);
        for (int i = 0; i < 200; ++i)
        {
            const V3 w { across (random), depth (random), height (random) };
            const auto device = f.project (w);
            ASSERT_TRUE (device.has_value());
            // project answers in device pixels while onPlane expects logical view units, hence the
            // division. The plane has to be at the point's own height, or a perspective ray would
            // meet it somewhere else.
            const auto back = f.onPlane (*device / (double) f.displayScale, w.z);
            ASSERT_TRUE (back.has_value());
            EXPECT_NEAR (back->x, w.x, 1e-9);
            EXPECT_NEAR (back->y, w.y, 1e-9);
            EXPECT_NEAR (back->z, w.z, 1e-9);
        }
    }
}

TEST (Frame, CameraPositionIsTheEye)
{
    const auto f = Frame::fromCamera (lumerand::test::stageCamera(), 1920, 1080, 1920, 1080, 1.0f);
    // The camera data holds only the world-to-camera matrix, so the eye has to be worked back out
    // of its rotation and translation.
    EXPECT_NEAR (f.cameraPosition.x, 1.5, 1e-12);
    EXPECT_NEAR (f.cameraPosition.y, -2.0, 1e-12);
    EXPECT_NEAR (f.cameraPosition.z, 3.0, 1e-12);
    // The target lies on the viewing axis, so only its depth is left, and that is negative in
    // front of the camera.
    const auto c = f.toCamera ({ 0.0, 8.0, 0.5 });
    EXPECT_NEAR (c.x, 0.0, 1e-12);
    EXPECT_NEAR (c.y, 0.0, 1e-12);
    EXPECT_LT (c.z, 0.0);
}

TEST (Frame, PerspectiveProjectsFromTheClipStartOnward)
{
    auto camera = fitCamera (0);
    camera.clipStart = 0.1;
    const auto f = Frame::fromCamera (camera, 1000, 1000, 1000, 1000, 1.0f);
    // A point exactly at the clip start still counts as visible; one a ten-thousandth nearer does
    // not.
    EXPECT_TRUE (f.project ({ 0.0, 0.0, -0.1 }).has_value());
    EXPECT_FALSE (f.project ({ 0.0, 0.0, -0.0999 }).has_value());
    EXPECT_FALSE (f.project ({ 0.0, 0.0, 5.0 }).has_value());

    // With no clip start a point in the camera's own plane would divide by zero.
    camera.clipStart = 0.0;
    const auto open = Frame::fromCamera (camera, 1000, 1000, 1000, 1000, 1.0f);
    EXPECT_FALSE (open.project ({ 0.3, 0.2, 0.0 }).has_value());
    // Any depth above zero is enough here, however small; only the plane of the eye and what lies
    // behind it drop out.
    EXPECT_TRUE (open.project ({ 0.3, 0.2, -1e-6 }).has_value());

    // A parallel projection never divides by depth, so even a point 50 m behind the camera has a
    // place on the plate.
    auto ortho = fitCamera (0, 1.0, true);
    const auto flat = Frame::fromCamera (ortho, 1000, 1000, 1000, 1000, 1.0f);
    EXPECT_TRUE (flat.project ({ 0.0, 0.0, 50.0 }).has_value());
}

TEST (Frame, UnusableCamerasAreNamedAndProjectNothing)
{
    struct Case
    {
        const char* fault;
        // The lambdas below capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*spoil) (ViewAssets&);
    };
    // Each case spoils one number and expects its name back. The sensor height enters the focal
    // length only with the vertical fit, and the orthographic scale only with ortho set, so those
    // cases switch the mode as well.
    const Case cases[] = {
        { "lens_mm", [] (ViewAssets& v) { v.lensMm = 0.0; } },
        { "sensor_width_mm", [] (ViewAssets& v) { v.sensorWidthMm = 0.0; } },
        { "sensor_height_mm",
          [] (ViewAssets& v)
          {
              v.sensorFit = 2;
              v.sensorHeightMm = -24.0;
          } },
        { "ortho_scale",
          [] (ViewAssets& v)
          {
              v.ortho = 1;
              v.orthoScale = 0.0;
          } },
        { "pixel_aspect", [] (ViewAssets& v) { v.pixelAspectX = 0.0; } },
        { "world_to_camera", [] (ViewAssets& v) { v.worldToCamera = {}; } },
        { "a number that is not finite", [] (ViewAssets& v) { v.shiftX = INFINITY; } },
        // Finite, but no stage lands on the plate through them.
        { "lens_mm", [] (ViewAssets& v) { v.lensMm = 1e300; } },
        { "sensor_width_mm", [] (ViewAssets& v) { v.sensorWidthMm = 1e300; } },
        { "ortho_scale",
          [] (ViewAssets& v)
          {
              v.ortho = 1;
              v.orthoScale = 1e300;
          } },
        { "pixel_aspect", [] (ViewAssets& v) { v.pixelAspectY = 1e300; } },
        { "shift_x", [] (ViewAssets& v) { v.shiftX = -1e300; } },
        { "clip_start", [] (ViewAssets& v) { v.clipStart = 1e300; } },
        { "world_to_camera", [] (ViewAssets& v) { v.worldToCamera[0] = 1e300; } },
        { "world_to_camera", [] (ViewAssets& v) { v.worldToCamera[3] = 1e300; } },
    };
    EXPECT_EQ (cameraFault (fitCamera (0)), nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        // A fresh camera for each case keeps an earlier fault from being the one reported.
        auto camera = fitCamera (0);
        c.spoil (camera);
        ASSERT_NE (cameraFault (camera), nullptr);
        EXPECT_STREQ (cameraFault (camera), c.fault);
        const auto f = Frame::fromCamera (camera, 1000, 1000, 1000, 1000, 1.0f);
        EXPECT_FALSE (f.usable);
        EXPECT_FALSE (f.project ({ 0.0, 0.0, -5.0 }).has_value());
        EXPECT_FALSE (f.onPlane ({ 500.0, 500.0 }, 0.0).has_value());
    }
    // A sound camera is not enough: a plate without width, a view without width or a display scale
    // of zero also leaves the frame unusable.
    EXPECT_FALSE (Frame::fromCamera (fitCamera (0), 0, 1000, 1000, 1000, 1.0f).usable);
    EXPECT_FALSE (Frame::fromCamera (fitCamera (0), 1000, 1000, 0, 1000, 1.0f).usable);
    EXPECT_FALSE (Frame::fromCamera (fitCamera (0), 1000, 1000, 1000, 1000, 0.0f).usable);
}
} // namespace

// The plan 20 m across in a view 800 x 500 (40 units a metre, y 1.75 m at the bottom, 14.25 m at
// the top) with a panel's corner at the bottom left.
TEST (Frame, ThePlanLeavesAPanelsCornerClearAtTheLeastShrinkAndOnlyWhenItCan)
{
    // The corners run round the floor from (x0, y0), so index 2 is the top right one, which the
    // check below expects to stay put.
    const auto floor = [] (double x0, double y0, double x1, double y1) {
        return std::vector<V3> { { x0, y0, 0.0 }, { x1, y0, 0.0 }, { x1, y1, 0.0 }, { x0, y1, 0.0 } };
    };
    const juce::Rectangle<double> chip (16.0, 450.0, 176.0, 32.0);
    // The wall is in metres and the gap in view units: 0.35 m at 40 units a metre is 14 units, and
    // with the gap 20 in all.
    constexpr double wall = 0.35, gap = 6.0, least = 0.75;
    struct Case
    {
        const char* name;
        std::vector<V3> floor;
        juce::Rectangle<double> corner;
        double shrink; ///< the plate's scale after, as a share of before
    };
    // Under the chip: the floor's bottom edge (y 470 -> 30 + 440 k) must stay above the chip less
    // the walls (14 units, as the unshrunk plan draws them) and the gap: k = 400 / 440. Clearing
    // the chip sideways would need k < 0.70.
    const Case cases[] = {
        { "a room clear of the corner", floor (-3.0, 5.0, 3.0, 11.0), chip, 1.0 },
        { "a room under the corner", floor (-9.5, 2.5, 6.0, 13.5), chip, 400.0 / 440.0 },
        { "a corner by the room's top right, which no shrink clears", floor (-9.5, 2.5, 9.5, 13.5), { 700.0, 10.0, 90.0, 30.0 }, 1.0 },
        { "a corner that only a shrink below the least clears", floor (-9.5, 1.8, 6.0, 13.5), { 16.0, 100.0, 176.0, 382.0 }, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto f = Frame::fromCamera (lumerand::test::planCamera(), 400, 250, 800.0, 500.0, 1.0f);
        // leaveClear works in place, so this copy is what the scale and the fixed corner are
        // measured against.
        const auto before = f;
        f.leaveClear (c.floor, c.corner, wall, gap, least);
        EXPECT_NEAR (f.plateScale / before.plateScale, c.shrink, 1.0e-4);
        // The room's top right stays where it was.
        EXPECT_LT (f.project (c.floor[2])->getDistanceFrom (*before.project (c.floor[2])), 1.0e-6);
        // A shrink gives up the one-to-one pixels; a frame left alone keeps whatever it had.
        EXPECT_EQ (f.pixelSnapped, c.shrink == 1.0 && before.pixelSnapped);
    }
}
