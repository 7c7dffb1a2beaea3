#include "dsp/ArrayFilter.h"
#include "dsp/GainRamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace lumerand::dsp;

TEST (GainRamp, RampsLinearlyAndTheOutputFollowsWithinAMillisecond)
{
    GainRamp r;
    r.prepare (48000.0);
    r.snap (0.0f);
    EXPECT_TRUE (r.isSteady());

    r.rampTo (1.0f, 256);
    float out = 0.0f;
    for (int i = 0; i < 256; ++i)
    {
        out = r.next();
        ASSERT_LE (out, r.value + 1e-6f);
    }
    EXPECT_NEAR (r.value, 1.0f, 1e-5f);
    r.stop();
    EXPECT_EQ (r.value, 1.0f);
    // The 1 ms one-pole lags the ramp by about 48 samples' worth, then lands exactly on it.
    EXPECT_LT (out, 1.0f);
    EXPECT_GT (out, 0.75f);
    for (int i = 0; i < 48 * 20; ++i)
        r.next();
    EXPECT_EQ (r.out, 1.0f);
    EXPECT_TRUE (r.isSteady());

    // A new ramp starts from the previous target, not from wherever the output is.
    r.rampTo (0.0f, 100);
    EXPECT_EQ (r.value, 1.0f);
    EXPECT_FLOAT_EQ (r.step, -0.01f);
}

TEST (GainRamp, SettlesExactlyAtEveryRate)
{
    // A ramp that never settles would keep the renderer off its pass-through and idle paths.
    for (double rate : { 22050.0, 48000.0, 96000.0, 192000.0 })
        for (float target : { 1.0f, 0.70710677f, 3.98f, 0.0f })
        {
            GainRamp r;
            r.prepare (rate);
            r.snap (0.25f);
            r.rampTo (target, 512);
            for (int i = 0; i < 512; ++i)
                r.next();
            r.stop();
            for (int i = 0; i < (int) (0.05 * rate); ++i)
                r.next();
            EXPECT_EQ (r.out, target) << rate << " Hz to " << target;
            EXPECT_TRUE (r.isSteady());
        }
}

TEST (ArrayFilter, LowAndHighHalvesSumFlat)
{
    // Two sections in series per half make a fourth-order crossover whose halves sum to an
    // allpass: below and above the crossover the two outputs add up to the input's level.
    const double rate = 48000.0, crossover = 300.0;
    const float g = (float) std::tan (3.14159265358979323846 * crossover / rate);
    const float k = 1.41421356f;
    ArrayFilter lo1, lo2, hi1, hi2;
    hi1.highPass = hi2.highPass = 1;
    for (ArrayFilter* f : { &lo1, &lo2, &hi1, &hi2 })
        f->set (g, k);

    const int n = 1 << 15;
    std::vector<double> sum ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const float x = i == 0 ? 1.0f : 0.0f;
        sum[(size_t) i] = (double) lo2.process (lo1.process (x)) + hi2.process (hi1.process (x));
    }
    for (double hz : { 40.0, 150.0, 300.0, 600.0, 3000.0, 12000.0 })
    {
        std::complex<double> acc = 0.0;
        const double w = 2.0 * 3.14159265358979323846 * hz / rate;
        for (int i = 0; i < n; ++i)
            acc += sum[(size_t) i] * std::polar (1.0, -w * i);
        EXPECT_NEAR (20.0 * std::log10 (std::abs (acc)), 0.0, 0.05) << hz << " Hz";
    }
}

TEST (ArrayFilter, GlideEndsExactlyOnTheTarget)
{
    ArrayFilter f;
    f.set (0.1f, 1.41421356f);
    f.glideTo (0.3f, 1.0f, 64);
    for (int i = 0; i < 63; ++i)
        f.process (0.0f);
    EXPECT_NE (f.g, 0.3f);
    f.process (0.0f);
    EXPECT_EQ (f.g, 0.3f);
    EXPECT_EQ (f.k, 1.0f);
    EXPECT_EQ (f.remaining, 0);
}
