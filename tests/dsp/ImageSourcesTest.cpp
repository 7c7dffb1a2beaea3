#include "dsp/ImageSources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace lumerand::dsp;

namespace
{
double dot (const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 sub (const V3& a, const V3& b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
V3 add (const V3& a, const V3& b) { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
V3 scale (const V3& a, double s) { return { a.x * s, a.y * s, a.z * s }; }
double norm (const V3& a) { return std::sqrt (dot (a, a)); }

bool insideRoom (const rooms::Model& m, const V3& p, double margin)
{
    for (int i = 0; i < m.planeCount; ++i)
        if (dot (m.planes[i].normal, p) - m.planes[i].offset < margin)
            return false;
    return true;
}

/** A random point at least `margin` inside every boundary. */
V3 randomInside (const rooms::Model& m, std::mt19937& rng, double margin)
{
    double maxX = 0.0, maxY = 0.0;
    for (int i = 0; i < m.vertexCount; ++i)
    {
        maxX = std::max (maxX, m.vertices[i].x);
        maxY = std::max (maxY, m.vertices[i].y);
    }
    std::uniform_real_distribution<double> ux (0.0, maxX), uy (0.0, maxY), uz (0.0, m.height);
    for (;;)
    {
        const V3 p { ux (rng), uy (rng), uz (rng) };
        if (insideRoom (m, p, margin))
            return p;
    }
}

/** Crossing-number point-in-polygon test on the floor outline. */
bool inFloorOutline (const rooms::Model& m, double x, double y)
{
    bool in = false;
    for (int i = 0, j = m.vertexCount - 1; i < m.vertexCount; j = i++)
    {
        const V3& a = m.vertices[i];
        const V3& b = m.vertices[j];
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
            in = ! in;
    }
    return in;
}

/** Whether a point on a plane's surface lies on the plane's bounded face. */
bool onBoundedFace (const rooms::Model& m, int plane, const V3& p)
{
    constexpr double tol = 1e-9;
    if (m.kind[plane] != static_cast<uint8_t> (rooms::PlaneKind::wall))
        return inFloorOutline (m, p.x, p.y);
    const V3& a = m.vertices[plane];
    const V3& b = m.vertices[(plane + 1) % m.vertexCount];
    const double along = ((p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y)) / ((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
    return along >= -tol && along <= 1.0 + tol && p.z >= -tol && p.z <= m.height + tol;
}

struct BrutePath
{
    int planes[3];
    int order;
    V3 image;
};

/** Every plane sequence (no plane twice in a row), each mirror taken from the plane's inner side;
    a path is kept when each leg, traced from the listener to the next image, crosses its plane
    between its ends and on the face. */
std::vector<BrutePath> bruteForce (const rooms::Model& m, const V3& src, const V3& lis, int maxOrder)
{
    std::vector<BrutePath> out;
    auto reflect = [&] (const V3& p, int plane) {
        const auto& pl = m.planes[plane];
        return sub (p, scale (pl.normal, 2.0 * (dot (pl.normal, p) - pl.offset)));
    };
    auto check = [&] (const int* seq, int order) {
        V3 images[3];
        V3 cur = src;
        for (int l = 0; l < order; ++l)
        {
            // Sound meets a plane from its inner side only.
            if (dot (m.planes[seq[l]].normal, cur) - m.planes[seq[l]].offset <= 0.0)
                return;
            images[l] = cur = reflect (cur, seq[l]);
        }
        V3 from = lis;
        for (int l = order - 1; l >= 0; --l)
        {
            const auto& pl = m.planes[seq[l]];
            const V3 dir = sub (images[l], from);
            const double denom = dot (pl.normal, dir);
            if (denom == 0.0)
                return;
            const double u = (pl.offset - dot (pl.normal, from)) / denom;
            if (u <= 0.0 || u > 1.0)
                return;
            const V3 hit = add (from, scale (dir, u));
            if (! onBoundedFace (m, seq[l], hit))
                return;
            from = hit;
        }
        out.push_back ({ { seq[0], order > 1 ? seq[1] : 0, order > 2 ? seq[2] : 0 }, order, images[order - 1] });
    };
    const int n = m.planeCount;
    int seq[3];
    for (seq[0] = 0; seq[0] < n; ++seq[0])
    {
        check (seq, 1);
        if (maxOrder < 2)
            continue;
        for (seq[1] = 0; seq[1] < n; ++seq[1])
        {
            if (seq[1] == seq[0])
                continue;
            check (seq, 2);
            if (maxOrder < 3)
                continue;
            for (seq[2] = 0; seq[2] < n; ++seq[2])
                if (seq[2] != seq[1])
                    check (seq, 3);
        }
    }
    return out;
}

int countOrder (const ImageSet& set, int order)
{
    int c = 0;
    for (int i = 0; i < set.count; ++i)
        c += set.images[i].order == order ? 1 : 0;
    return c;
}
/** The rooms whose floor is an axis-aligned rectangle (shoebox) or not, found from the room table. */
std::vector<int> roomsWhere (bool shoebox)
{
    std::vector<int> found;
    for (int room = 0; room < rooms::kCount; ++room)
    {
        const auto& spec = rooms::kSpecs[room];
        bool rectangle = spec.vertexCount == 4;
        for (int i = 0; i < spec.vertexCount && rectangle; ++i)
        {
            const double* a = spec.vertices[i];
            const double* b = spec.vertices[(i + 1) % spec.vertexCount];
            rectangle = a[0] == b[0] || a[1] == b[1];
        }
        if (rectangle == shoebox)
            found.push_back (room);
    }
    return found;
}
} // namespace

TEST (ImageSources, ShoeboxRoomsGiveSixtyTwoImages)
{
    std::mt19937 rng (7);
    rooms::Model m;
    ImageSet set;
    ASSERT_FALSE (roomsWhere (true).empty());
    for (int room : roomsWhere (true))
    {
        rooms::build (m, room, 1.0, 0.0);
        for (int trial = 0; trial < 20; ++trial)
        {
            SCOPED_TRACE (testing::Message() << "room " << room << " trial " << trial);
            const V3 src = randomInside (m, rng, 0.05);
            const V3 lis = randomInside (m, rng, 0.05);
            computeImages (m, src, lis, 3, set);
            EXPECT_EQ (set.count, 62);
            EXPECT_EQ (set.dropped, 0);
            EXPECT_EQ (countOrder (set, 1), 6);
            EXPECT_EQ (countOrder (set, 2), 18);
            EXPECT_EQ (countOrder (set, 3), 38);
        }
    }
}

TEST (ImageSources, NonRectangularRoomsMatchBruteForce)
{
    std::mt19937 rng (11);
    rooms::Model m;
    ImageSet set;
    ASSERT_FALSE (roomsWhere (false).empty());
    for (int room : roomsWhere (false))
    {
        for (double size : { 0.7, 1.4 })
        {
            rooms::build (m, room, size, 0.0);
            for (int trial = 0; trial < 25; ++trial)
            {
                SCOPED_TRACE (testing::Message() << "room " << room << " size " << size << " trial " << trial);
                const V3 src = randomInside (m, rng, 0.05);
                const V3 lis = randomInside (m, rng, 0.05);
                for (int order : { 1, 2, 3 })
                {
                    const auto expected = bruteForce (m, src, lis, order);
                    computeImages (m, src, lis, order, set);
                    ASSERT_EQ (static_cast<size_t> (set.count + set.dropped), expected.size()) << "order " << order;
                    // Both walk the paths depth first, so the kept images are the first ones found.
                    for (int i = 0; i < set.count; ++i)
                    {
                        const Image& got = set.images[i];
                        const BrutePath& want = expected[static_cast<size_t> (i)];
                        ASSERT_EQ (got.order, want.order);
                        for (int l = 0; l < want.order; ++l)
                            ASSERT_EQ (got.plane[l], want.planes[l]);
                        EXPECT_LT (norm (sub (got.position, want.image)), 1e-9);
                    }
                }
            }
        }
    }
}

TEST (ImageSources, PathsObeyTheReflectionLaw)
{
    // Independent of how the image was found: the path listener ← ... ← first hit ← source must
    // be as long as the listener's distance to the image, and the first leg must leave the
    // source towards the first plane.
    rooms::Model m;
    rooms::build (m, 5, 1.0, 0.0);
    const V3 src { 14.0, 30.0, 2.0 };
    const V3 lis { 14.0, 10.0, 2.5 };
    ImageSet set;
    computeImages (m, src, lis, 3, set);
    ASSERT_GT (set.count, 0);
    for (int i = 0; i < set.count; ++i)
    {
        const Image& im = set.images[i];
        const auto& first = m.planes[im.plane[0]];
        EXPECT_NEAR (dot (first.normal, im.firstHit) - first.offset, 0.0, 1e-9);
        // Mirror of the source in the first plane, seen from the first hit, lies straight behind it.
        const V3 toHit = sub (im.firstHit, src);
        EXPECT_LT (dot (first.normal, toHit), 0.0);
        if (im.order == 1)
        {
            EXPECT_NEAR (norm (sub (im.position, im.firstHit)) + norm (sub (lis, im.firstHit)), norm (sub (im.position, lis)), 1e-9);
        }
    }
}

TEST (ImageSources, IdsOrdersAndReflections)
{
    rooms::Model m;
    rooms::build (m, 5, 1.0, 0.0);
    const V3 src { 14.0, 30.0, 2.0 };
    const V3 lis { 14.0, 10.0, 2.5 };
    ImageSet set;
    computeImages (m, src, lis, 3, set);
    std::vector<bool> seen (2048, false);
    for (int i = 0; i < set.count; ++i)
    {
        const Image& im = set.images[i];
        int id = 0;
        for (int l = 0; l < im.order; ++l)
            id = id * 11 + im.plane[l] + 1;
        EXPECT_EQ (im.pathId, id);
        EXPECT_LT (im.pathId, 0x4000);
        EXPECT_FALSE (seen[im.pathId]) << "duplicate path " << im.pathId;
        seen[im.pathId] = true;
        if (im.order == 1)
        {
            EXPECT_LE (im.pathId, m.planeCount);
        }
        for (int b = 0; b < rooms::kBands; ++b)
        {
            float r = 1.0f;
            for (int l = 0; l < im.order; ++l)
                r *= m.reflection[im.plane[l]][b];
            EXPECT_FLOAT_EQ (im.reflection[b], r);
        }
    }

    // maxOrder below 2 gives first order only, exactly 2 stops at second, anything above at third.
    const struct { int maxOrder; int highest; } table[] = { { -3, 1 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 9, 3 } };
    for (const auto& row : table)
    {
        computeImages (m, src, lis, row.maxOrder, set);
        int highest = 0;
        for (int i = 0; i < set.count; ++i)
            highest = std::max (highest, static_cast<int> (set.images[i].order));
        EXPECT_EQ (highest, row.highest) << "maxOrder " << row.maxOrder;
    }
}

TEST (ImageSources, SourceOnAPlaneHasNoImageInIt)
{
    rooms::Model m;
    rooms::build (m, 0, 1.0, 0.0);
    const int floorPlane = m.vertexCount;
    ImageSet set;
    computeImages (m, { 4.0, 6.0, 0.0 }, { 4.5, 3.0, 1.6 }, 3, set);
    ASSERT_GT (set.count, 0);
    for (int i = 0; i < set.count; ++i)
        EXPECT_NE (set.images[i].plane[0], floorPlane);

    // A source on the left wall: no image through it either.
    computeImages (m, { 0.0, 6.0, 1.5 }, { 4.5, 3.0, 1.6 }, 1, set);
    for (int i = 0; i < set.count; ++i)
        EXPECT_NE (set.images[i].plane[0], 3);
    EXPECT_EQ (set.count, 5);
}

TEST (ImageSources, HigherOrdersGrowFromInvalidFirstOrderImages)
{
    // In the fan-shaped hall a source and listener near the wide middle see the narrow front
    // wall's first-order reflection fall off its face, yet second-order paths that start at that
    // wall exist.
    rooms::Model m;
    rooms::build (m, 5, 1.0, 0.0);
    std::mt19937 rng (3);
    ImageSet set;
    bool found = false;
    for (int trial = 0; trial < 2000 && ! found; ++trial)
    {
        const V3 src = randomInside (m, rng, 0.05);
        const V3 lis = randomInside (m, rng, 0.05);
        computeImages (m, src, lis, 2, set);
        for (int plane = 0; plane < m.planeCount && ! found; ++plane)
        {
            bool firstValid = false, secondValid = false;
            for (int i = 0; i < set.count; ++i)
            {
                firstValid = firstValid || (set.images[i].order == 1 && set.images[i].plane[0] == plane);
                secondValid = secondValid || (set.images[i].order == 2 && set.images[i].plane[0] == plane);
            }
            found = ! firstValid && secondValid;
        }
    }
    EXPECT_TRUE (found);
}

TEST (ImageSources, ValidImagesBeyondCapacityAreCounted)
{
    // Real rooms stay well below the capacity, so take an octagonal prism whose every plane is
    // marked horizontal: face tests then check only the floor outline, which is made huge, and
    // nearly every third-order path counts.
    rooms::Model m;
    rooms::build (m, 0, 1.0, 0.0);
    m.vertexCount = 4;
    m.vertices[0] = { -1000, -1000, 0 };
    m.vertices[1] = { 1000, -1000, 0 };
    m.vertices[2] = { 1000, 1000, 0 };
    m.vertices[3] = { -1000, 1000, 0 };
    m.planeCount = 10;
    for (int i = 0; i < 8; ++i)
    {
        const double a = 2.0 * 3.14159265358979323846 * (i + 0.5) / 8.0;
        m.planes[i].normal = { -std::cos (a), -std::sin (a), 0.0 };
        m.planes[i].offset = dot (m.planes[i].normal, V3 { 10.0 + 10.0 * std::cos (a), 10.0 + 10.0 * std::sin (a), 0.0 });
    }
    m.planes[8] = { { 0, 0, 1 }, 0.0 };
    m.planes[9] = { { 0, 0, -1 }, -m.height };
    for (int p = 0; p < 10; ++p)
        m.kind[p] = static_cast<uint8_t> (rooms::PlaneKind::floor);

    const V3 src { 10.3, 10.2, 1.5 };
    const V3 lis { 9.6, 9.9, 1.6 };
    ASSERT_TRUE (insideRoom (m, src, 0.1) && insideRoom (m, lis, 0.1));
    ImageSet set;
    computeImages (m, src, lis, 3, set);
    const auto expected = bruteForce (m, src, lis, 3);
    ASSERT_GT (expected.size(), static_cast<size_t> (ImageSet::kCapacity));
    EXPECT_EQ (set.count, ImageSet::kCapacity);
    EXPECT_EQ (static_cast<size_t> (set.dropped), expected.size() - ImageSet::kCapacity);
    EXPECT_EQ (set.images[ImageSet::kCapacity - 1].order, expected[ImageSet::kCapacity - 1].order);
}
