#pragma once
// The solid objects of a room picture (boxes, cylinders and spheres in any orientation) and a
// bounding-volume tree over them, so rays through halls with a thousand seats stay cheap.

#include "tools/stagegen/Vec.h"

#include <cstdint>
#include <vector>

namespace lumerand::stagegen
{
struct Ray
{
    Vec3 origin;
    Vec3 direction; ///< unit length
};

struct Aabb
{
    Vec3 lo { 1e300, 1e300, 1e300 };
    Vec3 hi { -1e300, -1e300, -1e300 };

    void add (Vec3 p);
    void add (const Aabb& b);
    Vec3 centre() const { return (lo + hi) * 0.5; }
    /** Entry and exit distances of a ray within [tMin, tMax]; false when it misses. */
    bool clip (const Ray& ray, Vec3 inverse, double& tMin, double& tMax) const;
};

enum class Shape : uint8_t
{
    box,
    cylinder, ///< round about its third axis, capped at both ends
    sphere
};

struct Solid
{
    Shape shape = Shape::box;
    Vec3 centre;
    /** Orthonormal local axes in world coordinates. */
    Vec3 axis[3] { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    /** Box: half sizes along the axes. Cylinder: radius (x) and half length (z). Sphere: radius (x). */
    Vec3 half { 0.5, 0.5, 0.5 };
    int finish = 0;
    /** Hung above the plan's cut height, so the plan looks underneath it. */
    bool overhead = false;
    /** Casts no shadow (light fittings themselves). */
    bool noShadow = false;
    /** A lamp outside the picture: floors do not mirror it, or it would glow there with no lamp
        above it. */
    bool unmirrored = false;

    Aabb bounds() const;
};

struct Hit
{
    double t = 0.0;
    Vec3 normal;
    int solid = -1;
};

/** Signed distance from p to the solid's surface: negative inside. */
double distanceTo (const Solid& solid, Vec3 p);
/** Points spread over the solid's surface, dense enough to find where it rests on another. */
std::vector<Vec3> surfacePoints (const Solid& solid);

/** The nearest crossing of the ray with the solid's surface within (tMin, tMax). */
bool intersect (const Solid& solid, const Ray& ray, double tMin, double tMax, Hit& hit);

Solid box (Vec3 lo, Vec3 hi, int finish);
/** A box turned about the vertical by `yaw` radians. */
Solid turnedBox (Vec3 centre, Vec3 half, double yaw, int finish);
/** A capped cylinder from a to b. */
Solid rod (Vec3 a, Vec3 b, double radius, int finish);
Solid ball (Vec3 centre, double radius, int finish);

class Bvh
{
public:
    void build (const std::vector<Solid>& solids);
    /** Nearest solid hit within (tMin, tMax); `skipOverhead` leaves out solids hung above the cut,
        `mirrored` the solids marked `unmirrored`. */
    bool nearest (const std::vector<Solid>& solids, const Ray& ray, double tMin, double tMax, bool skipOverhead,
                  bool mirrored, Hit& hit) const;
    /** True when a shadow-casting solid lies on the ray within (tMin, tMax). */
    bool blocked (const std::vector<Solid>& solids, const Ray& ray, double tMin, double tMax) const;
    /** Calls visit(index) for every solid whose bounds come within `radius` of p. */
    template <typename Visit>
    void near (Vec3 p, double radius, Visit&& visit) const;

private:
    struct Node
    {
        Aabb box;
        int first = 0; ///< leaf: first entry of `order`; inner: left child index
        int count = 0; ///< leaf: number of solids; inner: 0
        int axis = 0;  ///< inner: the axis the children were split along
    };
    void buildNode (const std::vector<Aabb>& boxes, int index, int first, int count);
    /** Visits the solids of every leaf the ray reaches within (tMin, tMax), nearer leaves first;
        `leaf(index)` may shorten tMax and returns true to stop. */
    template <typename Leaf>
    void traverse (const Ray& ray, double tMin, const double& tMax, Leaf&& leaf) const;

    std::vector<Node> nodes;
    std::vector<int> order;
};

template <typename Visit>
void Bvh::near (Vec3 p, double radius, Visit&& visit) const
{
    if (nodes.empty())
        return;
    int stack[64];
    int top = 0;
    stack[top++] = 0;
    while (top > 0)
    {
        const Node& n = nodes[(size_t) stack[--top]];
        if (p.x < n.box.lo.x - radius || p.x > n.box.hi.x + radius || p.y < n.box.lo.y - radius
            || p.y > n.box.hi.y + radius || p.z < n.box.lo.z - radius || p.z > n.box.hi.z + radius)
            continue;
        if (n.count > 0)
        {
            for (int i = 0; i < n.count; ++i)
                visit (order[(size_t) (n.first + i)]);
        }
        else
        {
            stack[top++] = n.first;
            stack[top++] = n.first + 1;
        }
    }
}
} // namespace lumerand::stagegen
