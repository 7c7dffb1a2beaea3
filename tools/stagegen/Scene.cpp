/*
 * Follows rays into a room bounded by planes and filled with solids, and works out the light that
 * comes back along them. trace clips a ray to the shell, looks for the nearest solid inside that
 * span and falls back to the plane the ray leaves through; describe then gives the hit its finish
 * and surface coordinates. shade turns such a hit into radiance from ambient light, lamps, sun and
 * a mirror image, whose rays go through trace and shade once more without reflections of their
 * own. finalise must run after the solids change and before tracing, because the tree and the
 * bounds are built there. looseSolids stands apart and checks that the solids rest on something.
 */
#include "tools/stagegen/Scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumerand::stagegen
{
namespace
{
constexpr double kEpsilon = 1e-6;
/** Shadow and reflection rays start this far off the surface. */
constexpr double kLift = 2e-4;
// Solids darken a point up to this distance, and their effect falls to zero there, so a tree query
// of the same radius misses nothing.
constexpr double kAoReach = 0.45;
// Decay length of the darkening beside shell planes. It is cut off at three lengths, 2.1 m, where
// exp(-3) leaves at most about 2 percent.
constexpr double kWallAoReach = 0.7;
/** Window frames: mullions every so many metres, this wide. */
constexpr double kMullionPeriod = 0.6, kMullionWidth = 0.05;
/** Rays per point of a glossy floor's mirror image, spread by the golden angle. */
constexpr int kGlossSamples = 12;
constexpr double kPi = 3.14159265358979323846, kGoldenAngle = 2.39996322972865332;

// n must have unit length; d points towards the surface and the result away from it.
Vec3 reflect (Vec3 d, Vec3 n) { return d - n * (2.0 * dot (d, n)); }

constexpr double kHighlightPower = 48.0;
/** A lamp's image in a mirroring floor against the peak of its highlight elsewhere. */
constexpr double kLampImage = 0.3;

/** x to the power kHighlightPower (48) by squaring: this runs for every pixel and light. */
double highlightPower (double x)
{
    const double x2 = x * x, x4 = x2 * x2, x8 = x4 * x4, x16 = x8 * x8;
    return x16 * x16 * x16;
}

/** A lamp's highlight on a mirroring floor: the lamp's own image spread by the floor's
    roughness, as the floor spreads everything it mirrors (the half vector turns half as far as
    the mirror direction), and as faint as the floor's mirror images are: a highlight as bright
    as a wide lobe's, gathered into the narrow one, read as pale ovals on the floor. */
double mirroredLamp (double facing, float roughness)
{
    // The lower bound keeps the exponent finite for a perfectly smooth floor: 0.005 gives 80000,
    // while a roughness of 0.2 gives half = 0.1 and an exponent of 200.
    const double half = std::max (0.5 * roughness, 0.005);
    return kLampImage * std::pow (facing, 2.0 / (half * half));
}

// A point inside the box comes back unchanged, so its distance to the box is zero.
Vec3 closestOnBox (const Aabb& b, Vec3 p)
{
    return { std::clamp (p.x, b.lo.x, b.hi.x), std::clamp (p.y, b.lo.y, b.hi.y), std::clamp (p.z, b.lo.z, b.hi.z) };
}
} // namespace

// The returned index is what solids, walls and zones store, so finishes may be appended but not
// reordered.
int Scene::addFinish (const Finish& f)
{
    finishes.push_back (f);
    return (int) finishes.size() - 1;
}

// bounds runs parallel to solids: ambientOcclusion looks up both with the index the tree hands it.
void Scene::finalise()
{
    tree.build (solids);
    bounds.clear();
    for (const auto& s : solids)
        bounds.push_back (s.bounds());
}

// Clips the ray against each plane's half space. Normals point into the room, so a positive denom
// means the ray is entering and moves tIn up, and a negative one means it is leaving and moves
// tOut down. From z = 3 straight down to a floor at 0, dist = 3 and denom = -1 give an exit at t =
// 3. tIn starts at 0, so nothing behind the origin counts.
bool shellSpan (const dsp::rooms::Model& model, const Ray& ray, double& tIn, double& tOut, int& exitPlane)
{
    tIn = 0.0;
    tOut = 1e300;
    exitPlane = -1;
    for (int i = 0; i < model.planeCount; ++i)
    {
        const auto& pl = model.planes[i];
        const Vec3 n { pl.normal.x, pl.normal.y, pl.normal.z };
        const double dist = dot (n, ray.origin) - pl.offset, denom = dot (n, ray.direction);
        // A ray parallel to a plane never crosses it: it either lies outside for its whole length
        // or is not limited by this plane.
        if (std::abs (denom) < kEpsilon)
        {
            if (dist < 0.0)
                return false;
            continue;
        }
        const double t = -dist / denom;
        if (denom > 0.0)
            tIn = std::max (tIn, t);
        else if (t < tOut)
        {
            tOut = t;
            exitPlane = i;
        }
    }
    return exitPlane >= 0 && tIn < tOut && tOut > 0.0;
}

// Returns, in ascending order, the solids with no chain of contacts to the shell. Contacts are
// found by testing sample points on each surface, then support spreads from the solids that touch
// the shell: a lamp on a table on the floor is held through the table.
std::vector<int> looseSolids (const std::vector<Solid>& solids, const dsp::rooms::Model* shell, double reach)
{
    const auto toShell = [&] (Vec3 p) {
        // Without a shell the ground is z = 0. With one, the nearest plane counts, and a point
        // beyond a plane gives a negative distance, which also passes as touching.
        if (shell == nullptr)
            return p.z;
        double d = 1e300;
        for (int i = 0; i < shell->planeCount; ++i)
        {
            const auto& pl = shell->planes[i];
            d = std::min (d, pl.normal.x * p.x + pl.normal.y * p.y + pl.normal.z * p.z - pl.offset);
        }
        return d;
    };
    Bvh tree;
    tree.build (solids);
    const size_t n = solids.size();
    std::vector<std::vector<int>> touching (n);
    std::vector<int> resting;
    std::vector<bool> supported (n, false);
    for (size_t i = 0; i < n; ++i)
        for (const Vec3 p : surfacePoints (solids[i]))
        {
            if (! supported[i] && toShell (p) <= reach)
            {
                supported[i] = true;
                resting.push_back ((int) i);
            }
            tree.near (p, reach, [&] (int j) {
                auto& mine = touching[i];
                // The tree proposes candidates and distanceTo decides. The link is stored both
                // ways because the sample points of a large solid can miss a small one that
                // touches it.
                if ((size_t) j != i && std::find (mine.begin(), mine.end(), j) == mine.end() && distanceTo (solids[(size_t) j], p) <= reach)
                {
                    touching[i].push_back (j);
                    touching[(size_t) j].push_back ((int) i);
                }
            });
        }
    // Marking a solid as supported before it is pushed means it enters the stack once, so rings of
    // touching solids cannot loop forever.
    while (! resting.empty())
    {
        const int i = resting.back();
        resting.pop_back();
        for (int j : touching[(size_t) i])
            if (! supported[(size_t) j])
            {
                supported[(size_t) j] = true;
                resting.push_back (j);
            }
    }
    std::vector<int> loose;
    for (size_t i = 0; i < n; ++i)
        if (! supported[i])
            loose.push_back ((int) i);
    return loose;
}

// Positive outside the room's outline, negative inside. The first vertexCount planes are taken as
// the walls, and z is ignored. Taking the largest wall distance keeps corners square: 0.1 m beyond
// both walls of a right angle measures 0.1, not 0.14.
double Scene::outsideDistance (Vec3 p) const
{
    double outside = -1e300;
    for (int i = 0; i < model.vertexCount; ++i)
    {
        const auto& pl = model.planes[i];
        outside = std::max (outside, pl.offset - (pl.normal.x * p.x + pl.normal.y * p.y));
    }
    return outside;
}

// Metres along the wall from its first vertex. The modulo lets the last wall end at vertex 0.
double Scene::wallU (int wall, Vec3 p) const
{
    const auto& a = model.vertices[wall];
    const auto& b = model.vertices[(wall + 1) % model.vertexCount];
    const Vec3 along = unit (Vec3 { b.x - a.x, b.y - a.y, 0.0 });
    return dot (Vec3 { p.x - a.x, p.y - a.y, 0.0 }, along);
}

// Edges count as window, and where windows overlap the first in the list wins. -1 means bare wall.
int Scene::windowAt (int wall, double u, double z) const
{
    for (size_t i = 0; i < windows.size(); ++i)
    {
        const auto& w = windows[i];
        if (w.wall == wall && u >= w.u0 && u <= w.u1 && z >= w.z0 && z <= w.z1)
            return (int) i;
    }
    return -1;
}

// Finds what the ray sees between entering and leaving the shell, or along its whole length when
// there is no shell.
RayHit Scene::trace (const Ray& ray, double pixelAngle, double pixelSize, bool plan, bool mirrored) const
{
    RayHit s;
    double tIn = 0.0, tOut = 1e300;
    int exitPlane = -1;
    const bool inShell = ! hasShell || shellSpan (model, ray, tIn, tOut, exitPlane);
    if (! inShell)
    {
        // In plan, a ray that misses the room may still cross the cut wall around it, so the point
        // where it meets z = 0 is tested against wallBand. found stays false, so shade returns
        // nothing for it and the caller must look at wallSection.
        if (plan && std::abs (ray.direction.z) > kEpsilon)
        {
            const double t = -ray.origin.z / ray.direction.z;
            const Vec3 p = ray.origin + ray.direction * t;
            const double out = outsideDistance (p);
            if (t > 0.0 && out > 0.0 && out <= wallBand)
            {
                s.wallSection = true;
                s.t = t;
                s.point = p;
            }
        }
        return s;
    }
    Hit hit;
    // Starting at tIn and stopping at tOut leaves out solids outside the shell, on either side.
    if (tree.nearest (solids, ray, std::max (tIn, kEpsilon), tOut, plan, mirrored, hit))
    {
        s.found = true;
        s.t = hit.t;
        s.solid = hit.solid;
        // The normal is turned to face the ray, since the lighting drops lights behind it.
        s.normal = dot (hit.normal, ray.direction) > 0.0 ? -hit.normal : hit.normal;
        s.finish = solids[(size_t) hit.solid].finish;
    }
    else if (hasShell)
    {
        // The shell is hit where the ray leaves it, so from a camera outside the room the near
        // walls do not hide the inside.
        s.found = true;
        s.t = tOut;
        s.plane = exitPlane;
        const auto& pl = model.planes[exitPlane];
        s.normal = { pl.normal.x, pl.normal.y, pl.normal.z };
    }
    if (s.found)
    {
        s.point = ray.origin + ray.direction * s.t;
        describe (s, ray, pixelAngle, pixelSize);
    }
    return s;
}

void Scene::describe (RayHit& s, const Ray& ray, double pixelAngle, double pixelSize) const
{
    // A pixel's width on the surface grows as the view gets shallower: at t = 5 with a pixelAngle
    // of 0.001 and a slant of 0.5 it is 0.01 m. The limit of 0.15 caps the stretch at about 6.7
    // times.
    const double slant = std::max (std::abs (dot (s.normal, ray.direction)), 0.15);
    s.at.footprint = (pixelSize + pixelAngle * s.t) / slant;
    // Solids that share a finish still hand albedoOf different seeds.
    s.at.seed = seed + (uint32_t) (s.solid + 1) * 7919u;
    const Vec3 p = s.point;
    // Flat surfaces take their coordinates from the floor plan, steep ones from height and the
    // horizontal direction along them. Past this test the normal has a clear horizontal part, so
    // unit never gets a zero vector.
    if (std::abs (s.normal.z) > 0.7)
    {
        s.at.u = p.y;
        s.at.v = p.x;
    }
    else
    {
        const Vec3 along = unit (Vec3 { -s.normal.y, s.normal.x, 0.0 });
        s.at.u = dot (p, along);
        s.at.v = p.z;
    }
    if (s.plane < 0)
        return;
    const auto kind = (dsp::rooms::PlaneKind) model.kind[s.plane];
    if (kind == dsp::rooms::PlaneKind::ceiling)
        s.finish = ceilingFinish;
    else if (kind == dsp::rooms::PlaneKind::wall)
    {
        // A wallSplitZ of zero or less means the wall has one finish over its full height.
        s.finish = wallSplitZ > 0.0 && p.z > wallSplitZ ? upperWallFinish[(size_t) s.plane] : wallFinish[(size_t) s.plane];
        // u is measured again from the wall's first vertex because the windows' u0 and u1 are, and
        // shade reuses this value to find the window.
        s.at.u = wallU (s.plane, p);
        s.at.seed = seed + (uint32_t) s.plane * 131u;
        if (const int w = windowAt (s.plane, s.at.u, p.z); w >= 0)
            s.finish = windowFinish;
    }
    else
    {
        s.finish = floorFinish;
        // The first zone that holds the point wins, and its finish is laid out from the zone's own
        // corner.
        for (const auto& z : zones)
            if (p.x >= z.x0 && p.x <= z.x1 && p.y >= z.y0 && p.y <= z.y1)
            {
                s.finish = z.finish;
                s.at.u = p.x - z.x0;
                s.at.v = p.y - z.y0;
                s.at.extentU = z.x1 - z.x0;
                s.at.extentV = z.y1 - z.y0;
                break;
            }
    }
}

// Follows the ray to the shell and asks whether it leaves through a window's glass. Solids in the
// way are not looked at here; lightAt tests them separately.
bool Scene::sunThroughWindow (Vec3 p, Vec3 toSun) const
{
    double tIn = 0.0, tOut = 0.0;
    int exitPlane = -1;
    if (! shellSpan (model, { p, toSun }, tIn, tOut, exitPlane) || exitPlane >= model.vertexCount)
        return false;
    const Vec3 q = p + toSun * tOut;
    const int w = windowAt (exitPlane, wallU (exitPlane, q), q.z);
    if (w < 0)
        return false;
    // The mullions throw their bars of shadow across the floor.
    const double u = wallU (exitPlane, q) - windows[(size_t) w].u0;
    // Distance past the last mullion: 1.23 m into the window leaves 0.03, which is under 0.05 and
    // so in shadow. Rails repeat at twice the period. shade draws the bars with the same sums, so
    // both must change together to keep the shadows matching the frames.
    const double bar = u - std::floor (u / kMullionPeriod) * kMullionPeriod;
    const double z = q.z - windows[(size_t) w].z0;
    const double rail = z - std::floor (z / (2.0 * kMullionPeriod)) * 2.0 * kMullionPeriod;
    return bar > kMullionWidth && rail > kMullionWidth;
}

// Multiplies one darkening factor per nearby plane and solid; 1 means open.
float Scene::ambientOcclusion (const RayHit& s) const
{
    double ao = 1.0;
    if (hasShell)
        for (int i = 0; i < model.planeCount; ++i)
        {
            if (i == s.plane)
                continue;
            const auto& pl = model.planes[i];
            const Vec3 n { pl.normal.x, pl.normal.y, pl.normal.z };
            const double dist = dot (n, s.point) - pl.offset;
            // Planes at right angles to the surface darken it most and parallel ones not at all,
            // so a ceiling leaves the floor alone. Right at the foot of a wall the factor is 0.55.
            const double facing = 1.0 - std::abs (dot (n, s.normal));
            if (dist >= 0.0 && dist < 3.0 * kWallAoReach)
                ao *= 1.0 - 0.45 * facing * std::exp (-dist / kWallAoReach);
        }
    tree.near (s.point, kAoReach, [&] (int index) {
        if (index == s.solid)
            return;
        const Solid& o = solids[(size_t) index];
        if (o.noShadow)
            return;
        const Vec3 w = closestOnBox (bounds[(size_t) index], s.point) - s.point;
        const double d = length (w);
        if (d >= kAoReach)
            return;
        // At contact the direction to the solid is undefined, so it counts in full. Elsewhere
        // solids behind the surface add nothing; one straight ahead at half the reach gives 1 -
        // 0.6 * 0.25 = 0.85.
        const double towards = d < 1e-4 ? 1.0 : std::max (0.0, dot (s.normal, w) / d);
        const double near = 1.0 - d / kAoReach;
        ao *= 1.0 - 0.6 * towards * near * near;
    });
    return (float) std::clamp (ao, 0.0, 1.0);
}

// Returns the light to be tinted by the surface's albedo. The highlight is kept apart because it
// keeps the lamp's own colour, and it is added to what the caller passes in, so that must start at
// black.
Rgb Scene::lightAt (const RayHit& s, const Ray& ray, const Finish& f, bool withShadows, Rgb& highlight) const
{
    Rgb sum;
    const Vec3 from = s.point + s.normal * kLift;
    for (const auto& light : lights)
    {
        Vec3 l;
        double falloff = 1.0, dist = 1e300;
        if (light.sun)
        {
            // For the sun, position holds a direction, and there is no falloff. dist stays huge,
            // so its shadow ray is capped at 1e3 below.
            l = light.position;
            if (dot (s.normal, l) <= 0.0 || (hasShell && ! sunThroughWindow (from, l)))
                continue;
        }
        else
        {
            const Vec3 d = light.position - s.point;
            dist = length (d);
            l = d * (1.0 / dist);
            // The radius keeps the falloff finite close to the lamp: at 2 m with a radius of 0.1
            // it is 1 / 4.01.
            falloff = 1.0 / (dist * dist + light.radius * light.radius);
            // A cosine is never below -1, so a cosCut of -1.5 or less marks a lamp without a cone.
            if (light.cosCut > -1.5)
                falloff *= smoothstep (light.cosCut, light.cosFull, dot (-l, light.aim));
        }
        const double cosine = dot (s.normal, l);
        if (cosine <= 0.0 || falloff <= 0.0)
            continue;
        // The ray stops one radius short of the lamp's centre, so a lamp's own body within that
        // radius casts no shadow.
        if (withShadows && light.shadows && tree.blocked (solids, { from, l }, kLift, std::min (dist - light.radius, 1e3)))
            continue;
        sum += light.power * (float) (cosine * falloff);
        if (f.gloss > 0.0f && light.inPicture && light.fixture)
        {
            const Vec3 h = unit (l - ray.direction);
            const double facing = std::max (0.0, dot (s.normal, h));
            highlight += light.power * (float) (falloff * f.gloss * (f.mirror > 0.0f ? mirroredLamp (facing, f.roughness) : highlightPower (facing)));
        }
    }
    return sum;
}

bool Scene::mirrors (const RayHit& s) const { return s.found && finishes[(size_t) s.finish].mirror > 0.0f; }

// blur receives the width over which the image is smeared, the nearest mirrored hit times the
// roughness: 2 m at 0.2 gives 0.4 m. s must be a found hit, as its finish is looked up at once.
Rgb Scene::mirrorImage (const RayHit& s, const Ray& ray, double* blur, const RayPattern* pattern) const
{
    const float roughness = finishes[(size_t) s.finish].roughness;
    double nearest = 0.0;
    const Rgb image = glossyImage (s, reflect (ray.direction, s.normal), roughness, blur != nullptr ? &nearest : nullptr, pattern);
    if (blur != nullptr)
        *blur = nearest * roughness;
    return image;
}

// reflections also switches the lamps' shadows. A caller that has already prepared the mirror
// image passes it in image; otherwise it is computed here.
Rgb Scene::shade (const RayHit& s, const Ray& ray, bool reflections, const Rgb* image) const
{
    if (! s.found)
        return {};
    const Finish& f = finishes[(size_t) s.finish];
    Rgb albedo = albedoOf (f, s.at);
    Rgb emitted = f.emission;
    if (s.plane >= 0 && s.finish == windowFinish && s.plane < model.vertexCount)
    {
        // Glazing bars across the bright sky.
        const auto& w = windows[(size_t) windowAt (s.plane, s.at.u, s.point.z)];
        const double u = s.at.u - w.u0, z = s.point.z - w.z0;
        const double bar = u - std::floor (u / kMullionPeriod) * kMullionPeriod;
        const double rail = z - std::floor (z / (2.0 * kMullionPeriod)) * 2.0 * kMullionPeriod;
        // The remainders are near zero at the left and lower edges, which gives the frame there;
        // the right and upper edges need their own tests. Between the bars the glass runs from 0.8
        // of its emission at the foot to 1.2 at the top.
        if (bar < kMullionWidth || rail < kMullionWidth || u > w.u1 - w.u0 - kMullionWidth || z > w.z1 - w.z0 - kMullionWidth)
            emitted = {};
        else
            emitted = emitted * (float) (0.8 + 0.4 * (s.point.z - w.z0) / (w.z1 - w.z0));
    }
    if (mark && s.plane >= 0 && model.kind[s.plane] == (uint8_t) dsp::rooms::PlaneKind::floor)
    {
        const auto& m = *mark;
        // Never thinner than three pixels, so its colour survives the JPEG's halved chroma.
        const double h = std::max (0.5 * m.width, 1.5 * s.at.footprint);
        const Vec3 p = s.point;
        // edge measures to the endless lines through the four sides, so the widened rectangle is
        // needed to cut them to an outline. The tape returns its own light, untouched by lamps or
        // shadow.
        const bool inside = p.x >= m.x0 - h && p.x <= m.x1 + h && p.y >= m.y0 - h && p.y <= m.y1 + h;
        const double edge = std::min ({ std::abs (p.x - m.x0), std::abs (p.x - m.x1), std::abs (p.y - m.y0), std::abs (p.y - m.y1) });
        if (inside && edge <= h)
            return m.light;
    }
    // A floor takes the sky colour, a downward face the ground colour and a wall half of each.
    const Rgb ambient = mix (groundAmbient, skyAmbient, (float) (0.5 + 0.5 * s.normal.z));
    const float ao = ambientOcclusion (s);
    Rgb highlight;
    const Rgb direct = lightAt (s, ray, f, reflections, highlight);
    // Occlusion dims the ambient part alone: a strength of 0.5 with ao = 0.6 leaves 0.8 of it.
    Rgb out = albedo * (ambient * (1.0f - occlusion + occlusion * ao) + direct) + emitted + highlight;
    if (reflections && f.mirror > 0.0f)
    {
        const double cosine = std::abs (dot (ray.direction, s.normal));
        const double grazing = (1.0 - cosine) * (1.0 - cosine);
        // Reflection rises from 0.25 seen head on to 1 at a grazing view; a cosine of 0.5 gives
        // about 0.30.
        const float fresnel = (float) (0.25 + 0.75 * grazing * grazing);
        out += (image != nullptr ? *image : mirrorImage (s, ray)) * (f.mirror * fresnel);
    }
    return out;
}

// Averages rays spread about the mirror direction. nearest receives the closest hit, or infinity
// when no ray finds anything.
Rgb Scene::glossyImage (const RayHit& s, Vec3 mirror, float roughness, double* nearest, const RayPattern* pattern) const
{
    // Stratified directions on a disc about the mirror direction, turned by a hash of the point
    // or laid out by the caller's pattern: a pure function of the point and the pattern, so
    // every thread and every picture agrees.
    const Vec3 a = unit (std::abs (mirror.z) < 0.9 ? cross (mirror, { 0, 0, 1 }) : cross (mirror, { 1, 0, 0 }));
    const Vec3 b = cross (mirror, a);
    const double turn = 2.0 * kPi
                        * (pattern != nullptr ? pattern->turn
                                              : hash01 ((int64_t) std::llround (s.point.x * 1e4), (int64_t) std::llround (s.point.y * 1e4), seed + 77u));
    // Places each sample within its own ring, 0.5 being the middle; values from 0 to 1 keep it
    // there.
    const double rings = pattern != nullptr ? pattern->rings : 0.5;
    Rgb sum;
    double closest = std::numeric_limits<double>::infinity();
    for (int i = 0; i < kGlossSamples; ++i)
    {
        // The square root gives the rings equal area, so samples do not crowd the centre: the
        // radii run from about 0.20 to 0.98 of the roughness.
        const double r = roughness * std::sqrt ((i + rings) / kGlossSamples), angle = turn + i * kGoldenAngle;
        Vec3 d = unit (mirror + a * (r * std::cos (angle)) + b * (r * std::sin (angle)));
        // A wide spread at a shallow view can dip below the surface, so such directions are folded
        // back above it.
        if (dot (d, s.normal) <= 0.0)
            d = reflect (d, s.normal);
        const Ray mirrored { s.point + s.normal * kLift, d };
        // The wide pixel size makes finishes seen in the mirror use a coarse footprint: a
        // roughness of 0.2 adds 0.1 m.
        const RayHit seen = trace (mirrored, 0.0, s.at.footprint + roughness * 0.5, false, true);
        // Passing false stops the recursion at one bounce and also skips the lamps' shadows.
        sum += shade (seen, mirrored, false);
        if (seen.found)
            closest = std::min (closest, seen.t);
    }
    if (nearest != nullptr)
        *nearest = closest;
    return sum * (1.0f / (float) kGlossSamples);
}
} // namespace lumerand::stagegen
