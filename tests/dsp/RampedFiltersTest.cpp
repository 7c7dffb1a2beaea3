/*
 * Holds the gliding biquad and one-pole filters to one rule: a glide moves the coefficients with
 * each processed sample and lands exactly on its target, whether run by sample, by block or in
 * SIMD lanes. A filter gets its start from setCoefficients or its default, then a target from
 * glideTo, and processing carries it there. The sample-by-sample filter is the reference for
 * blocks and lanes, compared with exact equality because all of them must do the same arithmetic.
 * The shelf and air designs that supply the coefficients are checked by their power response.
 */
#include "dsp/FilterDesign.h"
#include "dsp/FilterLanes.h"
#include "dsp/RampedBiquad.h"
#include "dsp/RampedOnePole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace lumerand::dsp;

TEST (RampedFilters, GlidesEndExactlyOnTargetInBothModes)
{
    const BiquadCoeffs from = design::toFloat (design::lowShelf (48000.0, 300.0, -9.0));
    const BiquadCoeffs to = design::toFloat (design::highShelf (48000.0, 3000.0, 5.0));
    const OnePoleCoeffs poleFrom = design::airLowPass (48000.0, 0.3);
    const OnePoleCoeffs poleTo = design::airLowPass (48000.0, 11.0);
    constexpr int length = 2048;
    for (bool exact : { false, true })
    {
        SCOPED_TRACE (exact);
        RampedBiquad bq;
        RampedOnePole op;
        bq.setExact (exact);
        op.setExact (exact);
        bq.setCoefficients (from);
        op.setCoefficients (poleFrom);
        bq.glideTo (to, length);
        op.glideTo (poleTo, length);
        double worst = 0.0;
        // After i samples the coefficient stands i/2048 of the way, so sample 1024 is the
        // midpoint. The loop stops one sample short of the end, so that gliding() can still be
        // seen true before the last one.
        for (int i = 1; i < length; ++i)
        {
            bq.process (0.0f);
            op.process (0.0f);
            const double t = static_cast<double> (i) / length;
            // Widened to double before subtracting: a float difference would round differently and
            // break the exact comparison below.
            const double expected = from.a1 + (static_cast<double> (to.a1) - from.a1) * t;
            if (exact)
            {
                // Interpolated from the start values, not accumulated.
                ASSERT_EQ (bq.a1, static_cast<float> (expected)) << i;
                ASSERT_EQ (op.pole, static_cast<float> (poleFrom.pole + (static_cast<double> (poleTo.pole) - poleFrom.pole) * t)) << i;
            }
            // Without exact mode rounding may build up along the way, so only a bound is asked for
            // here; the end must still hit the target exactly.
            worst = std::max (worst, std::abs (bq.a1 - expected));
        }
        EXPECT_LT (worst, 1e-4);
        EXPECT_TRUE (bq.gliding());
        bq.process (0.0f);
        op.process (0.0f);
        EXPECT_FALSE (bq.gliding());
        EXPECT_TRUE (bq.current() == to);
        EXPECT_TRUE (op.current() == poleTo);
    }

    // The double-precision instance glides by increments and ends on target too.
    RampedBiquadPrecise precise;
    // Steps such as 0.9 / 300 have no exact binary form, so a plain sum of 300 of them could miss.
    // Equality below requires the glide to finish on the target itself.
    precise.glideTo ({ 0.5, -0.25, 0.125, -0.9, 0.2 }, 300);
    for (int i = 0; i < 300; ++i)
        precise.process (0.0);
    EXPECT_TRUE ((precise.current() == BiquadCoeffsOf<double> { 0.5, -0.25, 0.125, -0.9, 0.2 }));
}

