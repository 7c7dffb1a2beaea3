// The glossy floor's mirror image traced on a coarse grid: it carries the image each pixel would
// trace for itself, no grainier than the pixels' own once the plates are filtered down, never
// carries it across to another surface, and does not depend on the thread count.

#include "tools/stagegen/MirrorGrid.h"
#include "tools/stagegen/RoomLooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

namespace stagegen = lumerand::stagegen;
using stagegen::Rgb;
using stagegen::Vec3;

namespace
{
constexpr int kWidth = 128, kHeight = 80, kStep = 4;
constexpr double kFocal = 400.0;

/** A pinhole camera of kWidth x kHeight pixels from `eye` towards `target`. */
struct Pinhole
{
    Vec3 eye, forward, right, up;
    double focal = kFocal;

    Pinhole (Vec3 from, Vec3 target, double focalPixels)
        : eye (from), forward (stagegen::unit (target - from)), right (stagegen::unit (stagegen::cross (forward, { 0, 0, 1 }))),
          up (stagegen::cross (right, forward)), focal (focalPixels)
    {
    }
    stagegen::Ray rayAt (double px, double py) const
    {
        return { eye, stagegen::unit (forward + right * ((px - 0.5 * kWidth) / focal) - up * ((py - 0.5 * kHeight) / focal)) };
    }
    stagegen::RayHit hitAt (const stagegen::Scene& scene, double px, double py) const
    {
        return scene.trace (rayAt (px, py), 1.0 / focal, 0.0, false);
    }
};

Vec3 middleOf (const stagegen::Scene& scene)
{
    const auto& m = scene.model;
    Vec3 middle;
    for (int i = 0; i < m.vertexCount; ++i)
        middle = middle + Vec3 { m.vertices[i].x, m.vertices[i].y, 0.0 } * (1.0 / m.vertexCount);
    return middle;
}

/** The echo chamber (polished concrete) seen from its stage camera's place towards the middle
    of its floor, with a plain block standing there and glossy boards laid beside it. */
struct GlossyView
{
    stagegen::Scene scene = stagegen::lookOf (3).scene;
    Pinhole camera { stagegen::lookOf (3).eye, middleOf (scene), kFocal };

    GlossyView()
    {
        const Vec3 middle = middleOf (scene);
        const int plain = scene.addFinish (stagegen::Finish {});
        stagegen::Finish boards;
        boards.mirror = 0.1f;
        scene.zones.push_back ({ middle.x + 0.5, middle.y - 1.0, middle.x + 2.0, middle.y + 1.0, scene.addFinish (boards) });
        scene.add (stagegen::box (middle + Vec3 { -0.3, -0.3, 0.0 }, middle + Vec3 { 0.3, 0.3, 0.6 }, plain));
        scene.finalise();
    }
    stagegen::Ray rayAt (double px, double py) const { return camera.rayAt (px, py); }
    stagegen::RayHit hitAt (double px, double py) const { return camera.hitAt (scene, px, py); }
};

float level (Rgb c) { return c.r + c.g + c.b; }

/** Mean |v - median of its 3 x 3| over the inner cells of a grid of levels, against their mean. */
double speckle (const std::vector<double>& v, int columns, int rows)
{
    double sum = 0.0, total = 0.0;
    for (int y = 1; y + 1 < rows; ++y)
        for (int x = 1; x + 1 < columns; ++x)
        {
            std::vector<double> around;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    around.push_back (v[(size_t) ((y + dy) * columns + x + dx)]);
            std::nth_element (around.begin(), around.begin() + 4, around.end());
            sum += std::abs (v[(size_t) (y * columns + x)] - around[4]);
            total += v[(size_t) (y * columns + x)];
        }
    return sum / total;
}

/** Levels averaged over blocks of `size` x `size` pixels, as the smaller plates see them. */
std::vector<double> blocks (const std::vector<double>& v, int size)
{
    std::vector<double> out ((size_t) (kWidth / size * (kHeight / size)));
    for (int y = 0; y < kHeight / size * size; ++y)
        for (int x = 0; x < kWidth / size * size; ++x)
            out[(size_t) (y / size * (kWidth / size) + x / size)] += v[(size_t) (y * kWidth + x)] / (size * size);
    return out;
}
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

TEST (MirrorGrid, WindowImageIsNoGrainierThanThePixelsOwnOnceFilteredDown)
{
    // The loft's floor where the middle of its second window lies in the mirror, seen as the
    // widest plate sees it (about 4100 pixels of focal length): a dozen rays at each grid point,
    // spread between them, made a sand of the grid's size there that filtering down kept.
    auto look = stagegen::lookOf (4);
    const auto& scene = look.scene;
    const auto& m = scene.model;
    const auto& window = scene.windows.at (1);
    const auto& a = m.vertices[window.wall];
    const auto& b = m.vertices[(window.wall + 1) % m.vertexCount];
    const Vec3 along = stagegen::unit (Vec3 { b.x - a.x, b.y - a.y, 0.0 });
    const Vec3 glass = Vec3 { a.x, a.y, 0.5 * (window.z0 + window.z1) } + along * (0.5 * (window.u0 + window.u1));
    const Vec3 below { look.eye.x, look.eye.y, -look.eye.z };
    const Vec3 onFloor = below + (glass - below) * (look.eye.z / (look.eye.z + glass.z));
    const Pinhole camera (look.eye, onFloor, 4100.0);

    lumerand::platform::WorkerPool pool (1);
    const stagegen::MirrorGrid grid (scene, kWidth, kHeight, kStep, [&] (double x, double y) { return camera.rayAt (x, y); },
                                     1.0 / camera.focal, 0.0, false, pool);
    std::vector<double> own, spread;
    int fromGrid = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            const auto s = camera.hitAt (scene, x + 0.5, y + 0.5);
            ASSERT_TRUE (scene.mirrors (s)) << "pixel " << x << ", " << y << " sees no glossy floor";
            Rgb image;
            const Rgb mine = scene.mirrorImage (s, camera.rayAt (x + 0.5, y + 0.5));
            const bool carried = grid.imageAt (x, y, s, image);
            fromGrid += carried ? 1 : 0;
            own.push_back (level (mine));
            spread.push_back (level (carried ? image : mine));
        }
    ASSERT_GT (fromGrid, kWidth * kHeight / 2) << "the grid serves too little of the window's image to judge";
    // Blocks of two and four pixels: what the 2560 and the 1440 plates see of the widest.
    for (int size : { 2, 4 })
    {
        const int columns = kWidth / size, rows = kHeight / size;
        const double mine = speckle (blocks (own, size), columns, rows), carried = speckle (blocks (spread, size), columns, rows);
        EXPECT_LE (carried, 1.1 * mine) << "blocks of " << size;
    }
    const double ownSum = std::accumulate (own.begin(), own.end(), 0.0), spreadSum = std::accumulate (spread.begin(), spread.end(), 0.0);
    EXPECT_NEAR (spreadSum / ownSum, 1.0, 0.03) << "the spread image is brighter or darker than the pixels' own";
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
