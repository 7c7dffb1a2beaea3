#include "tools/stagegen/RoomLooks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace lumerand::stagegen
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
using dsp::rooms::Model;

/** The light-style numbers the stage window falls back to; each room scales them. */
constexpr StyleNumbers kStageStyle { 0.718, 2.528, 1.0, 0.458, 0.08, 1.2 };
constexpr StyleNumbers kPlanStyle { 1.088, 2.952, 1.0, 0.603, 0.02, 0.3 };
enum StyleIndex { pool, emit, beam, reflectGain, whiteFrom, whiteFull };

/** Helpers that place things against the room model's walls, floor and ceiling. */
struct Builder
{
    RoomLook& look;
    Scene& scene;
    const Model& m;

    explicit Builder (RoomLook& l) : look (l), scene (l.scene), m (l.scene.model) {}

    int finish (Pattern p, Rgb base, Rgb alt, Rgb line, double size, float variation, float gloss = 0.0f,
                float mirror = 0.0f)
    {
        Finish f;
        f.pattern = p;
        f.base = base;
        f.alt = alt;
        f.line = line;
        f.size = size;
        f.variation = variation;
        f.gloss = gloss;
        f.mirror = mirror;
        return scene.addFinish (f);
    }

    int glow (Rgb light)
    {
        Finish f;
        f.base = srgb (20, 20, 20);
        f.emission = light;
        return scene.addFinish (f);
    }

    Vec3 corner (int wall) const { return { m.vertices[wall].x, m.vertices[wall].y, 0.0 }; }
    Vec3 along (int wall) const { return unit (corner ((wall + 1) % m.vertexCount) - corner (wall)); }
    Vec3 inward (int wall) const { return { m.planes[wall].normal.x, m.planes[wall].normal.y, 0.0 }; }
    double wallLength (int wall) const { return length (corner ((wall + 1) % m.vertexCount) - corner (wall)); }
    double yaw (int wall) const { return std::atan2 (along (wall).y, along (wall).x); }

    /** A slab standing against a wall, `depth` thick. */
    void panel (int wall, double u0, double u1, double z0, double z1, double depth, int f, double off = 0.0)
    {
        const Vec3 c = corner (wall) + along (wall) * (0.5 * (u0 + u1)) + inward (wall) * (off + 0.5 * depth);
        scene.add (turnedBox ({ c.x, c.y, 0.5 * (z0 + z1) }, { 0.5 * (u1 - u0), 0.5 * depth, 0.5 * (z1 - z0) }, yaw (wall), f));
    }

