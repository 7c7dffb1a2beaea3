/*
 * Checks the values a depth engine derives from its sample rate, parameters and room model,
 * reading and writing its internal state through a probe instead of listening to rendered audio.
 * Each test builds its own engine. Tests of rates, buffers and glides prepare it first, while
 * those of targets and geometry use an unprepared one and fill in the parameters or the room by
 * hand. The order matters there: the room must be built before the geometry or the tanks are
 * worked out from it.
 */
#include "tests/dsp/DepthEngineProbe.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace lumerand::dsp;

namespace
{
std::unique_ptr<DepthEngineProbe> preparedEngine (double rate, int maxBlock = 512)
{
    auto e = std::make_unique<DepthEngineProbe>();
    e->prepare (rate, maxBlock);
    return e;
}

// The plane test of the room model: inside (with a tolerance) when on the inner side of every plane.
bool insideRoom (const rooms::Model& m, const V3& p, double tolerance = 1e-9)
{
    for (int i = 0; i < m.planeCount; ++i)
    {
        const auto& pl = m.planes[i];
        // The sum is the signed distance to the plane, positive on the inner side. With normal (1,
        // 0, 0) and offset 0, a point at x = −0.5 gives −0.5 and is rejected at once.
        if (pl.normal.x * p.x + pl.normal.y * p.y + pl.normal.z * p.z - pl.offset < -tolerance)
            return false;
    }
    return true;
}
} // namespace

TEST (DepthEngine, ConstructedIdle)
{
    auto e = std::make_unique<DepthEngineProbe>();
    EXPECT_EQ (e->sampleRate, 48000.0);
    EXPECT_EQ (e->controlBlock, 256);
    // Room 0 is a valid index, so −1 is what marks that no room has been applied yet.
    EXPECT_EQ (e->appliedRoom, -1);
    EXPECT_EQ (e->appliedArray, -1);
    EXPECT_FALSE (e->smoothersPrimed);
    for (const auto& s : e->smoothers)
    {
        EXPECT_EQ (s.value, 0.0f);
        EXPECT_EQ (s.target, 0.0f);
        EXPECT_EQ (s.stage, 0.0f);
        // In the formula for prepared smoothers, 1 − exp(−block / (tau · rate)), a coefficient of
        // 1 is the limit for a time constant of zero. Preparing also raises epsilon from 1e-6 to
        // 1e-5.
        EXPECT_EQ (s.coeff, 1.0f);
        EXPECT_EQ (s.epsilon, 1e-6f);
    }
    const DepthEngineProbe::Params& p = e->params;
    EXPECT_EQ (p.z, 0.1f);
    EXPECT_EQ (p.width, 1.0f);
    EXPECT_EQ (p.air, 1.0f);
    EXPECT_EQ (p.size, 1.0f);
    EXPECT_EQ (p.amount, 0.2f);
    EXPECT_EQ (p.seat, 0.3f);
    EXPECT_FALSE (p.levelLock);
    EXPECT_FALSE (p.bypass);
    EXPECT_TRUE (e->tankDelayLine.empty());
    EXPECT_TRUE (e->tankA.mainBuffer.empty());
}