TEST (RampedFilters, IdentityAndImmediateChanges)
{
    RampedBiquad bq;
    RampedOnePole op;
    EXPECT_TRUE (bq.isIdentity());
    EXPECT_TRUE (op.isIdentity());

    // A glide back to identity is not identity until it ends.
    const BiquadCoeffs shelf = design::toFloat (design::highShelf (48000.0, 1800.0, -6.0));
    bq.setCoefficients (shelf);
    // Empty braces are the identity coefficients. Code that skips identity filters would cut this
    // glide short if isIdentity() answered true before the fourth sample.
    bq.glideTo ({}, 4);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FALSE (bq.isIdentity());
        bq.process (1.0f);
    }
    bq.process (1.0f);
    EXPECT_TRUE (bq.isIdentity());

    // Equal targets and lengths below one take effect at once.
    bq.glideTo ({}, 100);
    EXPECT_FALSE (bq.gliding());
    bq.glideTo (shelf, 0);
    EXPECT_FALSE (bq.gliding());
    EXPECT_TRUE (bq.current() == shelf);
    op.glideTo ({ 0.5f, 0.5f }, -3);
    EXPECT_FALSE (op.gliding());
    EXPECT_FALSE (op.isIdentity());
}

TEST (RampedFilters, BlockProcessingMatchesSampleProcessing)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> in (700);
    for (float& v : in)
        v = noise (rng);
    for (bool exact : { false, true })
    {
        // a and c run in blocks, b and d sample by sample. Each needs its own object, since
        // processing changes both the filter's memory and its place in the glide.
        RampedBiquad a, b;
        RampedOnePole c, d;
        for (auto* f : { &a, &b })
        {
            f->setExact (exact);
            f->setCoefficients (design::toFloat (design::lowShelf (44100.0, 300.0, 4.0)));
            f->glideTo (design::toFloat (design::lowShelf (44100.0, 300.0, -12.0)), 333);
        }
        for (auto* f : { &c, &d })
        {
            f->setExact (exact);
            f->glideTo (design::airLowPass (44100.0, 6.0), 333);
        }
        std::vector<float> block = in, block2 = in;
        // The 333-sample glide crosses the call boundary and ends 233 samples into the second
        // block, so the settled part begins in mid-block.
        a.processBlock (block.data(), 100);
        a.processBlock (block.data() + 100, 600);
        // Split differently: this glide ends inside the first block and the second starts settled.
        c.processBlock (block2.data(), 500);
        c.processBlock (block2.data() + 500, 200);
        for (size_t i = 0; i < in.size(); ++i)
        {
            ASSERT_EQ (block[i], b.process (in[i])) << i;
            ASSERT_EQ (block2[i], d.process (in[i])) << i;
        }
    }
}

TEST (RampedFilters, LanesGlideAsTheFiltersDoAndRestingLanesStayBitForBit)
{
    // Lane 0 glides twice in a row, lane 1 rests on coefficients that include a −0 (as a design
    // can give), lane 2 passes through: run the way the vector paths run them (steps until the
    // first glide ends, then one full step), every lane must keep to its own filter.
    using simd::F4;
    RampedBiquad gliding, resting;
    gliding.setCoefficients (design::toFloat (design::lowShelf (48000.0, 300.0, 6.0)));
    gliding.glideTo (design::toFloat (design::highShelf (48000.0, 3000.0, -9.0)), 37);
    resting.setCoefficients ({ 0.5f, -0.0f, 0.25f, -0.0f, 0.125f });
    // Copied after glideTo, so the references carry the same pending glide as the lanes.
    RampedBiquad scalar[2] = { gliding, resting };

    BiquadOf<F4> lanes { {}, {}, {}, {}, {}, {}, {} };
    GlideLanes<F4, 5> glide;
    putLane (lanes, 0, gliding);
    putLane (lanes, 1, resting);
    glide.putLane (0, gliding);
    glide.putLane (1, resting);

    std::mt19937 rng (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int k = 0; k < 120;)
    {
        if (k == 60)
        {
            // A second glide, started on the lane's coefficients taken back.
            takeCoefficients (lanes, 0, scalar[0]);
            scalar[0].glideTo (design::toFloat (design::lowShelf (48000.0, 300.0, -3.0)), 25);
            // Only the glide is loaded again; the lane already holds these coefficients and its
            // filter memory runs on.
            glide.putLane (0, scalar[0]);
        }
        const auto sample = [&] {
            const F4 x { noise (rng), noise (rng), 0.0f, 0.0f };
            const F4 y = lanes.process (x);
            for (int l = 0; l < 2; ++l)
                ASSERT_EQ (y[l], scalar[l].process (x[l])) << "lane " << l << ", sample " << k;
            ++k;
        };
        // The cap keeps a run from passing sample 60, where the second glide starts, or the end at
        // 120. Once the first glide's 37 samples are done, at most 23 remain before the change.
        const int steps = std::min (glide.stepsBeforeAnEnd(), (k < 60 ? 60 : 120) - k);
        glide.startRun();
        for (int i = 0; i < steps; ++i)
        {
            // The coefficients move before the sample is filtered; the scalar filter must use the
            // same order for the outputs to match.
            glide.step (lanes);
            sample();
        }
        glide.consume (steps);
        // At 60 the full step has to wait: taking it would move k to 61, and the second glide
        // would never be started.
        if (k < 120 && k != 60)
        {
            glide.advance (lanes);
            sample();
        }
    }
    EXPECT_FALSE (scalar[0].gliding());
    EXPECT_EQ (glide.remaining[0], 0);
    // Equality cannot tell −0 from +0, hence signbit. Adding a +0 increment to −0 gives +0, which
    // is how a resting lane could lose its sign.
    EXPECT_TRUE (std::signbit (lanes.b1[1]) && std::signbit (lanes.a1[1])) << "a resting lane's −0 turned into +0";
    // Lane 2 was never loaded, so its b0 must still be the initial zero after its neighbour's
    // glides.
    EXPECT_EQ (lanes.b0[2], 0.0f);
}

