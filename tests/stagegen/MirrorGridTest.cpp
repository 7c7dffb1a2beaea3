// The glossy floor's mirror image traced on a coarse grid: it carries the image each pixel would
// trace for itself, never carries it across to another surface, and does not depend on the
// thread count.

#include "tools/stagegen/MirrorGrid.h"
#include "tools/stagegen/RoomLooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace stagegen = lumerand::stagegen;
using stagegen::Rgb;
using stagegen::Vec3;

namespace
{
constexpr int kWidth = 128, kHeight = 80, kStep = 4;
constexpr double kFocal = 400.0;

/** The echo chamber (polished concrete) seen from its stage camera's place towards the middle
    of its floor, with a plain block standing there and glossy boards laid beside it. */
struct GlossyView
{
    stagegen::Scene scene = stagegen::lookOf (3).scene;
    Vec3 eye, forward, right, up;

    GlossyView()
    {
        const auto& m = scene.model;
        Vec3 middle;
        for (int i = 0; i < m.vertexCount; ++i)
            middle = middle + Vec3 { m.vertices[i].x, m.vertices[i].y, 0.0 } * (1.0 / m.vertexCount);
        const int plain = scene.addFinish (stagegen::Finish {});
        stagegen::Finish boards;
        boards.mirror = 0.1f;
        scene.zones.push_back ({ middle.x + 0.5, middle.y - 1.0, middle.x + 2.0, middle.y + 1.0, scene.addFinish (boards) });
        scene.add (stagegen::box (middle + Vec3 { -0.3, -0.3, 0.0 }, middle + Vec3 { 0.3, 0.3, 0.6 }, plain));
        scene.finalise();
        eye = stagegen::lookOf (3).eye;
        forward = stagegen::unit (middle - eye);
        right = stagegen::unit (stagegen::cross (forward, { 0, 0, 1 }));
        up = stagegen::cross (right, forward);
    }
    stagegen::Ray rayAt (double px, double py) const
    {
        return { eye, stagegen::unit (forward + right * ((px - 0.5 * kWidth) / kFocal) - up * ((py - 0.5 * kHeight) / kFocal)) };
    }
    stagegen::RayHit hitAt (double px, double py) const { return scene.trace (rayAt (px, py), 1.0 / kFocal, 0.0, false); }
};

float level (Rgb c) { return c.r + c.g + c.b; }
} // namespace

TEST (MirrorGrid, CarriesTheImageEachPixelWouldTrace)
{
    const GlossyView view;
    lumerand::platform::WorkerPool pool (1);
    const stagegen::MirrorGrid grid (view.scene, kWidth, kHeight, kStep, [&] (double x, double y) { return view.rayAt (x, y); },
                                     1.0 / kFocal, 0.0, false, pool);
    int mirroring = 0, fromGrid = 0;
    std::vector<double> differences;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            const auto s = view.hitAt (x + 0.5, y + 0.5);
            if (! view.scene.mirrors (s))
                continue;
            ++mirroring;
            Rgb image;
            if (! grid.imageAt (x, y, s, image))
                continue;
            ++fromGrid;
            const Rgb own = view.scene.mirrorImage (s, view.rayAt (x + 0.5, y + 0.5));
            differences.push_back (std::abs (level (image) - level (own)) / std::max (level (own), 1e-6f));
        }
    ASSERT_GT (mirroring, kWidth * kHeight / 4) << "the view shows too little floor to judge";
    // Nearly every floor pixel is served by the grid, or nothing is saved.
    EXPECT_GT (fromGrid, mirroring * 8 / 10);
    // A dozen rays at a point trace its image with their own noise (the bulb's image most), so
    // the typical pixel is judged: spread from the grid, its image is within a few per cent.
    std::nth_element (differences.begin(), differences.begin() + (long) differences.size() / 2, differences.end());
    EXPECT_LT (differences[differences.size() / 2], 0.05);
}

TEST (MirrorGrid, TracesItsOwnWhereTheGridPointsLieOnAnotherSurface)
{
    const GlossyView view;
    lumerand::platform::WorkerPool pool (1);
    const stagegen::MirrorGrid grid (view.scene, kWidth, kHeight, kStep, [&] (double x, double y) { return view.rayAt (x, y); },
                                     1.0 / kFocal, 0.0, false, pool);
    int edges = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            const auto s = view.hitAt (x + 0.5, y + 0.5);
            if (! view.scene.mirrors (s))
                continue;
            // A pixel in line with grid points takes its image from those alone.
            const int gx = x / kStep * kStep, gy = y / kStep * kStep;
            bool across = false;
            for (const auto& [dx, dy] : { std::pair { 0, 0 }, std::pair { kStep, 0 }, std::pair { 0, kStep }, std::pair { kStep, kStep } })
            {
                if ((dx > 0 && x == gx) || (dy > 0 && y == gy))
                    continue;
                const auto g = view.hitAt (gx + dx + 0.5, gy + dy + 0.5);
                across = across || g.finish != s.finish || g.solid != s.solid || g.plane != s.plane;
            }
            if (! across)
                continue;
            ++edges;
            Rgb image;
            EXPECT_FALSE (grid.imageAt (x, y, s, image)) << "pixel " << x << ", " << y;
        }
    EXPECT_GT (edges, 0) << "the block's outline crosses no grid cell";
}

TEST (MirrorGrid, OneThreadAndFourGiveTheSameImage)
{
    const GlossyView view;
    lumerand::platform::WorkerPool alone (0), four (3);
    const auto rayAt = [&] (double x, double y) { return view.rayAt (x, y); };
    const stagegen::MirrorGrid one (view.scene, kWidth, kHeight, kStep, rayAt, 1.0 / kFocal, 0.0, false, alone);
    const stagegen::MirrorGrid many (view.scene, kWidth, kHeight, kStep, rayAt, 1.0 / kFocal, 0.0, false, four);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            const auto s = view.hitAt (x + 0.5, y + 0.5);
            Rgb a, b;
            ASSERT_EQ (one.imageAt (x, y, s, a), many.imageAt (x, y, s, b)) << "pixel " << x << ", " << y;
            ASSERT_TRUE (a.r == b.r && a.g == b.g && a.b == b.b) << "pixel " << x << ", " << y;
        }
}

TEST (MirrorGrid, PlatesUpToTheSmallWidthsTraceEveryPixel)
{
    constexpr std::pair<int, int> kCases[] = { { 320, 1 }, { 480, 1 }, { 1280, 1 }, { 2560, 2 }, { 5120, 4 }, { 20000, 4 } };
    for (const auto& [width, step] : kCases)
        EXPECT_EQ (stagegen::MirrorGrid::stepFor (width), step) << width;
}
