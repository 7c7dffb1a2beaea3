#pragma once
// One room as the pictures show it: the shell of the acoustic model (floor, walls and ceiling of
// `rooms::build`), the solids standing in it, the zones and marks on its floor, its windows and
// its lights, with the tracing and shading every plate and sprite is drawn with.

#include "dsp/RoomModels.h"
#include "tools/stagegen/CameraRig.h"
#include "tools/stagegen/Finishes.h"
#include "tools/stagegen/Solids.h"

#include <optional>
#include <vector>

namespace lumerand::stagegen
{
struct Light
{
    Vec3 position;
    /** Irradiance at one metre, linear light. For the sun, `position` is the direction towards it. */
    Rgb power;
    /** Softens the inverse square near the lamp. */
    double radius = 0.2;
    /** Spot lights: the aim (unit) and the cosines of the full and the cut-off angle. */
    Vec3 aim;
    double cosFull = -2.0, cosCut = -2.0;
    bool shadows = true;
    bool sun = false;
    /** The lamp is in the picture being drawn; a glossy floor shows no highlight of one that
        is not, as nothing above the highlight would explain it. */
    bool inPicture = true;
    /** A light with a lamp one can see (not a fill standing for daylight or the bounce off a
        wall): only a lamp leaves a highlight on a glossy surface. */
    bool fixture = true;
};

/** A rectangle of the floor with its own finish (a rug, the stage boards). */
struct FloorZone
{
    double x0, y0, x1, y1;
    int finish;
};

/** A window in wall `wall`: from u0 to u1 metres along the wall and z0 to z1 in height. */
struct Opening
{
    int wall;
    double u0, u1, z0, z1;
};

/** The luminous tape along the stage's edges: centred on the edge lines, `width` metres wide. */
struct StageMark
{
    double x0, y0, x1, y1;
    double width;
    Rgb light;
};

/** Where a ray runs inside the room's shell: from tIn to tOut, leaving through `exitPlane`.
    Faces it enters through are cut away, so a camera outside a wall sees into the room. False
    when the ray never runs inside. */
bool shellSpan (const dsp::rooms::Model& model, const Ray& ray, double& tIn, double& tOut, int& exitPlane);

/** Where a mirroring point's rays lie on its roughness disc: the disc's turn and how far its
    rings move outwards, both 0..1. Points traced together take patterns that fill each other's
    gaps; a point traced alone turns by a hash of its position. */
struct RayPattern
{
    double turn = 0.0, rings = 0.5;
};

/** What a ray met. */
struct RayHit
{
    bool found = false;
    /** The ray passed outside the room within `wallBand` of its walls (the plan's wall section). */
    bool wallSection = false;
    double t = 0.0;
    Vec3 point;
    Vec3 normal;
    int finish = 0;
    int plane = -1; ///< shell plane, or -1
    int solid = -1;
    SurfacePoint at;
};

/** The solids that rest on nothing: neither on the shell (without one, on the floor at z 0) nor,
    through a chain of solids each within `reach` metres of the next, on one that does. */
std::vector<int> looseSolids (const std::vector<Solid>& solids, const dsp::rooms::Model* shell, double reach);

class Scene
{
public:
    dsp::rooms::Model model;
    bool hasShell = true;
    std::vector<Finish> finishes;
    int floorFinish = 0, ceilingFinish = 0;
    std::vector<int> wallFinish;
    /** Walls change finish at this height (a timber dado under plaster); -1 for one finish. */
    double wallSplitZ = -1.0;
    std::vector<int> upperWallFinish;
    std::vector<FloorZone> zones;
    std::optional<StageMark> mark;
    std::vector<Opening> windows;
    int windowFinish = -1;
    std::vector<Solid> solids;
    std::vector<Light> lights;
    Rgb skyAmbient, groundAmbient;
    float occlusion = 0.5f;
    double wallBand = kWallSection;
    uint32_t seed = 1;

    int addFinish (const Finish& f);
    void add (Solid s) { solids.push_back (s); }
    /** Builds the search tree; call once the solids are in. */
    void finalise();

    /** Nearest surface along the ray. `pixelAngle` is metres of footprint per metre of distance
        (perspective) and `pixelSize` a fixed footprint (orthographic). `plan` leaves out solids
        hung above the plan's cut and reports the wall section outside the room; `mirrored` (a ray
        off a mirroring floor) leaves out the solids marked `unmirrored`. */
    RayHit trace (const Ray& ray, double pixelAngle, double pixelSize, bool plan, bool mirrored = false) const;
    /** Radiance leaving the surface towards the ray's origin. With `mirrorImage`, a glossy
        surface shows that image instead of tracing its own (`mirrorImage (s, ray)` of a point
        close by, where the caller traces the image at fewer points than it shades). */
    Rgb shade (const RayHit& s, const Ray& ray, bool reflections = true, const Rgb* mirrorImage = nullptr) const;
    /** True when the surface shows a mirror image of the room. */
    bool mirrors (const RayHit& s) const;
    /** What a mirroring surface shows along the ray's mirror direction, spread by its roughness,
        before the surface's own strength and Fresnel term weigh it. With `blur`, also how far
        (metres) the roughness spreads the nearest thing its rays met: the image changes little
        between surface points much closer together than that. */
    Rgb mirrorImage (const RayHit& s, const Ray& ray, double* blur = nullptr, const RayPattern* pattern = nullptr) const;

private:
    double outsideDistance (Vec3 p) const;
    void describe (RayHit& s, const Ray& ray, double pixelAngle, double pixelSize) const;
    int windowAt (int wall, double u, double z) const;
    double wallU (int wall, Vec3 p) const;
    bool sunThroughWindow (Vec3 p, Vec3 toSun) const;
    float ambientOcclusion (const RayHit& s) const;
    /** What a glossy surface mirrors in `mirror`'s direction, spread by its roughness. */
    Rgb glossyImage (const RayHit& s, Vec3 mirror, float roughness, double* nearest, const RayPattern* pattern) const;
    Rgb lightAt (const RayHit& s, const Ray& ray, const Finish& f, bool withShadows, Rgb& highlight) const;

    Bvh tree;
    std::vector<Aabb> bounds;
};
} // namespace lumerand::stagegen
