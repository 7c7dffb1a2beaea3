#include "tools/stagegen/MirrorGrid.h"

#include <algorithm>
#include <cmath>

namespace lumerand::stagegen
{
namespace
{
/** Plates this many pixels wide or narrower trace every pixel's image; each multiple of it
    widens the grid by a pixel. */
constexpr int kPixelsPerStep = 1280;
constexpr int kLargestStep = 4;
/** Grid points further from the pixel's surface point than this many grid steps of its
    footprint lie across a gap in the floor, not beside the pixel. */
constexpr double kReachInSteps = 2.0;
/** Grid points whose images differ by more than this (the brighter over the darker, plus a
    floor for the darkest images) see a small bright thing (a lamp's lit face) in some of their
    rays only: spread between them, those few rays' speckles would grow into blocks. */
constexpr float kSpreadContrast = 1.5f, kSpreadFloor = 0.02f;

float level (Rgb c) { return c.r + c.g + c.b; }
} // namespace

int MirrorGrid::stepFor (int width) { return std::clamp (width / kPixelsPerStep, 1, kLargestStep); }

MirrorGrid::MirrorGrid (const Scene& scene, int width, int height, int stepIn, const std::function<Ray (double, double)>& rayAt,
                        double pixelAngle, double pixelSize, bool plan, platform::WorkerPool& pool)
    : step (std::max (1, stepIn))
{
    if (step == 1)
        return;
    // A point on every step-th pixel centre from the first, and one past the last pixel, so
    // every pixel has grid points on both sides.
    columns = (width - 1) / step + 2;
    rows = (height - 1) / step + 2;
    nodes.resize ((size_t) columns * (size_t) rows);
    pool.forEach (rows, [&] (int gy) {
        for (int gx = 0; gx < columns; ++gx)
        {
            const Ray ray = rayAt (gx * step + 0.5, gy * step + 0.5);
            const RayHit s = scene.trace (ray, pixelAngle, pixelSize, plan);
            if (s.wallSection || ! scene.mirrors (s))
                continue;
            Node& n = nodes[(size_t) gy * (size_t) columns + (size_t) gx];
            n.mirrors = true;
            n.finish = s.finish;
            n.plane = s.plane;
            n.solid = s.solid;
            n.point = s.point;
            n.image = scene.mirrorImage (s, ray);
        }
    });
}

bool MirrorGrid::imageAt (int x, int y, const RayHit& s, Rgb& image) const
{
    if (step == 1)
        return false;
    const int gx = x / step, gy = y / step;
    const float fx = (float) (x - gx * step) / (float) step, fy = (float) (y - gy * step) / (float) step;
    const float weights[4] = { (1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy };
    const double reach = kReachInSteps * step * s.at.footprint;
    Rgb sum;
    float darkest = 1e30f, brightest = 0.0f;
    for (int k = 0; k < 4; ++k)
    {
        if (weights[k] <= 0.0f)
            continue;
        const Node* n = node (gx + (k & 1), gy + (k >> 1));
        if (! n->mirrors || n->finish != s.finish || n->plane != s.plane || n->solid != s.solid || length (n->point - s.point) > reach)
            return false;
        sum += n->image * weights[k];
        darkest = std::min (darkest, level (n->image));
        brightest = std::max (brightest, level (n->image));
    }
    if (brightest > kSpreadContrast * darkest + kSpreadFloor)
        return false;
    image = sum;
    return true;
}
} // namespace lumerand::stagegen