TEST (DepthEngine, ControlBlockAndGlideModeFollowTheRate)
{
    struct Case
    {
        double rate;
        int block;
        bool exact;
    };
    // The two settings switch at different rates. The block length doubles between 48 and 88.2
    // kHz, whereas exact glides begin just above 96 kHz, which is why 96000 and 96001 share a
    // block of 512 but differ in the flag.
    const Case cases[] = { { 22050, 256, false }, { 44100, 256, false }, { 48000, 256, false },
                           { 88200, 512, false }, { 96000, 512, false }, { 96001, 512, true },
                           { 192000, 1024, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        EXPECT_EQ (DepthEngineProbe::controlBlockFor (c.rate), c.block);
        auto e = preparedEngine (c.rate);
        EXPECT_EQ (e->controlBlock, c.block);
        EXPECT_EQ (e->exactGlides, c.exact);
        // At 48 kHz the scratch buffers hold 256 samples although the engine was prepared for
        // blocks of 512, so work in them has to be cut into control blocks.
        for (const auto& s : e->scratch)
            EXPECT_EQ ((int) s.size(), c.block);
        // Smoothers are tuned per control tick, so their time constants hold at every rate.
        for (int i = 0; i < DepthEngineProbe::kSmootherCount; ++i)
        {
            const double tau = DepthEngineProbe::kSmootherSpecs[i].tauMs * 0.001;
            // For a 30 ms smoother at 48 kHz the exponent is −256 / 1440 and the coefficient about
            // 0.163. At 96 kHz both the block and the rate double, which leaves the coefficient
            // unchanged.
            EXPECT_FLOAT_EQ (e->smoothers[i].coeff, (float) (1.0 - std::exp (-c.block / (tau * c.rate))));
            EXPECT_EQ (e->smoothers[i].epsilon, 1e-5f);
        }
        // This gain is tuned per sample, not per control tick, so the block length is absent: 1 ms
        // at 48 kHz gives about 0.0206.
        EXPECT_FLOAT_EQ (e->earlyGain.coeff, (float) (1.0 - std::exp (-1.0 / (0.001 * c.rate))));
        EXPECT_EQ (e->preciseBass, c.exact);
        EXPECT_EQ (e->directShelf[1].exact, c.exact ? 1 : 0);
        EXPECT_TRUE (e->directBass[0].isIdentity());
        EXPECT_TRUE (e->directBassPrecise[0].isIdentity());
        EXPECT_EQ (e->earlyField.blockLength(), c.block);
    }
}

TEST (DepthEngine, WorstCaseSizesAt48k)
{
    auto e = preparedEngine (48000.0);
    // The longest tank input delay (Concert Hall at size 1.4) plus 30 ms of pre-delay fits 4096.
    EXPECT_EQ (e->tankDelayLine.size(), 4096u);
    // A mask of size minus one wraps an index only because the size is a power of two: 4096 & 4095
    // is 0.
    EXPECT_EQ (e->tankDelayMask, 4095u);

    // Both tanks hold the largest layout of every room.
    size_t largest = 0;
    for (int r = 0; r < rooms::kCount; ++r)
        for (int v = 0; v < 2; ++v)
        {
            // The lengths of a layout's lines are added up, since one buffer serves them all;
            // across rooms the largest sum counts, not the total.
            size_t sum = 0;
            for (int i = 0; i < TankLayout::kLines; ++i)
                sum += (size_t) e->tankLayouts[r][v].mainLength[i];
            largest = std::max (largest, sum);
        }
    EXPECT_EQ (e->tankA.mainBuffer.size(), largest + TankLayout::kLines);
    EXPECT_EQ (e->tankB.mainBuffer.size(), largest + TankLayout::kLines);

    // The early history covers the longest reflection path of the Concert Hall at size 1.4 from
    // its far seat, with the pre-delay's allowance: about 22,000 samples.
    EXPECT_GT (e->longestEarlyPath, 100.0);
    EXPECT_GT (e->earlyField.historyLength(), 21000);
    EXPECT_LT (e->earlyField.historyLength(), 23000);
    // Metres become samples through the speed of sound, rounded up so that the last arrival is not
    // cut off: 100 m takes 13,994.2 samples and counts as 13,995.
    const int maxPath = (int) std::ceil (e->longestEarlyPath / 343.0 * 48000.0);
    EXPECT_EQ (e->earlyField.maxTapDelay(), maxPath + 64);
    // The history exceeds the longest tap by one 256-sample control block and four more samples,
    // because 68 is the tap's own allowance of 64 plus 4.
    EXPECT_EQ (e->earlyField.historyLength(), maxPath + 256 + 68);
    // The limit counts samples: 50 ms on top of the longest travel time, so a reflection still on
    // its way cannot be cut off. A 150 m path would give 23,391.
    EXPECT_EQ (e->earlyIdleLimit, (int64_t) ((0.05 + e->longestEarlyPath / 343.0) * 48000.0));

    // The tail may only fall idle after 2.5 × the longest decay and the longest tank delay.
    const double longestRt = rooms::longestRt60 (rooms::kMaxSize, rooms::kMaxBright);
    EXPECT_GT (e->tailIdleLimit, (int64_t) (2.5 * longestRt * 48000.0));
    EXPECT_LT (e->tailIdleLimit, (int64_t) (2.5 * longestRt * 48000.0 + 0.09 * 48000.0));
}

TEST (DepthEngine, NothingAllocatesAfterPrepare)
{
    auto e = preparedEngine (44100.0);
    // The scope opens after the engine is prepared, so the allocations of construction and
    // preparation are not counted.
    lumerand::test::AllocationScope scope;
    for (int room : { 5, 3, 0 })
    {
        e->params.room = room;
        rooms::build (e->model, room, 1.4, -1.0);
        e->configureTanks();
        e->updateTankDecay();
        DepthEngineProbe::Geometry g;
        e->computeGeometry (0.5, 0.7, 1.0, 1.0, g);
        e->reset();
    }
    EXPECT_EQ (scope.count(), 0u);
}

TEST (DepthEngine, ResetSilencesAndUnprimesButKeepsParameters)
{
    auto e = preparedEngine (48000.0);
    e->params.room = 4;
    e->params.x = 0.25f;
    // The lines from here to the reset dirty the state by hand, so that each later check sees a
    // value change instead of one that was already at rest.
    e->smoothersPrimed = true;
    e->appliedRoom = 4;
    e->appliedArray = 2;
    e->referenceKeyValid = true;
    rooms::build (e->model, 4, 1.0, 0.0);
    e->configureTanks();
    e->tailActive = true;
    e->tankFadeState = 1;
    // One impulse followed by 2999 zeros lets the signal travel through the tank's lines, so the
    // reset has more to wipe than a single sample.
    for (int i = 0; i < 3000; ++i)
        e->tankA.process (i == 0 ? 1.0f : 0.0f);
    e->tankDelayLine[17] = 0.5f;

    e->reset();
    EXPECT_FALSE (e->smoothersPrimed);
    EXPECT_FALSE (e->referenceKeyValid);
    // The model and the parameters still say room 4 after the reset, but neither room nor array
    // counts as applied any longer.
    EXPECT_EQ (e->appliedRoom, -1);
    EXPECT_EQ (e->appliedArray, -1);
    EXPECT_EQ (e->tankRoom, -1);
    EXPECT_EQ (e->tankFadeState, 0);
    EXPECT_FALSE (e->tailActive);
    EXPECT_EQ (e->tankDelayLine[17], 0.0f);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ (e->tankA.process (0.0f), 0.0f);
    EXPECT_EQ (e->params.room, 4);
    EXPECT_EQ (e->params.x, 0.25f);
    EXPECT_EQ (e->model.room, 4);
}

TEST (DepthEngine, SmootherTargetsAreClampedAndNaNTakesTheLowerBound)
{
    for (int i = 0; i < DepthEngineProbe::kSmootherCount; ++i)
    {
        const auto& spec = DepthEngineProbe::kSmootherSpecs[i];
        DepthEngineProbe::Smoother s;
        // Comparisons with NaN are false, so a clamp that returns its input when neither bound is
        // crossed would store the NaN, and a recursive smoother could not recover from it.
        s.setTarget (std::nanf (""), spec.lo, spec.hi);
        EXPECT_EQ (s.target, spec.lo) << "smoother " << i;
        s.setTarget (1e9f, spec.lo, spec.hi);
        EXPECT_EQ (s.target, spec.hi) << "smoother " << i;
        s.setTarget (-1e9f, spec.lo, spec.hi);
        EXPECT_EQ (s.target, spec.lo) << "smoother " << i;
        s.setTarget (-INFINITY, spec.lo, spec.hi);
        EXPECT_EQ (s.target, spec.lo) << "smoother " << i;
    }
}

TEST (DepthEngine, ParameterBlockSetsTheSmootherTargets)
{
    auto e = std::make_unique<DepthEngineProbe>();
    DepthEngineProbe::Params& p = e->params;
    p.x = std::nanf ("");
    p.z = 3.0f;
    p.width = 0.4f;
    p.aim = -2.0f;
    p.air = std::nanf ("");
    p.erTrim = -50.0f;
    p.tailTrim = 2.0f;
    p.output = 40.0f;
    p.amount = 0.5f;
    p.seat = std::nanf ("");
    p.size = 0.2f;
    p.bright = 1.0f;
    p.levelLock = true;
    e->setSmootherTargets();
    // The order is that of the smoother indices. NaN goes to the lower bound, not to a neutral
    // value: x becomes −1, fully left, while air and seat become 0. Size 0.2 is raised to 0.7 and
    // output 40 is cut to 12.
    const float expected[DepthEngineProbe::kSmootherCount] = { -1.0f, 1.0f,  0.4f, 0.0f, 0.0f, -30.0f, 2.0f,
                                                          12.0f, 0.5f, 0.0f, 0.7f, 1.0f,  1.0f };
    for (int i = 0; i < DepthEngineProbe::kSmootherCount; ++i)
        EXPECT_EQ (e->smoothers[i].target, expected[i]) << "smoother " << i;
    p.levelLock = false;
    e->setSmootherTargets();
    EXPECT_EQ (e->smoothers[DepthEngineProbe::smLevelLock].target, 0.0f);
}

TEST (DepthEngine, SmootherGlidesThenSnaps)
{
    auto e = preparedEngine (48000.0);
    DepthEngineProbe::Smoother s = e->smoothers[DepthEngineProbe::smSize];
    s.setTarget (1.0f, 0.7f, 1.4f);
    // Snapping puts the smoother at rest on 1.0, so the glide below starts from a known value and
    // the first step reports no movement.
    s.snap();
    EXPECT_FALSE (s.step());

    s.setTarget (1.4f, 0.7f, 1.4f);
    int ticks = 0;
    float previous = s.value;
    while (s.step())
    {
        ASSERT_GE (s.value, previous);
        ASSERT_LE (s.value, 1.4f);
        previous = s.value;
        ASSERT_LT (++ticks, 1000);
    }
    // Exact equality shows that the last step lands both stages on the target instead of leaving
    // them within epsilon of it.
    EXPECT_EQ (s.value, 1.4f);
    EXPECT_EQ (s.stage, 1.4f);
    // Two cascaded 30 ms poles at 5.3 ms per tick: about ten time constants to within 1e-5.
    EXPECT_GT (ticks, 40);
    // At 256 samples per tick the two bounds stand for 213 ms and 800 ms.
    EXPECT_LT (ticks, 150);
}

TEST (DepthEngine, PreDelay)
{
    auto e = preparedEngine (48000.0);
    struct Case
    {
        float ms, z;
        int samples;
    };
    // The depth cases fit a factor of 1 − z / 0.6 held between 0 and 1: 10 ms is 480 samples at
    // depth 0, 240 at 0.3 and none from 0.6 on. The time itself is held between 0 and 30 ms, so 45
    // ms and infinity both give 1440.
    const Case cases[] = { { 0.0f, 0.0f, 0 },         { 10.0f, 0.0f, 480 },     { 45.0f, 0.0f, 1440 },
                           { -5.0f, 0.0f, 0 },        { std::nanf (""), 0.0f, 0 }, { 10.0f, 0.3f, 240 },
                           { 10.0f, 0.6f, 0 },        { 10.0f, 1.0f, 0 },       { 10.0f, -0.5f, 480 },
                           { INFINITY, 0.0f, 1440 } };
    for (const auto& c : cases)
        EXPECT_EQ (e->preDelaySamples (c.ms, c.z), c.samples) << c.ms << " ms at depth " << c.z;
}

TEST (DepthEngine, GeometryOfMonoAndStereoSources)
{
    auto e = std::make_unique<DepthEngineProbe>();
    rooms::build (e->model, 0, 1.0, 0.0);
    const rooms::Model& m = e->model;
    DepthEngineProbe::Geometry g;

    // Mono: one channel at the centre position, whatever the width.
    e->inputChannels = 1;
    // The arguments are lateral position, depth, width and seat, followed by the result.
    e->computeGeometry (0.5, 0.4, 1.0, 0.0, g);
    EXPECT_DOUBLE_EQ (g.channels[0].x, m.stageCentreX + 0.5 * m.stageHalfWidth);
    EXPECT_DOUBLE_EQ (g.channels[0].x, g.source.x);
    EXPECT_GT (g.pans[0], 0.0);
    EXPECT_GT (g.azimuthDeg, 0.0);

    // Listener on the seat line; the front-centre source is at the reference distance.
    e->computeGeometry (0.0, 0.0, 0.0, 0.0, g);
    EXPECT_DOUBLE_EQ (g.listener.y, m.seatNearY);
    EXPECT_DOUBLE_EQ (g.listener.z, m.micHeight);
    EXPECT_DOUBLE_EQ (g.source.y, m.stageNearY);
    EXPECT_DOUBLE_EQ (g.distance, g.referenceDistance);
    EXPECT_DOUBLE_EQ (g.azimuthDeg, 0.0);
    EXPECT_EQ (g.pans[0], 0.0);
    e->computeGeometry (0.0, 1.0, 0.0, 1.0, g);
    // The far end passes through the power law of the depth mapping and may be off by rounding,
    // hence the tolerance.
    EXPECT_NEAR (g.source.y, m.stageFarY, 1e-12);
    EXPECT_DOUBLE_EQ (g.listener.y, m.seatFarY);

    // Stereo at width 1, x 1: channel 1 sits two half-widths right, held 0.3 m inside the wall.
    e->inputChannels = 2;
    e->computeGeometry (1.0, 0.0, 1.0, 0.3, g);
    EXPECT_DOUBLE_EQ (g.channels[1].x, 9.0 - 0.3);
    EXPECT_EQ (g.pans[1], 1.0);
    // The channels spread by one half-width to either side of the source. With the source one
    // half-width right of centre, channel 0 falls back on the centre.
    EXPECT_DOUBLE_EQ (g.channels[0].x, m.stageCentreX);
    EXPECT_EQ (g.pans[0], 0.0);
    // Mirrored to the left.
    e->computeGeometry (-1.0, 0.0, 1.0, 0.3, g);
    EXPECT_DOUBLE_EQ (g.channels[0].x, 0.3);
    EXPECT_EQ (g.pans[0], -1.0);
}

TEST (DepthEngine, DepthLawMatchesTheStageMapping)
{
    // Readers map world depth d back to stage depth with
    // z = ((d − seatNear)^0.54 − (near − seatNear)^0.54) / ((far − seatNear)^0.54 − (near − seatNear)^0.54).
    for (int r = 0; r < rooms::kCount; ++r)
    {
        rooms::Model m;
        rooms::build (m, r, 1.3, 0.0);
        const double y0 = m.seatNearY, a = std::pow (m.stageNearY - y0, 0.54), b = std::pow (m.stageFarY - y0, 0.54);
        for (double z : { 0.0, 0.05, 0.25, 0.5, 0.9, 1.0 })
        {
            // With the stage's near edge 4 m and its far edge 16 m from the seat line, depth 0.5
            // lands at about 9.08 m, short of the midpoint at 10 m. The check inverts the law
            // instead of repeating it.
            const double d = DepthEngineProbe::depthFor (m, z);
            EXPECT_NEAR ((std::pow (d - y0, 0.54) - a) / (b - a), z, 1e-12) << "room " << r << " z " << z;
        }
        EXPECT_NEAR (DepthEngineProbe::depthFor (m, 7.0), m.stageFarY, 1e-9);
        EXPECT_EQ (DepthEngineProbe::depthFor (m, -1.0), m.stageNearY);
        EXPECT_EQ (DepthEngineProbe::depthFor (m, std::nan ("")), m.stageNearY);
    }
}

TEST (DepthEngine, ChannelsStayInsideEveryRoomShape)
{
    // The trapezoid (3) and the fan (5) have slanted side walls: the limits follow them.
    auto e = std::make_unique<DepthEngineProbe>();
    e->inputChannels = 2;
    for (int r = 0; r < rooms::kCount; ++r)
        for (double size : { 0.7, 1.4 })
        {
            rooms::build (e->model, r, size, 0.0);
            const rooms::Model& m = e->model;
            for (double x : { -1.0, -0.4, 0.0, 0.7, 1.0 })
                for (double z : { 0.0, 0.3, 0.6, 1.0 })
                {
                    DepthEngineProbe::Geometry g;
                    e->computeGeometry (x, z, 1.0, 0.5, g);
                    for (int c = 0; c < 2; ++c)
                    {
                        SCOPED_TRACE (testing::Message() << "room " << r << " size " << size << " x " << x << " z " << z << " ch " << c);
                        const V3 p = g.channels[c];
                        // Shifting the point by 0.3 m to each side tests the wall margin along x,
                        // not square to the wall, which makes a difference in rooms with slanted
                        // sides.
                        EXPECT_TRUE (insideRoom (m, { p.x - 0.3, p.y, p.z }, 1e-9));
                        EXPECT_TRUE (insideRoom (m, { p.x + 0.3, p.y, p.z }, 1e-9));
                        EXPECT_GE (g.pans[c], -1.0);
                        EXPECT_LE (g.pans[c], 1.0);
                    }
                }
        }

    // A floor narrower than two margins at the source's depth: both limits meet in the middle.
    rooms::build (e->model, 0, 1.0, 0.0);
    rooms::Model& m = e->model;
    // The floor becomes a triangle 0.4 m wide at y = 0. Margins of 0.3 m would put the limits at
    // 4.3 and 4.1, the wrong way round, so both fall back to 4.2.
    m.vertexCount = 3;
    m.vertices[0] = { 4.0, 0.0, 0.0 };
    m.vertices[1] = { 4.4, 0.0, 0.0 };
    m.vertices[2] = { 4.2, 11.0, 0.0 };
    double lower, upper;
    DepthEngineProbe::lateralLimits (m, 0.0, lower, upper);
    EXPECT_DOUBLE_EQ (lower, 4.2);
    EXPECT_DOUBLE_EQ (upper, 4.2);
    DepthEngineProbe::lateralLimits (m, 20.0, lower, upper); // beyond the floor: no edge
    // Both variables still held 4.2 from the call before, so the zeros prove that the limits are
    // written even when no floor edge is found.
    EXPECT_EQ (lower, 0.0);
    EXPECT_EQ (upper, 0.0);
}