TEST (FilterDesign, ShelvesAndAirLowPass)
{
    for (double rate : { 44100.0, 48000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        const auto low = design::lowShelf (rate, 300.0, 6.0);
        EXPECT_NEAR (10.0 * std::log10 (design::powerResponse (low, 10.0, rate)), 6.0, 0.05);
        EXPECT_NEAR (10.0 * std::log10 (design::powerResponse (low, 0.45 * rate, rate)), 0.0, 0.05);
        EXPECT_NEAR (10.0 * std::log10 (design::powerResponse (low, 300.0, rate)), 3.0, 0.05); // half the gain at the corner
        const auto high = design::highShelf (rate, 3000.0, -12.0);
        EXPECT_NEAR (10.0 * std::log10 (design::powerResponse (high, 10.0, rate)), 0.0, 0.05);
        EXPECT_NEAR (10.0 * std::log10 (design::powerResponse (high, 0.49 * rate, rate)), -12.0, 0.3);
        // No gain, or a gain that is not a number, must give the exact identity, not merely
        // something close to it.
        EXPECT_TRUE (design::lowShelf (rate, 300.0, 0.0) == BiquadCoeffsOf<double> {});
        EXPECT_TRUE (design::highShelf (rate, 3000.0, std::nan ("")) == BiquadCoeffsOf<double> {});

        for (double loss : { 0.01, 0.5, 3.0, 12.0 })
        {
            const OnePoleCoeffs air = design::airLowPass (rate, loss);
            // Pole and gain adding up to 1 give unit gain at 0 Hz, so low frequencies keep their
            // level.
            EXPECT_NEAR (air.pole + air.gain, 1.0f, 1e-6);
            // The tolerance grows with the loss: 0.00011 dB at 0.01 dB, 0.0121 dB at 12 dB.
            EXPECT_NEAR (-10.0 * std::log10 (design::powerResponse (air, 8000.0, rate)), loss, 1e-3 * loss + 1e-4) << loss;
        }
        // A loss this small gives no filter at all, while 0.01 dB above must still be met.
        EXPECT_TRUE (design::airLowPass (rate, 1e-4) == OnePoleCoeffs {});
        EXPECT_TRUE (design::airLowPass (rate, std::nan ("")) == OnePoleCoeffs {});
    }
    // Below 16.3 kHz the loss is placed at 0.49 of the rate instead of 8 kHz.
    const OnePoleCoeffs low = design::airLowPass (16000.0, 3.0);
    // 0.49 × 16000 = 7840 Hz, just under half the rate, where 8 kHz itself would fall. The switch
    // comes at 8000 / 0.49, about 16327 Hz.
    EXPECT_NEAR (-10.0 * std::log10 (design::powerResponse (low, 7840.0, 16000.0)), 3.0, 1e-3);
    // A huge loss keeps the pole below 1.
    EXPECT_LE (design::airLowPass (48000.0, 500.0).pole, 0.9995f);
}