    /** A skyline diffuser: a field of wooden blocks of random depth. */
    void diffuser (int wall, double u0, double z0, int cells, int rows, double cell, int f, int back)
    {
        panel (wall, u0, u0 + cells * cell, z0, z0 + rows * cell, 0.03, back);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cells; ++c)
            {
                const double depth = 0.02 + 0.16 * hash01 (c + wall * 97, r, scene.seed + 41);
                panel (wall, u0 + c * cell + 0.004, u0 + (c + 1) * cell - 0.004, z0 + r * cell + 0.004,
                       z0 + (r + 1) * cell - 0.004, depth, f, 0.03);
            }
    }

    /** A lamp hanging from the ceiling on a cable, lighting the room. */
    void pendant (Vec3 bulb, Rgb power, bool shadows, int bulbFinish, int shadeFinish, double shadeRadius, int cable)
    {
        Light l;
        l.position = bulb;
        l.power = power;
        l.radius = 0.25;
        l.shadows = shadows;
        scene.lights.push_back (l);
        Solid b = ball (bulb, 0.06, bulbFinish);
        b.noShadow = true;
        b.overhead = true;
        scene.add (b);
        Solid wire = rod ({ bulb.x, bulb.y, bulb.z + 0.05 }, { bulb.x, bulb.y, m.height }, 0.008, cable);
        wire.noShadow = true;
        wire.overhead = true;
        scene.add (wire);
        if (shadeRadius > 0.0)
        {
            // A shallow shade above the bulb: light goes down, the ceiling stays dim.
            Solid shade = rod ({ bulb.x, bulb.y, bulb.z + 0.07 }, { bulb.x, bulb.y, bulb.z + 0.1 }, shadeRadius, shadeFinish);
            shade.overhead = true;
            shade.noShadow = true;
            scene.add (shade);
        }
    }

    /** A spot light can aimed at a point, on a yoke up to the bar it hangs from at `hangZ`. */
    void spot (Vec3 at, Vec3 target, Rgb power, double coneDegrees, bool shadows, int can, int lens, double hangZ)
    {
        Light l;
        l.position = at;
        l.power = power;
        l.radius = 0.3;
        l.aim = unit (target - at);
        l.cosFull = std::cos (coneDegrees * 0.6 * kPi / 180.0);
        l.cosCut = std::cos (coneDegrees * kPi / 180.0);
        l.shadows = shadows;
        scene.lights.push_back (l);
        const Vec3 back = at - l.aim * 0.17;
        for (Solid part : { rod (at - l.aim * 0.32, at - l.aim * 0.02, 0.11, can), rod (at - l.aim * 0.02, at, 0.09, lens),
                            rod (back, { back.x, back.y, hangZ }, 0.018, can) })
        {
            part.overhead = true;
            part.noShadow = true;
            scene.add (part);
        }
    }

    /** A light on the floor against a wall, washing it upwards. */
    void uplight (int wall, double u, Rgb power, int can, int lens)
    {
        const Vec3 foot = corner (wall) + along (wall) * u + inward (wall) * 0.14;
        scene.add (turnedBox ({ foot.x, foot.y, 0.07 }, { 0.1, 0.09, 0.07 }, yaw (wall), can));
        Solid face = rod ({ foot.x, foot.y, 0.14 }, { foot.x, foot.y, 0.15 }, 0.07, lens);
        face.noShadow = true;
        scene.add (face);
        const Vec3 top = corner (wall) + along (wall) * u + inward (wall) * 0.05;
        Light l;
        l.position = { foot.x, foot.y, 0.2 };
        l.power = power;
        l.radius = 0.15;
        l.aim = unit (Vec3 { top.x, top.y, m.height } - l.position);
        l.cosFull = std::cos (12.0 * kPi / 180.0);
        l.cosCut = std::cos (24.0 * kPi / 180.0);
        l.shadows = false;
        scene.lights.push_back (l);
    }

    /** A thin rod from `at` straight up to the ceiling: what clouds, bars and bridges hang by. */
    void hanger (Vec3 at, int f)
    {
        Solid wire = rod (at, { at.x, at.y, m.height }, 0.012, f);
        wire.overhead = true;
        wire.noShadow = true;
        scene.add (wire);
    }

    /** Where the side walls cross the line across the room at `y`: the room's breadth there. */
    std::pair<double, double> breadthAt (double y) const
    {
        double lo = 0.0, hi = 0.0;
        for (int i = 0; i < m.vertexCount; ++i)
        {
            const auto& a = m.vertices[i];
            const auto& c = m.vertices[(i + 1) % m.vertexCount];
            if ((y - a.y) * (y - c.y) > 0.0 || a.y == c.y)
                continue;
            const double x = a.x + (c.x - a.x) * (y - a.y) / (c.y - a.y);
            (x < m.stageCentreX ? lo : hi) = x;
        }
        return { lo, hi };
    }

    /** A light without a fitting: daylight and the bounce off a wall. */
    void fill (Vec3 at, Rgb power, double radius)
    {
        Light l;
        l.position = at;
        l.power = power;
        l.radius = radius;
        l.shadows = false;
        l.fixture = false;
        scene.lights.push_back (l);
    }

    /** A standing figure of a crowd: legs, a torso with rounded shoulders, arms, and a head on
        its neck. `turn` is the line of the shoulders. */
    void figure (double x, double y, double height, double turn, int clothes, int legsFinish, int skin)
    {
        const double hips = height * 0.47, shoulders = height * 0.8;
        const Vec3 side { std::cos (turn), std::sin (turn), 0.0 };
        const auto at = [&] (double across, double z) { return Vec3 { x + side.x * across, y + side.y * across, z }; };
        for (double s : { -1.0, 1.0 })
        {
            scene.add (rod (at (0.1 * s, 0.0), at (0.1 * s, hips + 0.04), 0.068, legsFinish));
            scene.add (rod (at (0.235 * s, shoulders - 0.05), at (0.26 * s, hips + 0.02), 0.046, clothes));
            scene.add (ball (at (0.26 * s, hips + 0.0), 0.05, skin));
        }
        scene.add (turnedBox ({ x, y, 0.5 * (hips + shoulders) }, { 0.18, 0.11, 0.5 * (shoulders - hips) }, turn, clothes));
        scene.add (rod (at (-0.19, shoulders - 0.03), at (0.19, shoulders - 0.03), 0.065, clothes));
        scene.add (rod ({ x, y, shoulders - 0.02 }, { x, y, shoulders + 0.08 }, 0.048, skin));
        scene.add (ball ({ x, y, shoulders + 0.16 }, 0.1, skin));
    }

    /** A wall lamp at `u` along the wall, its glowing globe at `z` on an arm from a plate, with
        a light in the globe that washes the wall round it. */
    void sconce (int wall, double u, double z, Rgb power, int metal, int globeFinish)
    {
        constexpr double kOut = 0.2, kGlobe = 0.085;
        panel (wall, u - 0.06, u + 0.06, z - 0.2, z + 0.16, 0.025, metal);
        const Vec3 foot = corner (wall) + along (wall) * u;
        const auto out = [&] (double d, double height) {
            const Vec3 p = foot + inward (wall) * d;
            return Vec3 { p.x, p.y, height };
        };
        scene.add (rod (out (0.0, z - 0.05), out (kOut, z - 0.05), 0.012, metal));
        scene.add (rod (out (kOut, z - 0.06), out (kOut, z - kGlobe + 0.01), 0.03, metal));
        Solid globe = ball (out (kOut, z), kGlobe, globeFinish);
        globe.noShadow = true;
        scene.add (globe);
        Light l;
        l.position = out (kOut, z);
        l.power = power;
        l.radius = 0.12;
        l.shadows = false;
        scene.lights.push_back (l);
    }

    /** Where the stage's edge tape runs, and the floor zone of the stage itself. */
    void markStage (int stageFinish)
    {
        StageMark mark;
        mark.x0 = m.stageCentreX - m.stageHalfWidth;
        mark.x1 = m.stageCentreX + m.stageHalfWidth;
        mark.y0 = m.stageNearY;
        mark.y1 = m.stageFarY;
        mark.width = 0.07;
        mark.light = stageMarkLight();
        scene.mark = mark;
        if (stageFinish >= 0)
            scene.zones.push_back ({ mark.x0, mark.y0, mark.x1, mark.y1, stageFinish });
    }

    /** A rug laid `inset` inside the stage's edges. */
    void stageRug (double inset, int f)
    {
        scene.zones.push_back ({ m.stageCentreX - m.stageHalfWidth + inset, m.stageNearY + inset,
                                 m.stageCentreX + m.stageHalfWidth - inset, m.stageFarY - inset, f });
    }

    /** A runner along the listener's path through the seats. */
    void seatRunner (double halfWidth, int f)
    {
        scene.zones.push_back ({ m.stageCentreX - halfWidth, m.seatFarY - 0.6, m.stageCentreX + halfWidth, m.seatNearY + 0.5, f });
    }

    void bodies()
    {
        look.bodyFinish = finish (Pattern::plain, srgb (46, 44, 48), srgb (46, 44, 48), {}, 1.0, 0.05f, 0.35f);
        look.metalFinish = finish (Pattern::plain, srgb (150, 150, 155), srgb (150, 150, 155), {}, 1.0, 0.05f, 0.8f);
        look.lensFinish = finish (Pattern::plain, srgb (60, 58, 56), srgb (60, 58, 56), {}, 1.0, 0.0f, 0.25f);
        look.grilleFinish = finish (Pattern::grille, srgb (70, 70, 74), {}, srgb (20, 20, 22), 1.0, 0.0f, 0.1f);
        look.capsuleFinish = finish (Pattern::plain, srgb (185, 185, 190), srgb (185, 185, 190), {}, 1.0, 0.0f, 1.0f);
    }

    void styles (double poolScale, double reflectScale)
    {
        look.stageStyle = kStageStyle;
        look.planStyle = kPlanStyle;
        for (auto* s : { &look.stageStyle, &look.planStyle })
        {
            (*s)[pool] *= poolScale;
            (*s)[reflectGain] *= reflectScale;
        }
    }
};

