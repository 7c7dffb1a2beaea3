/*
 * Intersects rays with boxes, cylinders and spheres, and sorts a list of them into a tree so that
 * a ray tests few. Rays and points are turned into a solid's own frame, where the shape sits at
 * the origin along the axes, and normals are turned back. The tree is built from the solids'
 * bounds and holds only indices, so queries need the same list the build had, and a moved or added
 * solid needs a new build. Both queries share one traversal.
 */
#include "tools/stagegen/Solids.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lumerand::stagegen
{
namespace
{
constexpr int kLeafSize = 4;
// Below this a direction component, or in the cylinder the squared sideways part, counts as
// parallel, so nothing is divided by almost zero.
constexpr double kParallel = 1e-12;

// Dot products undo toWorld only while the three axes are unit length and at right angles. Lengths
// then survive the turn, so a t found locally holds for the world ray.
Vec3 toLocal (const Solid& s, Vec3 v) { return { dot (v, s.axis[0]), dot (v, s.axis[1]), dot (v, s.axis[2]) }; }
Vec3 toWorld (const Solid& s, Vec3 v) { return s.axis[0] * v.x + s.axis[1] * v.y + s.axis[2] * v.z; }

// Narrows t0 to t1 by three pairs of faces and remembers which face set each end. With half.x 1, a
// ray along +x from x -3 gets 2 to 4 and hits at 2 with normal -1. From x 0 no face sets the
// entry, so it hits the exit face at 1, and the normal is again -1, facing the ray.
bool hitBox (const Solid& s, Vec3 o, Vec3 d, double tMin, double tMax, Hit& hit)
{
    const double lo[3] = { -s.half.x, -s.half.y, -s.half.z }, hi[3] = { s.half.x, s.half.y, s.half.z };
    const double oo[3] = { o.x, o.y, o.z }, dd[3] = { d.x, d.y, d.z };
    double t0 = tMin, t1 = tMax;
    int axisIn = -1, axisOut = -1;
    double signIn = 0.0, signOut = 0.0;
    for (int a = 0; a < 3; ++a)
    {
        if (std::abs (dd[a]) < kParallel)
        {
            if (oo[a] < lo[a] || oo[a] > hi[a])
                return false;
            continue;
        }
        double ta = (lo[a] - oo[a]) / dd[a], tb = (hi[a] - oo[a]) / dd[a];
        // The outward signs of the faces behind ta and tb; they swap together when the ray runs
        // towards negative values and meets the high face first.
        double sa = -1.0, sb = 1.0;
        if (ta > tb)
        {
            std::swap (ta, tb);
            std::swap (sa, sb);
        }
        if (ta > t0)
        {
            t0 = ta;
            axisIn = a;
            signIn = sa;
        }
        if (tb < t1)
        {
            t1 = tb;
            axisOut = a;
            signOut = sb;
        }
        if (t0 > t1)
            return false;
    }
    // From outside the box the ray meets its entry face; from inside, its exit face.
    const bool entering = axisIn >= 0;
    const double t = entering ? t0 : t1;
    const int axis = entering ? axisIn : axisOut;
    if (axis < 0 || t <= tMin || t >= tMax)
        return false;
    Vec3 n {};
    (axis == 0 ? n.x : axis == 1 ? n.y : n.z) = entering ? signIn : -signOut;
    hit.t = t;
    hit.normal = n;
    return true;
}

// Tries the curved side, then both caps, each accepted only if nearer than `best`, which starts at
// tMax and so also tells a miss. The normal points outwards, even for a ray starting inside.
bool hitCylinder (const Solid& s, Vec3 o, Vec3 d, double tMin, double tMax, Hit& hit)
{
    const double r = s.half.x, h = s.half.z;
    double best = tMax;
    Vec3 normal {};
    // The side is a circle in x and y, so z drops out; b is half the usual linear term, which
    // removes the 2 and 4 from the root formula.
    const double a = d.x * d.x + d.y * d.y;
    if (a > kParallel)
    {
        const double b = o.x * d.x + o.y * d.y, c = o.x * o.x + o.y * o.y - r * r;
        const double disc = b * b - a * c;
        if (disc >= 0.0)
        {
            const double root = std::sqrt (disc);
            // The smaller root comes first, so the loop can stop at the first one that fits; the
            // farther one counts when the near crossing lies beyond an end or before tMin.
            for (double t : { (-b - root) / a, (-b + root) / a })
            {
                const double z = o.z + t * d.z;
                if (t > tMin && t < best && std::abs (z) <= h)
                {
                    best = t;
                    normal = { (o.x + t * d.x) / r, (o.y + t * d.y) / r, 0.0 };
                    break;
                }
            }
        }
    }
    if (std::abs (d.z) > kParallel)
        for (double cap : { -h, h })
        {
            const double t = (cap - o.z) / d.z;
            const double x = o.x + t * d.x, y = o.y + t * d.y;
            if (t > tMin && t < best && x * x + y * y <= r * r)
            {
                best = t;
                normal = { 0.0, 0.0, cap > 0.0 ? 1.0 : -1.0 };
            }
        }
    if (best >= tMax)
        return false;
    hit.t = best;
    hit.normal = normal;
    return true;
}

// The quadratic leaves out the squared length of d, so the ray's direction must be a unit vector.
// With radius 1 and an origin 3 from the centre, aimed at it, b is -3, c is 8 and t is 2 or 4.
bool hitSphere (const Solid& s, Vec3 o, Vec3 d, double tMin, double tMax, Hit& hit)
{
    const double r = s.half.x;
    const double b = dot (o, d), c = dot (o, o) - r * r;
    const double disc = b * b - c;
    if (disc < 0.0)
        return false;
    const double root = std::sqrt (disc);
    for (double t : { -b - root, -b + root })
        if (t > tMin && t < tMax)
        {
            hit.t = t;
            hit.normal = (o + d * t) * (1.0 / r);
            return true;
        }
    return false;
}
} // namespace

void Aabb::add (Vec3 p)
{
    lo = { std::min (lo.x, p.x), std::min (lo.y, p.y), std::min (lo.z, p.z) };
    hi = { std::max (hi.x, p.x), std::max (hi.y, p.y), std::max (hi.z, p.z) };
}

void Aabb::add (const Aabb& b)
{
    add (b.lo);
    add (b.hi);
}

// Cuts tMin and tMax down in place, even when it returns false, so a caller that still needs its
// range passes copies.
bool Aabb::clip (const Ray& ray, Vec3 inverse, double& tMin, double& tMax) const
{
    // Branch-free slabs; std::min and std::max keep tMin and tMax when a slab gives NaN (a ray
    // parallel to a face it starts on), so such a slab clips nothing away.
    const double ax = (lo.x - ray.origin.x) * inverse.x, bx = (hi.x - ray.origin.x) * inverse.x;
    const double ay = (lo.y - ray.origin.y) * inverse.y, by = (hi.y - ray.origin.y) * inverse.y;
    const double az = (lo.z - ray.origin.z) * inverse.z, bz = (hi.z - ray.origin.z) * inverse.z;
    tMin = std::max ({ tMin, std::min (ax, bx), std::min (ay, by), std::min (az, bz) });
    tMax = std::min ({ tMax, std::max (ax, bx), std::max (ay, by), std::max (az, bz) });
    return tMin <= tMax;
}

Aabb Solid::bounds() const
{
    Vec3 e {};
    if (shape == Shape::sphere)
        e = { half.x, half.x, half.x };
    else
    {
        const Vec3 h = shape == Shape::cylinder ? Vec3 { half.x, half.x, half.z } : half;
        for (int i = 0; i < 3; ++i)
        {
            const double k = i == 0 ? h.x : i == 1 ? h.y : h.z;
            // Each axis adds its reach along world x, y and z: half sizes of 1 turned by 45
            // degrees about z reach 0.707 + 0.707 = 1.414 along x.
            e = e + Vec3 { std::abs (axis[i].x) * k, std::abs (axis[i].y) * k, std::abs (axis[i].z) * k };
        }
    }
    Aabb b;
    b.add (centre - e);
    b.add (centre + e);
    return b;
}

double distanceTo (const Solid& s, Vec3 p)
{
    const Vec3 q = toLocal (s, p - s.centre);
    const auto outside = [] (double a, double b, double c) { return std::sqrt (a * a + b * b + c * c); };
    switch (s.shape)
    {
        case Shape::box:
        {
            const double dx = std::abs (q.x) - s.half.x, dy = std::abs (q.y) - s.half.y, dz = std::abs (q.z) - s.half.z;
            return outside (std::max (dx, 0.0), std::max (dy, 0.0), std::max (dz, 0.0)) + std::min (std::max ({ dx, dy, dz }), 0.0);
        }
        case Shape::cylinder:
        {
            const double dr = std::hypot (q.x, q.y) - s.half.x, dz = std::abs (q.z) - s.half.z;
            return outside (std::max (dr, 0.0), std::max (dz, 0.0), 0.0) + std::min (std::max (dr, dz), 0.0);
        }
        case Shape::sphere: return length (q) - s.half.x;
    }
    return 1e300;
}

std::vector<Vec3> surfacePoints (const Solid& s)
{
    // Every face (box), cap, rim and side line (cylinder) or direction (sphere) at a spacing of
    // at most a quarter of the solid's extent, so a long duct's end is sampled as well as its middle.
    constexpr int kSteps = 8, kAround = 16;
    std::vector<Vec3> local;
    if (s.shape == Shape::sphere)
    {
        for (int i = 0; i <= kSteps; ++i)
            for (int j = 0; j < kAround; ++j)
            {
                const double polar = 3.14159265358979 * i / kSteps, az = 2.0 * 3.14159265358979 * j / kAround;
                local.push_back (Vec3 { std::sin (polar) * std::cos (az), std::sin (polar) * std::sin (az), std::cos (polar) } * s.half.x);
            }
    }
    else if (s.shape == Shape::cylinder)
    {
        for (int i = 0; i <= kSteps; ++i)
        {
            const double z = s.half.z * (2.0 * i / kSteps - 1.0);
            for (int j = 0; j < kAround; ++j)
            {
                const double az = 2.0 * 3.14159265358979 * j / kAround;
                local.push_back ({ s.half.x * std::cos (az), s.half.x * std::sin (az), z });
                // The caps get a ring at half the radius and a centre point, as the rim alone
                // would leave the middle of a wide end unsampled.
                if (i == 0 || i == kSteps)
                    local.push_back ({ 0.5 * s.half.x * std::cos (az), 0.5 * s.half.x * std::sin (az), z });
            }
            if (i == 0 || i == kSteps)
                local.push_back ({ 0.0, 0.0, z });
        }
    }
    else
    {
        for (int i = 0; i <= kSteps; ++i)
            for (int j = 0; j <= kSteps; ++j)
                for (int k = 0; k <= kSteps; ++k)
                    if (i == 0 || i == kSteps || j == 0 || j == kSteps || k == 0 || k == kSteps)
                        local.push_back ({ s.half.x * (2.0 * i / kSteps - 1.0), s.half.y * (2.0 * j / kSteps - 1.0),
                                           s.half.z * (2.0 * k / kSteps - 1.0) });
    }
    std::vector<Vec3> world;
    world.reserve (local.size());
    for (const auto& q : local)
        world.push_back (s.centre + toWorld (s, q));
    return world;
}

// Accepts only t strictly between tMin and tMax and leaves `hit` untouched on a miss. It does not
// set hit.solid; the caller knows the index.
bool intersect (const Solid& s, const Ray& ray, double tMin, double tMax, Hit& hit)
{
    const Vec3 o = toLocal (s, ray.origin - s.centre), d = toLocal (s, ray.direction);
    bool found = false;
    switch (s.shape)
    {
        case Shape::box: found = hitBox (s, o, d, tMin, tMax, hit); break;
        case Shape::cylinder: found = hitCylinder (s, o, d, tMin, tMax, hit); break;
        case Shape::sphere: found = hitSphere (s, o, d, tMin, tMax, hit); break;
    }
    if (found)
        hit.normal = toWorld (s, hit.normal);
    return found;
}

Solid box (Vec3 lo, Vec3 hi, int finish)
{
    Solid s;
    s.centre = (lo + hi) * 0.5;
    s.half = (hi - lo) * 0.5;
    s.finish = finish;
    return s;
}

// `yaw` is in radians about z, from x towards y: at a quarter turn the first axis is (0, 1, 0).
Solid turnedBox (Vec3 centre, Vec3 half, double yaw, int finish)
{
    Solid s;
    s.centre = centre;
    s.half = half;
    s.axis[0] = { std::cos (yaw), std::sin (yaw), 0.0 };
    s.axis[1] = { -std::sin (yaw), std::cos (yaw), 0.0 };
    s.finish = finish;
    return s;
}

Solid rod (Vec3 a, Vec3 b, double radius, int finish)
{
    Solid s;
    s.shape = Shape::cylinder;
    s.centre = (a + b) * 0.5;
    const Vec3 z = unit (b - a);
    // The helper must not run along the rod, or the cross product would shrink towards zero and
    // give no direction. Within about 26 degrees of vertical (cosine 0.9) x takes over from z.
    const Vec3 helper = std::abs (z.z) < 0.9 ? Vec3 { 0, 0, 1 } : Vec3 { 1, 0, 0 };
    const Vec3 x = unit (cross (helper, z));
    s.axis[0] = x;
    s.axis[1] = cross (z, x);
    s.axis[2] = z;
    s.half = { radius, radius, length (b - a) * 0.5 };
    s.finish = finish;
    return s;
}

Solid ball (Vec3 centre, double radius, int finish)
{
    Solid s;
    s.shape = Shape::sphere;
    s.centre = centre;
    s.half = { radius, radius, radius };
    s.finish = finish;
    return s;
}

void Bvh::build (const std::vector<Solid>& solids)
{
    nodes.clear();
    order.resize (solids.size());
    std::iota (order.begin(), order.end(), 0);
    if (solids.empty())
        return;
    std::vector<Aabb> boxes;
    boxes.reserve (solids.size());
    for (const auto& s : solids)
        boxes.push_back (s.bounds());
    nodes.reserve (2 * solids.size());
    nodes.emplace_back();
    buildNode (boxes, 0, 0, (int) solids.size());
}

// Splits at the median by count, so 10 solids give 5 and 5, then 2 and 3 each. In a leaf `first`
// is a position in `order`; in an inner node, marked by count 0, it is the left child's index, and
// the right child must follow directly.
void Bvh::buildNode (const std::vector<Aabb>& boxes, int index, int first, int count)
{
    Aabb all;
    for (int i = 0; i < count; ++i)
        all.add (boxes[(size_t) order[(size_t) (first + i)]]);
    nodes[(size_t) index].box = all;
    if (count <= kLeafSize)
    {
        nodes[(size_t) index].first = first;
        nodes[(size_t) index].count = count;
        return;
    }
    const Vec3 extent = all.hi - all.lo;
    const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : extent.y >= extent.z ? 1 : 2;
    const auto key = [&] (int i) {
        const Vec3 c = boxes[(size_t) i].centre();
        return axis == 0 ? c.x : axis == 1 ? c.y : c.z;
    };
    const auto begin = order.begin() + first, mid = begin + count / 2, end = begin + count;
    // Ties broken by index keep the tree, and so every picture, the same on every run.
    std::nth_element (begin, mid, end, [&] (int a, int b) { return key (a) < key (b) || (key (a) == key (b) && a < b); });
    const int left = (int) nodes.size();
    nodes.emplace_back();
    nodes.emplace_back();
    nodes[(size_t) index].first = left;
    nodes[(size_t) index].count = 0;
    nodes[(size_t) index].axis = axis;
    buildNode (boxes, left, first, count / 2);
    buildNode (boxes, left + 1, first + count / 2, count - count / 2);
}

// Hands solid indices to `leaf` until it returns true. tMax is a reference so that when `nearest`
// lowers its own tMax at a hit, the boxes still waiting are tested against the shorter range.
template <typename Leaf>
void Bvh::traverse (const Ray& ray, double tMin, const double& tMax, Leaf&& leaf) const
{
    if (nodes.empty())
        return;
    const Vec3 inv { 1.0 / ray.direction.x, 1.0 / ray.direction.y, 1.0 / ray.direction.z };
    // Halving keeps the depth below 32 for any int count, and each step down replaces one entry by
    // two, so the stack stays well under 64.
    int stack[64];
    int top = 0;
    stack[top++] = 0;
    while (top > 0)
    {
        const Node& n = nodes[(size_t) stack[--top]];
        double t0 = tMin, t1 = tMax;
        if (! n.box.clip (ray, inv, t0, t1))
            continue;
        if (n.count == 0)
        {
            // Nearer child first, so a hit there clips the farther one away.
            const double d = n.axis == 0 ? ray.direction.x : n.axis == 1 ? ray.direction.y : ray.direction.z;
            stack[top++] = d < 0.0 ? n.first : n.first + 1;
            stack[top++] = d < 0.0 ? n.first + 1 : n.first;
            continue;
        }
        for (int i = 0; i < n.count; ++i)
            if (leaf (order[(size_t) (n.first + i)]))
                return;
    }
}

// Each hit lowers tMax, so a later one must be strictly nearer and a tie keeps the first found.
// The leaf returns false because a box still waiting may hold a nearer hit.
bool Bvh::nearest (const std::vector<Solid>& solids, const Ray& ray, double tMin, double tMax, bool skipOverhead,
                   bool mirrored, Hit& hit) const
{
    bool found = false;
    traverse (ray, tMin, tMax, [&] (int index) {
        const Solid& s = solids[(size_t) index];
        Hit h;
        if (! (skipOverhead && s.overhead) && ! (mirrored && s.unmirrored) && intersect (s, ray, tMin, tMax, h))
        {
            tMax = h.t;
            h.solid = index;
            hit = h;
            found = true;
        }
        return false;
    });
    return found;
}

// One hit is enough, whichever it is, so the search stops there and a later miss cannot overwrite
// `any`. Solids marked overhead or unmirrored still block; only noShadow lets the ray pass.
bool Bvh::blocked (const std::vector<Solid>& solids, const Ray& ray, double tMin, double tMax) const
{
    bool any = false;
    traverse (ray, tMin, tMax, [&] (int index) {
        const Solid& s = solids[(size_t) index];
        Hit h;
        any = ! s.noShadow && intersect (s, ray, tMin, tMax, h);
        return any;
    });
    return any;
}
} // namespace lumerand::stagegen
