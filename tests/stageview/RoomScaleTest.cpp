/*
 * Checks that positions the engine computes for a resized room can be brought back to those of the
 * 100 % room. The first test pins the conversion from percent to a bounded factor. The second runs
 * the engine at several sizes, maps its source and listener through toPicture with that factor and
 * expects the positions of the 100 % run.
 */
#include "dsp/DepthEngine.h"
#include "ui/stage/RoomScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace lumerand;
namespace roomscale = lumerand::ui::roomscale;

namespace
{
TEST (RoomScale, TheFactorIsTheEnginesSize)
{
    // Percent over 100, held within 0.7 and 1.4: 85 gives 0.85, 250 stops at 1.4, and 20, -5 and
    // NaN all give 0.7.
    const std::pair<float, double> cases[] = { { 100.0f, 1.0 }, { 140.0f, 1.4 }, { 85.0f, 0.85 }, { 250.0f, 1.4 },
                                               { 20.0f, 0.7 }, { -5.0f, 0.7 }, { std::nanf (""), 0.7 } };
    for (auto [percent, factor] : cases)
        EXPECT_NEAR (roomscale::factorFor (percent), factor, 1e-6) << percent;
}

/** Where the engine puts a source and the listener, for one room size. */
std::pair<dsp::V3, dsp::V3> probe (dsp::DepthEngine& engine, float sizePercent, float x, float z)
{
    // One engine serves all probes, so each starts from a reset and default parameters to keep the
    // previous size or position out of its cues.
    engine.reset();
    engine.params = {};
    engine.params.x = x;
    engine.params.z = z;
    engine.params.room = 3;
    engine.params.seat = 0.4f;
    engine.params.size = sizePercent * 0.01f;
    std::vector<float> left (64, 0.0f), right (64, 0.0f);
    engine.process (left.data(), nullptr, left.data(), right.data(), 64, 0);
    return { engine.cues.source, engine.cues.listener };
}

TEST (RoomScale, EveryRoomSizeStandsOnThePicturesStage)
{
    dsp::DepthEngine engine;
    engine.prepare (48000.0, 64);
    for (auto [x, z] : { std::pair { 0.0f, 0.5f }, { -0.7f, 0.1f }, { 0.6f, 0.9f } })
    {
        const auto [source1, listener1] = probe (engine, 100.0f, x, z);
        for (float size : { 70.0f, 85.0f, 140.0f })
        {
            const auto [source, listener] = probe (engine, size, x, z);
            const double factor = roomscale::factorFor (size);
            // Guards against an empty pass: if neither the engine nor toPicture scaled anything,
            // the comparisons below would still hold.
            ASSERT_GT (std::abs (source.y - source1.y), 0.1) << "the engine scales the room";
            const auto s = roomscale::toPicture (source, factor), l = roomscale::toPicture (listener, factor);
            EXPECT_NEAR (s.x, source1.x, 1e-6) << size;
            EXPECT_NEAR (s.y, source1.y, 1e-6) << size;
            EXPECT_NEAR (s.z, source1.z, 1e-6) << size;
            EXPECT_NEAR (l.x, listener1.x, 1e-6) << size;
            EXPECT_NEAR (l.y, listener1.y, 1e-6) << size;
            const auto back = roomscale::toRoom (s, factor);
            EXPECT_NEAR (back.y, source.y, 1e-9);
        }
    }
}
} // namespace