Rgb warm (float k) { return Rgb { 1.0f, 0.72f, 0.45f } * k; }
Rgb neutral (float k) { return Rgb { 1.0f, 0.9f, 0.78f } * k; }

void trackingRoom (Builder& b)
{
    auto& s = b.scene;
    const Model& m = b.m;
    const int oak = b.finish (Pattern::planks, srgb (156, 104, 62), srgb (118, 76, 44), srgb (46, 30, 20), 0.14, 0.35f, 0.35f, 0.1f);
    const int slats = b.finish (Pattern::slats, srgb (150, 100, 62), srgb (128, 84, 52), srgb (34, 26, 22), 0.1, 0.3f, 0.15f);
    const int ceiling = b.finish (Pattern::plain, srgb (52, 48, 46), srgb (52, 48, 46), {}, 1.0, 0.2f);
    const int cloud = b.finish (Pattern::fabric, srgb (170, 165, 155), srgb (150, 146, 138), {}, 1.0, 0.05f);
    const int fabric = b.finish (Pattern::fabric, srgb (96, 104, 128), srgb (84, 92, 116), {}, 1.0, 0.05f);
    const int block = b.finish (Pattern::plain, srgb (176, 128, 84), srgb (150, 104, 66), {}, 1.0, 0.25f, 0.1f);
    const int rug = b.finish (Pattern::rug, srgb (128, 30, 30), srgb (196, 140, 72), srgb (34, 34, 66), 1.0, 0.2f);
    const int runner = b.finish (Pattern::rug, srgb (40, 44, 76), srgb (170, 128, 70), srgb (110, 32, 30), 1.0, 0.2f);
    const int bulb = b.glow (warm (30.0f));
    const int shade = b.finish (Pattern::plain, srgb (30, 30, 30), srgb (30, 30, 30), {}, 1.0, 0.0f, 0.4f);
    const int cable = shade;

    s.floorFinish = oak;
    s.ceilingFinish = ceiling;
    s.wallFinish.assign ((size_t) m.vertexCount, slats);
    b.markStage (-1);
    b.stageRug (0.3, rug);
    b.seatRunner (0.55, runner);

    // Skyline diffusers on the far wall, fabric absorbers on the side walls.
    for (int k = 0; k < 3; ++k)
        b.diffuser (2, 1.0 + k * 2.6, 1.0, 12, 12, 0.1, block, shade);
    for (int wall : { 1, 3 })
        for (int k = 0; k < 3; ++k)
            b.panel (wall, 1.5 + k * 3.2, 3.1 + k * 3.2, 0.9, 2.5, 0.1, fabric);
    for (int k = 0; k < 2; ++k)
    {
        Solid c = box ({ 1.5 + k * 3.3, 5.5, 3.05 }, { 4.2 + k * 3.3, 9.5, 3.15 }, cloud);
        c.overhead = true;
        s.add (c);
        for (double x : { 1.7 + k * 3.3, 4.0 + k * 3.3 })
            for (double y : { 5.7, 9.3 })
                b.hanger ({ x, y, 3.15 }, shade);
    }
    // Two rolling baffles at the stage's sides.
    for (double side : { -1.0, 1.0 })
    {
        const double x = m.stageCentreX + side * (m.stageHalfWidth + 0.45);
        s.add (turnedBox ({ x, m.stageNearY + 2.6, 0.95 }, { 0.05, 0.6, 0.75 }, side * 0.25, fabric));
        s.add (turnedBox ({ x, m.stageNearY + 2.6, 0.1 }, { 0.08, 0.62, 0.1 }, side * 0.25, block));
    }
    for (int k = 0; k < 3; ++k)
        b.pendant ({ m.stageCentreX + (k - 1) * 2.2, 0.5 * (m.stageNearY + m.stageFarY), 2.55 }, warm (2.2f), k == 1,
                   bulb, shade, 0.22, cable);
    b.pendant ({ m.stageCentreX, 2.6, 2.55 }, warm (1.0f), false, bulb, shade, 0.22, cable);
    b.fill ({ 4.5, 5.0, 3.3 }, warm (4.0f), 3.0);
    s.skyAmbient = warm (0.05f);
    s.groundAmbient = warm (0.03f);
    b.look.exposure = 1.4f;
    b.look.eye = { m.stageCentreX + 2.4, -5.0, 2.6 };
    b.look.floorGloss = 0.45f;
    b.styles (1.0, 1.0);
}

