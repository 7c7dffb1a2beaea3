#include "tests/dsp/DepthEngineProbe.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <xmmintrin.h>

using namespace lumerand::dsp;

// Runs first in this binary (its own process): nothing has measured the calibration yet.
TEST (TankCalibration, MeasuredOncePerProcess)
{
    EXPECT_EQ (tanks::calibrationPasses(), 0);

    auto first = std::make_unique<DepthEngineProbe>();
    first->prepare (48000.0, 512);
    EXPECT_EQ (tanks::calibrationPasses(), 1);

    auto second = std::make_unique<DepthEngineProbe>();
    second->prepare (96000.0, 64);
    first->prepare (44100.0, 128);
    EXPECT_EQ (tanks::calibrationPasses(), 1);
    EXPECT_EQ (first->tankCalibration, second->tankCalibration);
    EXPECT_EQ (second->tankCalibration, tanks::sharedCalibration());
}

namespace
{
/** Whether the shared table is, to the bit, what measuring every room on this thread gives. */
bool sameAsOneThread (const tanks::CalibrationTable& shared)
{
    for (int r = 0; r < rooms::kCount; ++r)
        if (shared[(size_t) r] != tanks::measureCalibration (r))
            return false;
    return true;
}
} // namespace

TEST (TankCalibration, TheSharedTableIsTheOneThreadMeasurementToTheBit)
{
    EXPECT_TRUE (sameAsOneThread (tanks::sharedCalibration()));
    // Threads measure with the denormal mode they happen to have; the figures never reach it.
    const unsigned saved = _mm_getcsr();
    _mm_setcsr (saved | 0x8040);
    EXPECT_TRUE (sameAsOneThread (tanks::sharedCalibration()));
    _mm_setcsr (saved);
}

TEST (TankCalibration, AMeasurementStartedBeforeAnyPrepareGivesTheSameTable)
{
    // Each case in a fresh process, where nothing has measured yet: no helper (the first prepare
    // measures alone), and more helpers than jobs.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    for (int helpers : { 0, 3, 40 })
        EXPECT_EXIT (
            {
                tanks::startCalibration (helpers);
                tanks::startCalibration (helpers + 1);
                auto engine = std::make_unique<DepthEngineProbe>();
                engine->prepare (44100.0, 256);
                const bool once = tanks::calibrationPasses() == 1;
                std::_Exit (once && engine->tankCalibration == tanks::sharedCalibration()
                                    && sameAsOneThread (engine->tankCalibration) ? 0 : 1);
            },
            testing::ExitedWithCode (0), "")
            << helpers << " helpers";
}

TEST (TankCalibration, FiguresArePlausibleForEveryRoom)
{
    const auto& cal = tanks::sharedCalibration();
    for (int r = 0; r < rooms::kCount; ++r)
    {
        SCOPED_TRACE (testing::Message() << "room " << r);
        rooms::Model m;
        rooms::build (m, r, 1.0, 0.0);
        // The two variants of one room differ only in their lengths: similar loudness.
        EXPECT_GT (cal[(size_t) r][tanks::calVariantMatch], 0.7);
        EXPECT_LT (cal[(size_t) r][tanks::calVariantMatch], 1.4);
        EXPECT_GT (cal[(size_t) r][tanks::calBandGain], 0.0);
        EXPECT_TRUE (std::isfinite (cal[(size_t) r][tanks::calBandGain]));
        EXPECT_NEAR (cal[(size_t) r][tanks::calRt], m.rt60[3], 1e-6);
    }
}

TEST (TankCalibration, ConfigureTanksLoadsTheRoomWithoutAllocating)
{
    auto engine = std::make_unique<DepthEngineProbe>();
    engine->prepare (96000.0, 256);
    rooms::build (engine->model, 3, 1.2, -0.5);

    {
        lumerand::test::AllocationScope scope;
        engine->configureTanks();
        EXPECT_EQ (scope.count(), 0u);
    }
    for (int i = 0; i < TankLayout::kLines; ++i)
    {
        EXPECT_EQ (engine->tankA.mainLength[i], engine->tankLayouts[3][0].mainLength[i]);
        EXPECT_EQ (engine->tankB.mainLength[i], engine->tankLayouts[3][1].mainLength[i]);
    }
    EXPECT_EQ (engine->tankRoom, 3);
    EXPECT_EQ (engine->tankBGain, (float) engine->tankCalibration[3][tanks::calVariantMatch]);
    EXPECT_EQ (engine->tankSizeBright[0], 1.2);
    EXPECT_EQ (engine->tankSizeBright[1], -0.5);

    // Every room's layout fits the tanks sized at prepare: switching to each room in turn, and
    // from the last back to the first, never allocates.
    lumerand::test::AllocationScope scope;
    for (int step = 0; step <= rooms::kCount; ++step)
    {
        const int r = step % rooms::kCount;
        rooms::build (engine->model, r, 1.4, 1.0);
        engine->configureTanks();
        EXPECT_EQ (engine->tankA.mainLength[15], engine->tankLayouts[r][0].mainLength[15]);
        float sum = 0.0f;
        for (int i = 0; i < 2000; ++i)
            sum += engine->tankShelfA.process (engine->tankA.process (i == 0 ? 1.0f : 0.0f));
        EXPECT_TRUE (std::isfinite (sum));
    }
    rooms::build (engine->model, rooms::kCount - 1, 0.7, 0.0);
    engine->updateTankDecay();
    EXPECT_EQ (engine->tankSizeBright[0], 0.7);
    EXPECT_EQ (scope.count(), 0u);
}
