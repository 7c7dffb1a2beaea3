#include "dsp/ImageSources.h"
#include "dsp/simd/Lanes.h"

#include <cstdint>
#include <cstring>

namespace lumerand::dsp
{
using simd::D4;
using simd::D8;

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

/** The children of one image go eight planes to a vector, so the per-plane arrays below are
    padded to whole vectors (with zeros past the plane count). */
constexpr int kLanes = 8;
constexpr int kPadded = (rooms::kMaxPlanes + kLanes - 1) / kLanes * kLanes;

/** x / (d != 0 ? d : 1) lane by lane. The test goes on 256-bit halves: on whole 512-bit vectors
    the compiler falls back to one lane at a time for the 256-bit instruction set. */
LUMERAND_SIMD_INLINE D8 divideUnlessZero (const D8& x, const D8& d) noexcept
{
    const D4 lo = __builtin_shufflevector (d, d, 0, 1, 2, 3), hi = __builtin_shufflevector (d, d, 4, 5, 6, 7);
    const D4 zero {}, one = zero + 1.0;
    const D4 safeLo = lo != zero ? lo : one, safeHi = hi != zero ? hi : one;
    return x / __builtin_shufflevector (safeLo, safeHi, 0, 1, 2, 3, 4, 5, 6, 7);
}

/** What the face tests of one pass read per plane, taken once per pass instead of once per
    candidate: the same subtractions of the same vertices, so every test sees the same values. */
struct Faces
{
    int vertexCount;
    double height;
    /** Edge from vertex q to vertex (q + 1) mod the count, and its squared length. */
    double edgeX[rooms::kMaxVertices], edgeY[rooms::kMaxVertices], edgeLength2[rooms::kMaxVertices];
    /** The listener's signed distance to every plane: the first leg of every walk starts there. */
    double listenerSide[kPadded];
    /** The planes side by side, so the last legs of all children of one image go as lanes. */
    double normalX[kPadded], normalY[kPadded], normalZ[kPadded], offset[kPadded];
};

/** The children of one image, one per plane, and the leg from the listener to each: the same
    operations as the walk's first step, taken for every plane without branching so the divisions
    overlap instead of each waiting behind a mispredicted test. Lanes the walk rejects hold
    figures nobody reads. */
struct Children
{
    double side[kPadded];
    double x[kPadded], y[kPadded], z[kPadded];
    double childSide[kPadded], span[kPadded], t[kPadded];
    double hitX[kPadded], hitY[kPadded], hitZ[kPadded];
    /** The next leg of a third-order walk, from each first hit back to the parent's plane. */
    double nextSide[kPadded], nextSpan[kPadded], nextT[kPadded];
    double nextX[kPadded], nextY[kPadded], nextZ[kPadded];
};

LUMERAND_SIMD_INLINE void growChildren (const Faces& f, const V3& parent, const V3& listener, int planeCount,
                                        Children& c) noexcept
{
    for (int k = 0; k < planeCount; k += kLanes)
    {
        const D8 nx = simd::load<D8> (f.normalX + k), ny = simd::load<D8> (f.normalY + k), nz = simd::load<D8> (f.normalZ + k), offset = simd::load<D8> (f.offset + k);
        const D8 s = nx * parent.x + ny * parent.y + nz * parent.z - offset;
        const D8 x = parent.x - 2.0 * s * nx;
        const D8 y = parent.y - 2.0 * s * ny;
        const D8 z = parent.z - 2.0 * s * nz;
        const D8 he = nx * x + ny * y + nz * z - offset;
        const D8 span = he - simd::load<D8> (f.listenerSide + k);
        // A zero span is rejected before t is read; dividing by one instead keeps the lane quiet.
        const D8 t = divideUnlessZero (he, span);
        simd::store (c.side + k, s);
        simd::store (c.x + k, x);
        simd::store (c.y + k, y);
        simd::store (c.z + k, z);
        simd::store (c.childSide + k, he);
        simd::store (c.span + k, span);
        simd::store (c.t + k, t);
        simd::store (c.hitX + k, x + (listener.x - x) * t);
        simd::store (c.hitY + k, y + (listener.y - y) * t);
        simd::store (c.hitZ + k, z + (listener.z - z) * t);
    }
}

void prepareFaces (const rooms::Model& m, const V3& listener, int planeCount, Faces& f) noexcept
{
    const int n = m.vertexCount;
    f.vertexCount = n;
    f.height = m.height;
    // Every vertex slot, as a wall test reads its plane's vertex and the next one whatever the
    // count (only a built model's walls are known to stay below it).
    for (int q = 0; q < rooms::kMaxVertices && n > 0; ++q)
    {
        const V3& a = m.vertices[q];
        const V3& b = m.vertices[(q + 1) % n];
        f.edgeX[q] = b.x - a.x;
        f.edgeY[q] = b.y - a.y;
        f.edgeLength2[q] = f.edgeX[q] * f.edgeX[q] + f.edgeY[q] * f.edgeY[q];
    }
    int p = 0;
    for (; p < planeCount; ++p)
    {
        f.listenerSide[p] = signedDistance (m.planes[p], listener);
        f.normalX[p] = m.planes[p].normal.x;
        f.normalY[p] = m.planes[p].normal.y;
        f.normalZ[p] = m.planes[p].normal.z;
        f.offset[p] = m.planes[p].offset;
    }
    for (; p < kPadded; ++p)
        f.listenerSide[p] = f.normalX[p] = f.normalY[p] = f.normalZ[p] = f.offset[p] = 0.0;
}

LUMERAND_SIMD_INLINE bool onFace (const rooms::Model& m, const Faces& f, int p, const V3& hit) noexcept
{
    const int n = f.vertexCount;
    if (m.kind[p] != static_cast<uint8_t> (rooms::PlaneKind::wall))
    {
        const auto outside = [&] (int q) {
            const V3& a = m.vertices[q];
            return (hit.y - a.y) * f.edgeX[q] - (hit.x - a.x) * f.edgeY[q] < -kFaceSlack;
        };
        // Most floors have four corners: their edges unrolled, in the same order.
        if (n == 4)
            return ! (outside (3) || outside (0) || outside (1) || outside (2));
        for (int q = 0, prev = n - 1; q < n; prev = q++)
            if (outside (prev))
                return false;
        return true;
    }
    if (! (hit.z >= -kFaceSlack && hit.z <= f.height + kFaceSlack))
        return false;
    const V3& a = m.vertices[p];
    const double along = (hit.x - a.x) * f.edgeX[p] + (hit.y - a.y) * f.edgeY[p];
    const double length2 = f.edgeLength2[p];
    // Correctly rounded division is monotonic, so most hits are decided without dividing:
    // 0 <= along <= length2 puts the quotient in [0, 1], and along < -length2 or along > 2 length2
    // puts it below -1 or at 2 and above. Only the band around the ends needs the quotient,
    // which also keeps a degenerate edge (0 / 0) failing.
    if (length2 > 0.0)
    {
        if (along >= 0.0 && along <= length2)
            return true;
        if (along < -length2 || along > 2.0 * length2)
            return false;
    }
    const double t = along / length2;
    return t >= -kFaceSlack && t <= 1.0000001;
}

/** Walks the path back from `b` (the listener, or the hit of the leg above `from`); true when
    every leg meets its plane on the face. `levels` holds the image after each reflection,
    `planes` the plane of each reflection and `sides` each image's signed distance to the plane it
    was mirrored in (shared by every path that grows from it, so taken once). */
template <int order>
LUMERAND_SIMD_INLINE bool walkBack (const rooms::Model& m, const Faces& f, V3 b, int from, const V3* levels,
                                    const uint8_t* planes, const double* sides, V3& firstHit) noexcept
{
    for (int level = from; level >= 0; --level)
    {
        const rooms::Plane& plane = m.planes[planes[level]];
        const V3& e = levels[level];
        const double hb = level == order - 1 ? f.listenerSide[planes[level]] : signedDistance (plane, b);
        const double he = sides[level];
        if ((hb > 0.0) == (he > 0.0))
            return false;
        const double span = he - hb;
        if (span == 0.0)
            return false;
        const double t = he / span;
        if (t < 0.0)
            return false;
        const V3 hit { e.x + (b.x - e.x) * t, e.y + (b.y - e.y) * t, e.z + (b.z - e.z) * t };
        if (! onFace (m, f, planes[level], hit))
            return false;
        b = hit;
    }
    firstHit = b;
    return true;
}

template <int order>
LUMERAND_SIMD_INLINE bool validate (const rooms::Model& m, const Faces& f, const V3& listener, const V3* levels,
                                    const uint8_t* planes, const double* sides, V3& firstHit) noexcept
{
    return walkBack<order> (m, f, listener, order - 1, levels, planes, sides, firstHit);
}

template <int order>
LUMERAND_SIMD_INLINE void append (const rooms::Model& m, const V3* levels, const uint8_t* planes, const V3& firstHit,
                                  ImageSet& set) noexcept
{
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
template <int order>
LUMERAND_SIMD_INLINE void tryAppend (const rooms::Model& m, const Faces& f, const V3& listener, const V3* levels,
                                     const uint8_t* planes, const double* sides, ImageSet& set) noexcept
{
    V3 firstHit;
    if (validate<order> (m, f, listener, levels, planes, sides, firstHit))
        append<order> (m, levels, planes, firstHit, set);
}

/** The walk's second step for every child of `parent` (mirrored in plane `p`, at `parentSide`
    from it), as the walk takes it from each child's first hit. */
LUMERAND_SIMD_INLINE void growNextLegs (const Faces& f, int p, const V3& parent, double parentSide, int planeCount,
                                        Children& c) noexcept
{
    const double nx = f.normalX[p], ny = f.normalY[p], nz = f.normalZ[p], offset = f.offset[p];
    for (int k = 0; k < planeCount; k += kLanes)
    {
        const D8 hitX = simd::load<D8> (c.hitX + k), hitY = simd::load<D8> (c.hitY + k), hitZ = simd::load<D8> (c.hitZ + k);
        const D8 hb = nx * hitX + ny * hitY + nz * hitZ - offset;
        const D8 span = parentSide - hb;
        const D8 t = divideUnlessZero (D8 {} + parentSide, span);
        simd::store (c.nextSide + k, hb);
        simd::store (c.nextSpan + k, span);
        simd::store (c.nextT + k, t);
        simd::store (c.nextX + k, parent.x + (hitX - parent.x) * t);
        simd::store (c.nextY + k, parent.y + (hitY - parent.y) * t);
        simd::store (c.nextZ + k, parent.z + (hitZ - parent.z) * t);
    }
}

/** The walk's first leg to child k, read from the lanes: the same tests in the same order. */
LUMERAND_SIMD_INLINE bool firstLegOnFace (const rooms::Model& m, const Faces& f, const Children& c, int k, V3& hit) noexcept
{
    const double hb = f.listenerSide[k], he = c.childSide[k];
    if ((hb > 0.0) == (he > 0.0) || c.span[k] == 0.0 || c.t[k] < 0.0)
        return false;
    hit = { c.hitX[k], c.hitY[k], c.hitZ[k] };
    return onFace (m, f, k, hit);
}

/** Takes child k as the image at `level` of the path. */
LUMERAND_SIMD_INLINE void takeChild (const Children& c, int k, int level, V3* levels, uint8_t* planes, double* sides) noexcept
{
    levels[level] = { c.x[k], c.y[k], c.z[k] };
    planes[level] = static_cast<uint8_t> (k);
    sides[level] = c.childSide[k];
}
LUMERAND_SIMD_INLINE void findImages (const rooms::Model& m, const V3& source, const V3& listener, int maxOrder, ImageSet& set) noexcept
{
    set.count = 0;
    set.dropped = 0;
    const int order = maxOrder < 2 ? 1 : (maxOrder == 2 ? 2 : 3);
    const int planeCount = m.planeCount < 0 ? 0 : (m.planeCount > rooms::kMaxPlanes ? rooms::kMaxPlanes : m.planeCount);

    Faces faces;
    prepareFaces (m, listener, planeCount, faces);

    // One set of third-order children per second-order image of the first-order image at hand.
    Children second, third[rooms::kMaxPlanes];
    V3 levels[3];
    uint8_t planes[3];
    double sides[3];
    for (int i = 0; i < planeCount; ++i)
    {
        const double si = signedDistance (m.planes[i], source);
        if (! (si > 0.0))
            continue;
        levels[0] = mirror (m.planes[i], source, si);
        planes[0] = static_cast<uint8_t> (i);
        sides[0] = signedDistance (m.planes[i], levels[0]);
        tryAppend<1> (m, faces, listener, levels, planes, sides, set);
        if (order < 2)
            continue;
        // Higher orders grow from every first-order image, valid or not: a longer path meets
        // plane i at another point than the single reflection does, possibly on its face.
        growChildren (faces, levels[0], listener, planeCount, second);
        // The children of all second-order images first: their divisions do not wait for each
        // other, nor on the outcome of the tests below.
        if (order >= 3)
            for (int j = 0; j < planeCount; ++j)
            {
                if (j == i || ! (second.side[j] > 0.0))
                    continue;
                const V3 child { second.x[j], second.y[j], second.z[j] };
                growChildren (faces, child, listener, planeCount, third[j]);
                growNextLegs (faces, j, child, second.childSide[j], planeCount, third[j]);
            }
        for (int j = 0; j < planeCount; ++j)
        {
            if (j == i || ! (second.side[j] > 0.0))
                continue;
            takeChild (second, j, 1, levels, planes, sides);
            V3 hit, firstHit;
            if (firstLegOnFace (m, faces, second, j, hit) && walkBack<2> (m, faces, hit, 0, levels, planes, sides, firstHit))
                append<2> (m, levels, planes, firstHit, set);
            if (order < 3)
                continue;
            const Children& grand = third[j];
            for (int k = 0; k < planeCount; ++k)
            {
                if (k == j || ! (grand.side[k] > 0.0) || ! firstLegOnFace (m, faces, grand, k, hit))
                    continue;
                // The second step, read from the lanes: the same tests in the same order.
                const double hb = grand.nextSide[k];
                if ((hb > 0.0) == (sides[1] > 0.0) || grand.nextSpan[k] == 0.0 || grand.nextT[k] < 0.0)
                    continue;
                const V3 next { grand.nextX[k], grand.nextY[k], grand.nextZ[k] };
                if (! onFace (m, faces, j, next))
                    continue;
                takeChild (grand, k, 2, levels, planes, sides);
                if (walkBack<3> (m, faces, next, 0, levels, planes, sides, firstHit))
                    append<3> (m, levels, planes, firstHit, set);
            }
        }
    }
}
} // namespace

void computeImages (const rooms::Model& m, const V3& source, const V3& listener, int maxOrder, ImageSet& set) noexcept
{
    simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA { findImages (m, source, listener, maxOrder, set); });
}
} // namespace lumerand::dsp