void drumRoom (Builder& b)
{
    auto& s = b.scene;
    const Model& m = b.m;
    const int floor = b.finish (Pattern::planks, srgb (176, 124, 74), srgb (146, 98, 56), srgb (60, 40, 24), 0.12, 0.35f, 0.3f, 0.08f);
    const int brick = b.finish (Pattern::bricks, srgb (150, 72, 50), srgb (112, 50, 36), srgb (170, 160, 146), 0.23, 0.4f);
    const int timber = b.finish (Pattern::planks, srgb (126, 84, 52), srgb (100, 66, 40), srgb (40, 28, 18), 0.16, 0.3f);
    const int beam = b.finish (Pattern::plain, srgb (92, 60, 38), srgb (92, 60, 38), {}, 1.0, 0.2f);
    const int slats = b.finish (Pattern::slats, srgb (164, 116, 70), srgb (140, 96, 58), srgb (30, 22, 18), 0.08, 0.3f, 0.15f);
    const int rug = b.finish (Pattern::rug, srgb (44, 40, 60), srgb (168, 120, 60), srgb (120, 34, 28), 1.0, 0.2f);
    const int bulb = b.glow (warm (30.0f));
    const int cage = b.finish (Pattern::plain, srgb (24, 24, 24), srgb (24, 24, 24), {}, 1.0, 0.0f, 0.5f);
    const int wallLamp = b.glow (warm (1.6f));

    s.floorFinish = floor;
    s.ceilingFinish = timber;
    s.wallFinish.assign ((size_t) m.vertexCount, brick);
    b.markStage (-1);
    b.stageRug (0.35, rug);
    for (double x = 0.8; x < m.vertices[1].x; x += 1.3)
    {
        Solid beamSolid = box ({ x - 0.09, 0.0, m.height - 0.28 }, { x + 0.09, m.vertices[2].y, m.height }, beam);
        beamSolid.overhead = true;
        s.add (beamSolid);
    }
    // The side panels run on to the front wall, so no end of one faces the camera unlit.
    b.panel (1, 0.0, 7.5, 1.2, 3.4, 0.06, slats);
    b.panel (3, b.wallLength (3) - 7.5, b.wallLength (3), 1.2, 3.4, 0.06, slats);
    b.panel (2, 2.2, 5.8, 1.0, 3.2, 0.06, slats);
    // Wall lamps in view on both side walls: the light on the brick has lamps to come from.
    for (int wall : { 1, 3 })
        for (double u : { 0.3, 0.62 })
            b.sconce (wall, u * b.wallLength (wall), 2.4, warm (0.45f), cage, wallLamp);
    for (int k = 0; k < 2; ++k)
        b.pendant ({ m.stageCentreX + (k == 0 ? -1.3 : 1.3), 0.5 * (m.stageNearY + m.stageFarY), 3.3 }, warm (3.2f), k == 0,
                   bulb, cage, 0.18, cage);
    b.pendant ({ m.stageCentreX, 2.4, 3.3 }, warm (1.2f), false, bulb, cage, 0.18, cage);
    b.fill ({ 4.0, 5.0, 4.3 }, warm (5.0f), 3.0);
    s.skyAmbient = warm (0.06f);
    s.groundAmbient = warm (0.035f);
    b.look.exposure = 1.3f;
    b.look.eye = { m.stageCentreX + 2.2, -4.5, 3.0 };
    b.look.floorGloss = 0.4f;
    b.styles (1.0, 0.95);
}

