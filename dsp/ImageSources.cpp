#include "dsp/ImageSources.h"

namespace lumerand::dsp
{
namespace
{
/** Slack of the face tests: a path grazing a corner or an edge still counts. */
constexpr double kFaceSlack = 1e-7;

double dot (const V3& a, const V3& b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }

double signedDistance (const rooms::Plane& p, const V3& q) noexcept { return dot (p.normal, q) - p.offset; }

V3 mirror (const rooms::Plane& p, const V3& q, double s) noexcept
{
    return { q.x - 2.0 * s * p.normal.x, q.y - 2.0 * s * p.normal.y, q.z - 2.0 * s * p.normal.z };
}

bool onFace (const rooms::Model& m, int p, const V3& hit) noexcept
{
    const int n = m.vertexCount;
    if (m.kind[p] != static_cast<uint8_t> (rooms::PlaneKind::wall))
    {
        // Edges walked as (previous, current) pairs: no division per vertex.
        for (int q = 0, prev = n - 1; q < n; prev = q++)
        {
            const V3& a = m.vertices[prev];
            const V3& b = m.vertices[q];
            if ((hit.y - a.y) * (b.x - a.x) - (hit.x - a.x) * (b.y - a.y) < -kFaceSlack)
                return false;
        }
        return true;
    }
    const V3& a = m.vertices[p];
    const V3& b = m.vertices[(p + 1) % n];
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double along = ((hit.x - a.x) * ex + (hit.y - a.y) * ey) / (ex * ex + ey * ey);
    // Written so that a degenerate edge (along not a number) fails.
    return along >= -kFaceSlack && along <= 1.0000001 && hit.z >= -kFaceSlack && hit.z <= m.height + kFaceSlack;
}

/** Walks the path back from the listener; true when every leg meets its plane on the face.
    `levels` holds the image after each reflection, `planes` the plane of each reflection. */
bool validate (const rooms::Model& m, const V3& listener, const V3* levels, const uint8_t* planes, int order,
               V3& firstHit) noexcept
{
    V3 b = listener;
    for (int level = order - 1; level >= 0; --level)
    {
        const rooms::Plane& plane = m.planes[planes[level]];
        const V3& e = levels[level];
        const double hb = signedDistance (plane, b);
        const double he = signedDistance (plane, e);
        if ((hb > 0.0) == (he > 0.0))
            return false;
        const double span = he - hb;
        if (span == 0.0)
            return false;
        const double t = he / span;
        if (t < 0.0)
            return false;
        const V3 hit { e.x + (b.x - e.x) * t, e.y + (b.y - e.y) * t, e.z + (b.z - e.z) * t };
        if (! onFace (m, planes[level], hit))
            return false;
        b = hit;
    }
    firstHit = b;
    return true;
}

void tryAppend (const rooms::Model& m, const V3& listener, const V3* levels, const uint8_t* planes, int order,
                ImageSet& set) noexcept
{
    V3 firstHit;
    if (! validate (m, listener, levels, planes, order, firstHit))
        return;
    if (set.count >= ImageSet::kCapacity)
    {
        ++set.dropped;
        return;
    }
    Image& image = set.images[set.count++];
    image.position = levels[order - 1];
    image.firstHit = firstHit;
    image.order = static_cast<uint8_t> (order);
    int id = 0;
    for (int k = 0; k < 3; ++k)
        image.plane[k] = k < order ? planes[k] : 0;
    for (int k = 0; k < order; ++k)
        id = id * kPathIdBase + planes[k] + 1;
    image.pathId = static_cast<uint16_t> (id);
    for (int band = 0; band < rooms::kBands; ++band)
    {
        float r = m.reflection[planes[0]][band];
        for (int k = 1; k < order; ++k)
            r *= m.reflection[planes[k]][band];
        image.reflection[band] = r;
    }
}
} // namespace

void computeImages (const rooms::Model& m, const V3& source, const V3& listener, int maxOrder, ImageSet& set) noexcept
{
    set.count = 0;
    set.dropped = 0;
    const int order = maxOrder < 2 ? 1 : (maxOrder == 2 ? 2 : 3);
    const int planeCount = m.planeCount < 0 ? 0 : (m.planeCount > rooms::kMaxPlanes ? rooms::kMaxPlanes : m.planeCount);

    V3 levels[3];
    uint8_t planes[3];
    for (int i = 0; i < planeCount; ++i)
    {
        const double si = signedDistance (m.planes[i], source);
        if (! (si > 0.0))
            continue;
        levels[0] = mirror (m.planes[i], source, si);
        planes[0] = static_cast<uint8_t> (i);
        tryAppend (m, listener, levels, planes, 1, set);
        if (order < 2)
            continue;
        // Higher orders grow from every first-order image, valid or not: a longer path meets
        // plane i at another point than the single reflection does, possibly on its face.
        for (int j = 0; j < planeCount; ++j)
        {
            if (j == i)
                continue;
            const double sj = signedDistance (m.planes[j], levels[0]);
            if (! (sj > 0.0))
                continue;
            levels[1] = mirror (m.planes[j], levels[0], sj);
            planes[1] = static_cast<uint8_t> (j);
            tryAppend (m, listener, levels, planes, 2, set);
            if (order < 3)
                continue;
            for (int k = 0; k < planeCount; ++k)
            {
                if (k == j)
                    continue;
                const double sk = signedDistance (m.planes[k], levels[1]);
                if (! (sk > 0.0))
                    continue;
                levels[2] = mirror (m.planes[k], levels[1], sk);
                planes[2] = static_cast<uint8_t> (k);
                tryAppend (m, listener, levels, planes, 3, set);
            }
        }
    }
}
} // namespace lumerand::dsp
