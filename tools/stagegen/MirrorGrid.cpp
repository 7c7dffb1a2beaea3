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
/** A point's image is averaged with its neighbours' up to this many grid steps away, binomially
    weighted, where they lie closer than `kBlurShare` of the image's own blur at both. */
constexpr int kSmoothReach = 2;
constexpr float kSmoothWeights[2 * kSmoothReach + 1] = { 1.0f, 4.0f, 6.0f, 4.0f, 1.0f };
constexpr double kBlurShare = 0.5;
/** A point averaged with this many neighbours' worth of weight (the whole patch is about 13)
    carries no speckle of its own rays, so spreading between such points needs no contrast test. */
constexpr float kSmoothEnough = 6.0f;

float level (Rgb c) { return c.r + c.g + c.b; }

/** The rays of the sixteen points of each 4 x 4 block of the grid fill each other's gaps: their
    discs turn by sixteenths in an ordered dither (any 2 x 2 points a quarter turn apart) and
    their rings move out by the same sixteenths bit-reversed, so the block traces 192 rays spread
    evenly over the disc where its points trace 12 each, and averaging neighbours then cancels
    most of the noise instead of a square root of it. */
RayPattern patternAt (int gx, int gy)
{
    static constexpr int kDither[4][4] = { { 0, 8, 2, 10 }, { 12, 4, 14, 6 }, { 3, 11, 1, 9 }, { 15, 7, 13, 5 } };
    const int k = kDither[gy & 3][gx & 3];
    const int reversed = ((k & 1) << 3) | ((k & 2) << 1) | ((k & 4) >> 1) | ((k & 8) >> 3);
    return { (k + 0.5) / 16.0, (reversed + 0.5) / 16.0 };
}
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
            n.reach = kReachInSteps * step * s.at.footprint;
            const RayPattern pattern = patternAt (gx, gy);
            n.image = scene.mirrorImage (s, ray, &n.blur, &pattern);
        }
    });
    smooth (pool);
}

void MirrorGrid::smooth (platform::WorkerPool& pool)
{
    // A point's dozen rays carry their own noise. A pixel's own is averaged away with a dozen
    // neighbours' when the widest plate is filtered down, but spread from the grid it is the
    // grid's size: sand in a window's image at 1440, blotches at 5120. Averaged over a few grid
    // steps well inside the image's blur, the noise goes and the image keeps its shape; near
    // what stands on the floor its blur is short and the points keep their own.
    std::vector<Rgb> smoothed (nodes.size());
    std::vector<char> smoothedWell (nodes.size());
    pool.forEach (rows, [&] (int gy) {
        for (int gx = 0; gx < columns; ++gx)
        {
            const Node& n = *node (gx, gy);
            if (! n.mirrors)
                continue;
            Rgb sum;
            float total = 0.0f, squares = 0.0f;
            for (int dy = -kSmoothReach; dy <= kSmoothReach; ++dy)
                for (int dx = -kSmoothReach; dx <= kSmoothReach; ++dx)
                {
                    const int x = gx + dx, y = gy + dy;
                    if (x < 0 || y < 0 || x >= columns || y >= rows)
                        continue;
                    const Node& o = *node (x, y);
                    if (! o.mirrors || o.finish != n.finish || o.plane != n.plane || o.solid != n.solid)
                        continue;
                    const double apart = length (o.point - n.point);
                    if (apart > kBlurShare * std::min (n.blur, o.blur) || apart > n.reach * std::max (std::abs (dx), std::abs (dy)))
                        continue;
                    const float w = kSmoothWeights[dx + kSmoothReach] * kSmoothWeights[dy + kSmoothReach];
                    sum += o.image * w;
                    total += w;
                    squares += w * w;
                }
            const size_t i = (size_t) gy * (size_t) columns + (size_t) gx;
            smoothed[i] = sum * (1.0f / total);
            smoothedWell[i] = total * total >= kSmoothEnough * squares;
        }
    });
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        nodes[i].image = smoothed[i];
        nodes[i].smooth = smoothedWell[i] != 0;
    }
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
    bool smooth = true;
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
        smooth = smooth && n->smooth;
    }
    if (! smooth && brightest > kSpreadContrast * darkest + kSpreadFloor)
        return false;
    image = sum;
    return true;
}
} // namespace lumerand::stagegen