void club (Builder& b)
{
    auto& s = b.scene;
    const Model& m = b.m;
    const int concrete = b.finish (Pattern::concrete, srgb (74, 72, 74), srgb (56, 54, 58), {}, 1.0, 0.12f, 0.5f, 0.22f);
    const int brick = b.finish (Pattern::bricks, srgb (70, 50, 46), srgb (50, 36, 34), srgb (38, 36, 36), 0.23, 0.4f);
    const int ceiling = b.finish (Pattern::plain, srgb (22, 22, 24), srgb (22, 22, 24), {}, 1.0, 0.1f);
    const int stage = b.finish (Pattern::planks, srgb (50, 47, 50), srgb (42, 40, 43), srgb (16, 16, 16), 0.2, 0.2f, 0.3f, 0.1f);
    const int duct = b.finish (Pattern::plain, srgb (120, 122, 128), srgb (120, 122, 128), {}, 1.0, 0.05f, 0.6f);
    const int truss = b.finish (Pattern::plain, srgb (60, 60, 64), srgb (60, 60, 64), {}, 1.0, 0.0f, 0.6f);
    const int can = b.finish (Pattern::plain, srgb (18, 18, 20), srgb (18, 18, 20), {}, 1.0, 0.0f, 0.3f);
    const int wood = b.finish (Pattern::planks, srgb (96, 58, 36), srgb (80, 46, 28), srgb (30, 20, 14), 0.12, 0.3f, 0.4f);
    const int shelf = b.glow (Rgb { 1.0f, 0.55f, 0.2f } * 1.4f);
    const int shirts[] = { b.finish (Pattern::fabric, srgb (92, 84, 104), srgb (80, 74, 92), {}, 1.0, 0.05f, 0.1f),
                           b.finish (Pattern::fabric, srgb (120, 60, 58), srgb (104, 52, 50), {}, 1.0, 0.05f, 0.1f),
                           b.finish (Pattern::fabric, srgb (150, 146, 140), srgb (132, 128, 122), {}, 1.0, 0.05f, 0.1f),
                           b.finish (Pattern::fabric, srgb (52, 70, 96), srgb (46, 62, 86), {}, 1.0, 0.05f, 0.1f) };
    const int denim = b.finish (Pattern::fabric, srgb (40, 46, 62), srgb (34, 40, 54), {}, 1.0, 0.05f, 0.1f);
    const int skin = b.finish (Pattern::plain, srgb (140, 100, 84), srgb (140, 100, 84), {}, 1.0, 0.08f, 0.15f);
    const int fabric = b.finish (Pattern::fabric, srgb (48, 24, 40), srgb (40, 20, 34), {}, 1.0, 0.05f);

    s.floorFinish = concrete;
    s.ceilingFinish = ceiling;
    s.wallFinish.assign ((size_t) m.vertexCount, brick);
    b.markStage (stage);
    // A duct runs along the far wall, low enough to be seen whole over the stage, from side wall
    // to side wall through collars and hung from the ceiling: run towards the camera, ducts
    // passed the lens cut off by the picture's top, as if ending in mid-air.
    {
        const double y = m.vertices[2].y - 0.45, z = m.height - 0.75;
        const auto [from, to] = b.breadthAt (y);
        for (Solid d : { rod ({ from, y, z }, { to, y, z }, 0.22, duct), rod ({ from, y, z }, { from + 0.1, y, z }, 0.28, duct),
                         rod ({ to - 0.1, y, z }, { to, y, z }, 0.28, duct) })
        {
            d.overhead = true;
            s.add (d);
        }
        for (double x : { 0.25, 0.5, 0.75 })
            b.hanger ({ from + (to - from) * x, y, z + 0.22 }, truss);
    }
    // Truss over the stage front with coloured cans aimed at the stage.
    const double trussY = m.stageNearY + 0.6, trussZ = m.height - 0.55;
    for (double dy : { -0.15, 0.15 })
    {
        Solid t = rod ({ 1.0, trussY + dy, trussZ }, { m.vertices[1].x - 1.0, trussY + dy, trussZ }, 0.03, truss);
        t.overhead = true;
        s.add (t);
        for (double x : { 1.3, 0.5 * m.vertices[1].x, m.vertices[1].x - 1.3 })
            b.hanger ({ x, trussY + dy, trussZ }, truss);
    }
    const Rgb colours[] = { { 1.0f, 0.15f, 0.55f }, { 0.25f, 0.35f, 1.0f }, { 1.0f, 0.55f, 0.15f }, { 0.25f, 0.35f, 1.0f },
                            { 1.0f, 0.15f, 0.55f } };
    for (int k = 0; k < 5; ++k)
    {
        const double x = m.stageCentreX + (k - 2) * 2.1;
        b.spot ({ x, trussY, trussZ - 0.15 }, { x * 0.8 + m.stageCentreX * 0.2, m.stageNearY + 2.0, 0.0 }, colours[k] * 34.0f, 34.0,
                k == 1 || k == 3, can, b.glow (colours[k] * 8.0f), trussZ);
    }
    for (int wall : { 1, 3 })
    {
        for (int k = 0; k < 3; ++k)
            b.panel (wall, 2.0 + k * 5.5, 4.5 + k * 5.5, 1.0, 3.2, 0.08, fabric);
        // Coloured uplights on the floor between the panels wash the brick (not behind the bar).
        for (int k = 0; k < 3; ++k)
            if (wall == 1 || k != 1)
                b.uplight (wall, 5.75 + k * 5.5, colours[(k + wall) % 5] * 10.0f, can, b.glow (colours[(k + wall) % 5] * 6.0f));
    }
    // A bar along the left wall, its back shelf lit.
    s.add (box ({ 0.45, 4.0, 0.0 }, { 1.15, 10.5, 1.05 }, wood));
    s.add (box ({ 0.4, 3.95, 1.05 }, { 1.25, 10.55, 1.1 }, wood));
    Solid back = box ({ 0.0, 4.2, 1.4 }, { 0.12, 10.3, 1.48 }, shelf);
    back.noShadow = true;
    s.add (back);
    b.fill ({ 0.6, 7.2, 1.6 }, Rgb { 1.0f, 0.55f, 0.2f } * 1.6f, 1.5);
    // The crowd stands at the bar, along the right wall and against the left wall beside the
    // stage, clear of every line from the camera to the stage, its light pools and the
    // listener's path: the view paints the sources' light over the plate, so a figure in front
    // of the stage would have pools and glows drawn across it.
    for (int k = 0; k < 18; ++k)
    {
        const int group = k < 7 ? 0 : k < 13 ? 1 : 2;
        const double jx = hash01 (k, 1, 99), jy = hash01 (k, 2, 99);
        const double x = group == 0 ? 1.6 + 1.2 * jx : group == 1 ? m.vertices[1].x - 0.5 - 0.6 * jx : 0.35 + 0.25 * jx;
        const double y = group == 0 ? 4.5 + (k + jy) * 5.5 / 7.0
                       : group == 1 ? 2.0 + (k - 7 + jy) * 9.0 / 6.0
                                    : m.stageNearY - 1.0 + (k - 13 + jy) * (m.stageFarY - m.stageNearY + 0.6) / 5.0;
        // `turn` is the line of the shoulders: along the bar for its drinkers, across the room
        // for those watching the stage, along the wall for those beside it.
        const double shoulders = group == 1 ? 0.0 : kPi * 0.5;
        b.figure (x, y, 1.7 + 0.2 * hash01 (k, 3, 99), shoulders + hash01 (k, 4, 99) * 0.6 - 0.3, shirts[k % std::size (shirts)], denim, skin);
    }
    b.fill ({ m.stageCentreX, 6.0, 3.9 }, Rgb { 0.5f, 0.45f, 0.8f } * 8.0f, 4.0);
    b.fill ({ m.stageCentreX, m.stageNearY + 1.5, 3.0 }, Rgb { 0.8f, 0.4f, 0.7f } * 6.0f, 2.5);
    s.skyAmbient = Rgb { 0.3f, 0.28f, 0.5f } * 0.2f;
    s.groundAmbient = Rgb { 0.3f, 0.2f, 0.3f } * 0.12f;
    b.look.exposure = 2.6f;
    b.look.eye = { m.stageCentreX + 3.0, -3.0, 3.9 };
    b.look.framedSeats = 0.7;
    b.look.floorGloss = 0.35f;
    b.styles (1.05, 0.8);
}

