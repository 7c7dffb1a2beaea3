#pragma once
// The mirror image of a plate's glossy floors, traced only at every `step`-th pixel of every
// `step`-th row, averaged with their neighbours' (or their rays' noise would grow to the grid's
// size) and spread between them. A floor mirrors through its roughness, so its image
// changes over many pixels of the widest plate, while tracing it costs a dozen shaded rays per
// point: tracing it on a coarse grid is most of the plate's time saved, with nothing to see.

#include "platform/WorkerPool.h"
#include "tools/stagegen/Scene.h"

#include <functional>
#include <vector>

namespace lumerand::stagegen
{
class MirrorGrid
{
public:
    /** A grid over a plate of width x height pixels; `rayAt` gives the ray through a pixel
        position (pixel centres at +0.5). A step of 1 leaves the grid empty: every pixel then
        traces its own image. */
    MirrorGrid (const Scene& scene, int width, int height, int step, const std::function<Ray (double, double)>& rayAt,
                double pixelAngle, double pixelSize, bool plan, platform::WorkerPool& pool);

    /** The image at pixel (x, y), whose surface is `s`, spread from the grid points round it.
        False when one of them lies on another surface or far from `s` (an edge of the floor, a
        foot standing on it, the floor behind a leg), or when their images differ too much and
        were not averaged smooth (a lamp's small bright image close to the floor, which only some
        of their rays see): the pixel then traces its own. */
    bool imageAt (int x, int y, const RayHit& s, Rgb& image) const;

    /** Grid spacing for a plate this wide: pixels of the widest plates only, so the smaller
        plates filtered from it keep their image as sharp as its own pixels draw it. */
    static int stepFor (int width);

private:
    struct Node
    {
        bool mirrors = false, smooth = false;
        int finish = -1, plane = -1, solid = -1;
        Vec3 point;
        /** How far the point's own surface may run to the next point, and how far the roughness
            spreads the nearest thing its image shows (metres). */
        double reach = 0.0, blur = 0.0;
        Rgb image;
    };
    /** Averages each point's image with its neighbours' where the image is blurred wider. */
    void smooth (platform::WorkerPool& pool);
    const Node* node (int gx, int gy) const { return &nodes[(size_t) gy * (size_t) columns + (size_t) gx]; }

    int step = 1, columns = 0, rows = 0;
    std::vector<Node> nodes;
};
} // namespace lumerand::stagegen
