// The rooms as the generator builds them, before anything is drawn: every object rests on
// something, and every patch of lamp light on a wall has a lamp that explains it.

#include "dsp/RoomModels.h"
#include "tools/stagegen/RoomLooks.h"
#include "tools/stagegen/Sprites.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rooms = lumerand::dsp::rooms;
namespace stagegen = lumerand::stagegen;
using stagegen::Vec3;

namespace
{
/** Closer than this counts as resting on: a cable on a lamp, a duct in the ceiling. */
constexpr double kTouch = 0.02;
/** A light this close to a lamp is that lamp's light. */
constexpr double kFitting = 0.3;
/** A light lights a wall in a visible patch when the patch is narrower than this (metres): its
    middle is then half as bright again as the wall two metres beside it. */
constexpr double kPatch = 3.6;

bool isLamp (const stagegen::Scene& scene, const stagegen::Solid& s)
{
    return stagegen::maxOf (scene.finishes[(size_t) s.finish].emission) > 0.0f;
}

std::string describe (const stagegen::Solid& s)
{
    const auto b = s.bounds();
    return "(" + std::to_string (b.lo.x) + ", " + std::to_string (b.lo.y) + ", " + std::to_string (b.lo.z) + ") to ("
           + std::to_string (b.hi.x) + ", " + std::to_string (b.hi.y) + ", " + std::to_string (b.hi.z) + ")";
}
} // namespace

TEST (RoomScenes, EverySolidAndBodyRestsOnSomething)
{
    for (int room = 0; room < rooms::kCount; ++room)
    {
        SCOPED_TRACE (rooms::kNames[room]);
        const auto look = stagegen::lookOf (room);
        const auto& solids = look.scene.solids;
        for (int i : stagegen::looseSolids (solids, &look.scene.model, kTouch))
            ADD_FAILURE() << "solid " << i << " " << describe (solids[(size_t) i]) << " rests on nothing";

        // The sprites' bodies stand on the floor, every part held by another.
        const auto& m = look.scene.model;
        EXPECT_TRUE (stagegen::looseSolids (stagegen::sourceBody (look, m.sourceHeight), nullptr, kTouch).empty());
        for (bool plan : { false, true })
            for (int array = -1; array < lumerand::dsp::arrays::kCount; ++array)
                EXPECT_TRUE (stagegen::looseSolids (stagegen::listenerBody (look, m.micHeight, array, plan), nullptr, kTouch).empty())
                    << "listener with array " << array << (plan ? " in the plan" : "");
    }
}

TEST (RoomScenes, LooseSolidsAreFoundAndChainsHold)
{
    // A head above its neck with a gap, and a lamp on a cable from the ceiling of a 3 m room.
    rooms::Model m;
    rooms::build (m, 0, 1.0, 0.0);
    const std::vector<stagegen::Solid> solids {
        stagegen::rod ({ 2, 2, 0 }, { 2, 2, 1.5 }, 0.1, 0),       // 0: a body on the floor
        stagegen::ball ({ 2, 2, 1.65 }, 0.1, 0),                  // 1: a head 5 cm above it
        stagegen::rod ({ 4, 4, 2.0 }, { 4, 4, m.height }, 0.01, 0), // 2: a cable from the ceiling
        stagegen::ball ({ 4, 4, 1.95 }, 0.06, 0),                 // 3: its bulb
        stagegen::rod ({ 6, 4, 2.0 }, { 6, 6, 2.0 }, 0.2, 0),     // 4: a duct in mid-air
    };
    EXPECT_EQ (stagegen::looseSolids (solids, &m, kTouch), (std::vector<int> { 1, 4 }));
}

TEST (RoomScenes, EveryWallGlowHasALampAndEveryLampLights)
{
    for (int room = 0; room < rooms::kCount; ++room)
    {
        SCOPED_TRACE (rooms::kNames[room]);
        const auto look = stagegen::lookOf (room);
        const auto& scene = look.scene;
        const auto& m = scene.model;
        const auto nearestLamp = [&] (Vec3 p) {
            double d = 1e300;
            for (const auto& s : scene.solids)
                if (isLamp (scene, s))
                    d = std::min (d, stagegen::distanceTo (s, p));
            return d;
        };
        for (size_t k = 0; k < scene.lights.size(); ++k)
        {
            const auto& light = scene.lights[k];
            if (light.sun)
                continue;
            const bool fitted = nearestLamp (light.position) <= kFitting;
            for (int w = 0; w < m.vertexCount; ++w)
            {
                const auto& pl = m.planes[w];
                const Vec3 n { pl.normal.x, pl.normal.y, 0.0 };
                const double d = stagegen::dot (n, light.position) - pl.offset;
                const double patch = std::sqrt (d * d + light.radius * light.radius);
                const Vec3 centre = light.position - n * d;
                const Vec3 a { m.vertices[w].x, m.vertices[w].y, 0.0 }, b { m.vertices[(w + 1) % m.vertexCount].x,
                                                                            m.vertices[(w + 1) % m.vertexCount].y, 0.0 };
                const double u = stagegen::dot (centre - a, stagegen::unit (b - a));
                const bool onWall = u > 0.0 && u < stagegen::length (b - a) && centre.z > 0.0 && centre.z < m.height;
                const bool aimedAt = light.cosCut < -1.5 || stagegen::dot (stagegen::unit (centre - light.position), light.aim) > light.cosCut;
                if (patch >= kPatch || ! onWall || ! aimedAt || fitted)
                    continue;
                EXPECT_LE (nearestLamp (centre), 0.5 * patch) << "light " << k << " glows on wall " << w << " round (" << centre.x << ", "
                                                             << centre.y << ", " << centre.z << ") with no lamp there";
            }
        }
        for (const auto& s : scene.solids)
            if (isLamp (scene, s))
            {
                double nearest = 1e300;
                for (const auto& light : scene.lights)
                    if (! light.sun)
                        nearest = std::min (nearest, stagegen::distanceTo (s, light.position));
                EXPECT_LE (nearest, 2.0 * kFitting) << "the lamp " << describe (s) << " lights nothing";
            }
    }
}