void echoChamber (Builder& b)
{
    auto& s = b.scene;
    const Model& m = b.m;
    // Plaster in a warm grey and a dark polished concrete: near-white walls and floor left the
    // view's pale captions and reflection links with nothing to stand on.
    const int floor = b.finish (Pattern::concrete, srgb (108, 106, 100), srgb (90, 88, 84), {}, 1.0, 0.12f, 0.7f, 0.14f);
    s.finishes[(size_t) floor].roughness = 0.03f;
    const int plaster = b.finish (Pattern::plaster, srgb (142, 136, 124), srgb (122, 116, 102), {}, 1.0, 0.12f, 0.2f);
    const int ceiling = b.finish (Pattern::plaster, srgb (138, 134, 126), srgb (118, 114, 104), {}, 1.0, 0.1f);
    const int pipe = b.finish (Pattern::plain, srgb (110, 96, 84), srgb (110, 96, 84), {}, 1.0, 0.1f, 0.5f);
    const int bulb = b.glow (neutral (40.0f));
    const int fitting = b.finish (Pattern::plain, srgb (30, 30, 30), srgb (30, 30, 30), {}, 1.0, 0.0f, 0.4f);
    const int drain = b.finish (Pattern::grille, srgb (60, 60, 60), {}, srgb (10, 10, 10), 1.0, 0.0f, 0.3f);

    s.floorFinish = floor;
    s.ceilingFinish = ceiling;
    s.wallFinish.assign ((size_t) m.vertexCount, plaster);
    b.markStage (-1);
    // A pipe along the far wall, from side wall to side wall, held off it by brackets.
    const double pipeY = m.vertices[2].y - 0.1, pipeZ = m.height - 0.3;
    const auto [pipeFrom, pipeTo] = b.breadthAt (pipeY);
    for (Solid part : { rod ({ pipeFrom, pipeY, pipeZ }, { pipeTo, pipeY, pipeZ }, 0.05, pipe),
                        box ({ pipeFrom + 0.6, pipeY, pipeZ - 0.02 }, { pipeFrom + 0.64, m.vertices[2].y, pipeZ + 0.02 }, pipe),
                        box ({ pipeTo - 0.64, pipeY, pipeZ - 0.02 }, { pipeTo - 0.6, m.vertices[2].y, pipeZ + 0.02 }, pipe) })
    {
        part.overhead = true;
        s.add (part);
    }
    s.add (box ({ 2.35, 3.7, 0.0 }, { 2.65, 4.0, 0.004 }, drain));
    b.pendant ({ m.stageCentreX, 3.6, 2.45 }, neutral (4.5f), true, bulb, fitting, 0.0, fitting);
    b.fill ({ m.stageCentreX, 3.6, 2.6 }, neutral (2.2f), 2.0);
    s.skyAmbient = Rgb { 0.85f, 0.9f, 0.95f } * 0.05f;
    s.groundAmbient = Rgb { 0.9f, 0.88f, 0.82f } * 0.04f;
    b.look.exposure = 1.05f;
    b.look.eye = { m.stageCentreX + 0.6, -2.0, 2.9 };
    b.look.framedSeats = 0.7;
    b.look.floorGloss = 0.85f;
    b.styles (0.95, 1.35);
}

void loft (Builder& b)
{
    auto& s = b.scene;
    const Model& m = b.m;
    const int floor = b.finish (Pattern::planks, srgb (146, 108, 76), srgb (112, 82, 58), srgb (50, 36, 26), 0.2, 0.4f, 0.25f, 0.16f);
    const int brick = b.finish (Pattern::bricks, srgb (168, 86, 58), srgb (130, 62, 44), srgb (186, 176, 160), 0.23, 0.4f);
    const int ceiling = b.finish (Pattern::planks, srgb (150, 122, 92), srgb (126, 100, 74), srgb (70, 54, 40), 0.12, 0.3f);
    const int beam = b.finish (Pattern::plain, srgb (96, 68, 46), srgb (96, 68, 46), {}, 1.0, 0.2f);
    const int iron = b.finish (Pattern::plain, srgb (36, 38, 42), srgb (36, 38, 42), {}, 1.0, 0.0f, 0.5f);
    const int rug = b.finish (Pattern::rug, srgb (150, 64, 40), srgb (210, 180, 130), srgb (44, 52, 80), 1.0, 0.2f);
    const int bulb = b.glow (warm (30.0f));
    const int shade = b.finish (Pattern::plain, srgb (40, 44, 48), srgb (40, 44, 48), {}, 1.0, 0.0f, 0.6f);
    Finish sky;
    sky.base = srgb (10, 10, 10);
    sky.emission = Rgb { 0.75f, 0.85f, 1.0f } * 2.4f;
    s.windowFinish = s.addFinish (sky);

    s.floorFinish = floor;
    s.ceilingFinish = ceiling;
    s.wallFinish.assign ((size_t) m.vertexCount, brick);
    b.markStage (-1);
    b.stageRug (0.4, rug);
    // Tall windows down the left wall (wall 3 runs from the back corner to the front one).
    const double wallLen = b.wallLength (3);
    for (int k = 0; k < 4; ++k)
    {
        const double u = 1.6 + k * (wallLen - 3.2) / 3.0;
        s.windows.push_back ({ 3, u - 0.7, u + 0.7, 0.9, 3.9 });
    }
    for (double y = 1.0; y < m.vertices[2].y; y += 2.0)
    {
        Solid beamSolid = box ({ 0.0, y - 0.11, m.height - 0.32 }, { m.vertices[1].x, y + 0.11, m.height }, beam);
        beamSolid.overhead = true;
        s.add (beamSolid);
    }
    // Columns stand under beams (every other one), which they carry.
    for (double y : { 5.0, 9.0, 13.0 })
        for (double x : { 1.0, m.vertices[1].x - 1.0 })
            s.add (rod ({ x, y, 0.0 }, { x, y, m.height - 0.32 }, 0.09, iron));
    for (int k = 0; k < 3; ++k)
        b.pendant ({ m.stageCentreX + (k - 1) * 3.0, 0.5 * (m.stageNearY + m.stageFarY), 3.3 }, warm (3.0f), k == 1, bulb,
                   shade, 0.25, shade);
    Light sun;
    sun.sun = true;
    sun.position = unit (Vec3 { -0.75, 0.3, 0.55 });
    sun.power = Rgb { 1.0f, 0.92f, 0.8f } * 1.3f;
    s.lights.push_back (sun);
    b.fill ({ 2.0, 8.0, 2.5 }, Rgb { 0.8f, 0.88f, 1.0f } * 7.0f, 4.0);
    s.skyAmbient = Rgb { 0.8f, 0.85f, 1.0f } * 0.1f;
    s.groundAmbient = warm (0.05f);
    b.look.exposure = 1.1f;
    b.look.eye = { m.stageCentreX + 3.0, -3.5, 3.4 };
    b.look.floorGloss = 0.35f;
    b.styles (0.95, 0.9);
}

void concertHall (Builder& b)
{
    auto& s = b.scene;
    const Model& m = b.m;
    const int carpet = b.finish (Pattern::carpet, srgb (96, 30, 32), srgb (78, 24, 26), {}, 1.0, 0.08f);
    // A dark stained stage: under the stage lights a pale one outshone the view's captions.
    const int stage = b.finish (Pattern::planks, srgb (118, 74, 44), srgb (100, 62, 36), srgb (48, 30, 20), 0.12, 0.3f, 0.45f, 0.15f);
    const int timber = b.finish (Pattern::slats, srgb (160, 104, 62), srgb (136, 86, 50), srgb (50, 32, 22), 0.12, 0.25f, 0.2f);
    const int plaster = b.finish (Pattern::plaster, srgb (214, 198, 170), srgb (190, 172, 146), {}, 1.0, 0.1f);
    const int cloud = b.finish (Pattern::plain, srgb (200, 176, 140), srgb (200, 176, 140), {}, 1.0, 0.1f, 0.1f);
    const int seat = b.finish (Pattern::fabric, srgb (150, 28, 34), srgb (130, 22, 28), {}, 1.0, 0.06f, 0.05f);
    const int arm = b.finish (Pattern::plain, srgb (70, 44, 28), srgb (70, 44, 28), {}, 1.0, 0.1f, 0.3f);
    const int can = b.finish (Pattern::plain, srgb (20, 20, 22), srgb (20, 20, 22), {}, 1.0, 0.0f, 0.3f);
    const int sconce = b.glow (warm (1.8f));
    const int brass = b.finish (Pattern::plain, srgb (150, 116, 60), srgb (150, 116, 60), {}, 1.0, 0.05f, 0.6f);

    s.floorFinish = carpet;
    s.ceilingFinish = plaster;
    s.wallFinish.assign ((size_t) m.vertexCount, timber);
    s.wallSplitZ = 5.5;
    s.upperWallFinish.assign ((size_t) m.vertexCount, plaster);
    b.markStage (stage);
    // The stage reaches the side walls and runs on as an apron in front of the playing area;
    // the orchestra shell stands behind it.
    constexpr double apron = 1.5;
    s.zones.push_back ({ 4.0, m.stageNearY - apron, 24.0, m.vertices[3].y, stage });
    b.look.mirrorBeforeStage = apron;
    for (int k = 0; k < 9; ++k)
    {
        const double x = m.stageCentreX + (k - 4) * 2.0;
        s.add (turnedBox ({ x, m.vertices[3].y - 0.35, 4.0 }, { 0.95, 0.08, 4.0 }, (k - 4) * 0.04, timber));
    }
    for (int k = 0; k < 5; ++k)
    {
        const double y = 20.0 + k * 3.6, z = 12.5 - k * 0.4, half = 6.5 - k * 0.3;
        Solid c = turnedBox ({ m.stageCentreX, y, z }, { half, 1.4, 0.08 }, 0.0, cloud);
        c.overhead = true;
        s.add (c);
        for (double x : { -0.8 * half, 0.8 * half })
            b.hanger ({ m.stageCentreX + x, y, z + 0.08 }, can);
    }
    // Rows of seats either side of the centre aisle, inside the fan of the walls.
    const double aisle = 1.1, pitch = 0.92, width = 0.56;
    for (double y = 3.6; y < m.stageNearY - 4.0; y += pitch)
    {
        const auto [lo, hi] = b.breadthAt (y);
        for (double side : { -1.0, 1.0 })
        {
            const double start = m.stageCentreX + side * aisle, end = (side < 0 ? lo + 1.0 : hi - 1.0);
            const int count = (int) std::floor (std::abs (end - start) / width);
            for (int k = 0; k < count; ++k)
            {
                const double x0 = start + side * k * width, x1 = x0 + side * width;
                const double a = std::min (x0, x1), c = std::max (x0, x1);
                s.add (box ({ a + 0.04, y, 0.38 }, { c - 0.04, y + 0.48, 0.48 }, seat));
                s.add (box ({ a + 0.04, y + 0.48, 0.3 }, { c - 0.04, y + 0.58, 0.98 }, seat));
                s.add (box ({ a - 0.02, y + 0.05, 0.0 }, { a + 0.03, y + 0.55, 0.66 }, arm));
            }
        }
    }
    // Stage lights from a bridge over the front of the stage, house lights low on the walls.
    const double bridgeY = m.stageNearY - 5.0, bridgeZ = 13.45;
    Solid bridge = box ({ m.stageCentreX - 10.0, bridgeY - 0.5, bridgeZ }, { m.stageCentreX + 10.0, bridgeY + 0.5, bridgeZ + 0.2 }, can);
    bridge.overhead = true;
    s.add (bridge);
    for (double x : { -9.5, -3.0, 3.0, 9.5 })
        for (double dy : { -0.45, 0.45 })
            b.hanger ({ m.stageCentreX + x, bridgeY + dy, bridgeZ + 0.2 }, can);
    for (int k = 0; k < 5; ++k)
    {
        const double x = m.stageCentreX + (k - 2) * 4.2;
        b.spot ({ x, bridgeY, 13.0 }, { x * 0.7 + m.stageCentreX * 0.3, m.stageNearY + 3.5, 0.0 }, neutral (120.0f), 30.0,
                k == 1 || k == 3, can, b.glow (neutral (14.0f)), bridgeZ);
    }
    // Sconces down the side walls, each lighting the wall round it.
    for (int wall : { 5, 1, 4, 2 })
        for (int k = 0; k < 4; ++k)
            b.sconce (wall, 2.0 + k * (b.wallLength (wall) - 4.0) / 3.0, 3.2, warm (0.35f), brass, sconce);
    b.fill ({ m.stageCentreX, 16.0, 15.0 }, warm (40.0f), 10.0);
    s.skyAmbient = warm (0.05f);
    s.groundAmbient = warm (0.03f);
    b.look.exposure = 1.2f;
    // From the middle of the seats, framing their front rows: the stage, not the seats, fills
    // the picture.
    b.look.eye = { m.stageCentreX + 4.0, 8.0, 11.0 };
    b.look.framedSeats = 0.25;
    b.look.floorGloss = 0.3f;
    b.styles (1.0, 0.85);
}

/** The looks in dsp::rooms::kNames' order. */
using LookBuilder = void (*) (Builder&);
constexpr std::array<LookBuilder, dsp::rooms::kCount> kLooks { trackingRoom, drumRoom, club, echoChamber, loft, concertHall };
static_assert (std::find (kLooks.begin(), kLooks.end(), nullptr) == kLooks.end(), "every room needs a look");
} // namespace

std::string noSuchRoom (int room)
{
    return "no room " + std::to_string (room) + ": the rooms are 0 (" + dsp::rooms::kNames[0] + ") to "
           + std::to_string (dsp::rooms::kCount - 1) + " (" + dsp::rooms::kNames[dsp::rooms::kCount - 1] + ")";
}

void requireRecord (int room)
{
    if (const char* fault = dsp::rooms::recordFault (dsp::rooms::kSpecs[room]))
        throw std::invalid_argument ("room " + std::to_string (room) + " (" + dsp::rooms::kNames[room]
                                     + ") has no pictures: its record in rooms::kSpecs (dsp/RoomModels.cpp) breaks a rule: "
                                     + fault);
}

Rgb stageMarkLight() { return Rgb { 0.2f, 1.0f, 0.08f } * 0.55f; }

RoomLook lookOf (int room)
{
    if (! isRoom (room))
        throw std::out_of_range (noSuchRoom (room));
    requireRecord (room);
    RoomLook look;
    dsp::rooms::build (look.scene.model, room, 1.0, 0.0);
    look.scene.seed = 1000u + (uint32_t) room * 17u;
    Builder b (look);
    b.bodies();
    kLooks[(size_t) room] (b);
    look.scene.finalise();
    return look;
}
} // namespace lumerand::stagegen
