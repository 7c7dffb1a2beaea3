/*
 * Compares an early-reflection renderer with small reference models written out in the tests. A
 * frame carries taps, each with a key, delay, gain, bus and source channel, plus tone settings per
 * bus. It is sorted by key and then either snapped in at once or handed over with a crossfade that
 * rendering advances. Rendering reads delayed input from a history and adds the buses into the
 * outputs, so tests clear or preset those buffers first. A field must be prepared before it takes
 * a frame, and it refuses a new hand-over while a crossfade is running.
 */
#include "dsp/EarlyField.h"
#include "dsp/EarlyTaps.h"
#include "dsp/FilterDesign.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace lumerand::dsp;

namespace
{
constexpr double kRate = 48000.0;
constexpr double kPathMetres = 20.0; // longest tap delay: ceil(20 / 343 · 48000) + 64 = 2863
constexpr int kBlock = 256;
constexpr double kPi = 3.14159265358979323846;

using Frame = EarlyField::Frame;

// Callers may list taps in any order because the frame is sorted before it is returned. The list
// must fit into the frame's kMaxTaps slots and its keys must be unique.
std::unique_ptr<Frame> makeFrame (std::initializer_list<EarlyTap> taps)
{
    auto f = std::make_unique<Frame>();
    for (const EarlyTap& t : taps)
        f->taps[f->count++] = t;
    EarlyField::sortTaps (*f);
    return f;
}

// The path length is fixed in metres, so the same 20 m take four times as many samples at 192 kHz
// as at 48 kHz.
std::unique_ptr<EarlyField> preparedField (double rate = kRate)
{
    auto field = std::make_unique<EarlyField>();
    field->prepare (rate, kPathMetres, kBlock);
    return field;
}

// The pointer leads into the field's own list. A hand-over or the end of a crossfade can change
// which tap sits there, so look the tap up again afterwards.
const EarlyField::Active* findActive (const EarlyField& f, uint32_t key)
{
    for (int i = 0; i < f.activeCount(); ++i)
        if (f.active (i).key == key)
            return &f.active (i);
    return nullptr;
}

/** Renders n samples of silence in one call (the field's output is not looked at). */
void renderSilence (EarlyField& f, int n, bool stereo = false)
{
    std::vector<float> zeros (static_cast<size_t> (n), 0.0f), l (zeros), r (zeros);
    // A null second input is the mono form of the call. Silence is enough for tests that look at
    // gains and fade positions, since these advance with the sample count and not with the signal.
    f.render (zeros.data(), stereo ? zeros.data() : nullptr, l.data(), r.data(), n);
}

/** The crossfade law: gains at the old and the new delay at progress x. */
void lawAt (double x, double gainFrom, double gainTo, double rho, double& a, double& b)
{
    a = (1.0 - x) * gainFrom;
    b = x * gainTo;
    // The target power runs in a straight line between the squares of the two gains, while q is
    // the power the plain linear gains would give, including the part the two signals share.
    const double p = (1.0 - x) * gainFrom * gainFrom + x * gainTo * gainTo;
    const double q = a * a + b * b + 2.0 * rho * a * b;
    // Scaling both gains by the same factor keeps their ratio. Halfway between equal gains of 0.5,
    // ρ = 1 gives a factor of 1 and gains of 0.25, and ρ = 0 gives √2 and about 0.354. The gains
    // must not both be zero, or q is zero.
    const double s = std::sqrt (p / q);
    a *= s;
    b *= s;
}

// A raised cosine from 0 to 1 with flat ends: a quarter of the way in it has reached only about
// 0.146, and halfway 0.5.
double progress (int pos, int length) { return 0.5 - 0.5 * std::cos (kPi * pos / length); }

/** First-order allpass of the buses, written out independently. */
struct ReferenceAllpass
{
    double last = 0.0;

    double process (double x)
    {
        // The stored value is replaced only after the output has used it. A single 1 at the input
        // gives −0.5, 0.75, 0.375 and then halves with each sample.
        const double v = x + 0.5 * last;
        const double y = last - 0.5 * v;
        last = v;
        return y;
    }
};
} // namespace

TEST (EarlyField, CorrelationTable)
{
    // The index is the distance between two delays in samples. At distance 0 a signal is compared
    // with itself, hence the exact 1.
    const float* rho = EarlyField::sharedRhoTable (48000.0);
    ASSERT_NE (rho, nullptr);
    EXPECT_EQ (rho[0], 1.0f);
    const struct { int lag; double value; } table[] = { { 1, 0.8129 }, { 2, 0.6519 }, { 10, 0.4485 }, { 100, 0.1124 } };
    for (const auto& row : table)
        EXPECT_NEAR (rho[row.lag], row.value, 1e-3) << "lag " << row.lag;
    // Where the band-limited correlation swings negative the table holds 0.
    int zeros = 0;
    for (int k = 900; k < 1100; ++k)
        zeros += rho[k] == 0.0f ? 1 : 0;
    EXPECT_GT (zeros, 0);
    // For gains of like sign, a ρ of zero or more keeps the divisor of the crossfade law from
    // falling below the sum of the squared gains.
    for (int k = 0; k < EarlyField::kRhoSize; ++k)
        ASSERT_TRUE (rho[k] >= 0.0f && rho[k] <= 1.0f) << k;

    // Asking again for the same rate returns the same pointer, so fields at one rate can share a
    // table.
    EXPECT_EQ (EarlyField::sharedRhoTable (48000.0), rho);
    EXPECT_NE (EarlyField::sharedRhoTable (44100.0), rho);
}

TEST (EarlyField, CorrelationTableIsBuiltOnceUnderConcurrentRequests)
{
    // A table built earlier by another test would hide the race between the threads, so the rate
    // has to be a new one.
    const double rate = 88200.0 + 0.25; // a rate no other test asks for
    const float* seen[4] = {};
    std::vector<std::thread> threads;
    // Each thread writes its own slot of the array and the slots are read after the joins, so the
    // results need no lock.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back ([&seen, i, rate] { seen[i] = EarlyField::sharedRhoTable (rate); });
    for (auto& t : threads)
        t.join();
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ (seen[i], seen[0]);
}

TEST (EarlyField, SizesFollowTheLongestPath)
{
    auto f = preparedField();
    EXPECT_EQ (f->maxTapDelay(), 2799 + 64);
    EXPECT_EQ (f->blockLength(), kBlock);
    // This makes 3123 samples: the longest tap of 2863, one block of 256, and four more.
    EXPECT_EQ (f->historyLength(), 2799 + kBlock + 68);
    // Glides interpolate exactly only above 96 kHz.
    EXPECT_FALSE (f->lowShelf (0).exact);
    EXPECT_FALSE (preparedField (96000.0)->highShelf (5).exact);
    EXPECT_TRUE (preparedField (96001.0)->air (3).exact);
}

TEST (EarlyField, SettledTapsRenderDelayedCopiesThroughTheBusChain)
{
    auto field = preparedField();
    // In the keys below, bit 15 stands for the second source channel and kRightMicBit for the
    // right microphone. Buses 0 to 2 feed the left output and buses 3 to 5 the right one.
    const int maxDelay = field->maxTapDelay();
    // Taps on every bus and both channels, including the shortest and the longest delay and
    // two that must be clamped into range.
    auto frame = makeFrame ({
        { 1, 1, 0.5f, 0, 0 },
        { 2, 37, -0.25f, 1, 0 },
        { 3, maxDelay, 0.125f, 2, 0 },
        { EarlyField::kRightMicBit | 1, 0, 0.3f, 3, 0 },                   // delay 0 reads as 1
        { EarlyField::kRightMicBit | 2, maxDelay + 500, 0.2f, 4, 0 },      // clamped to the longest
        { (1u << 15) | 1, 1000, 0.7f, 2, 1 },
        { (1u << 15) | EarlyField::kRightMicBit | 9, 2222, -0.4f, 5, 1 },
    });
    field->snapToFrame (*frame);
    ASSERT_EQ (field->activeCount(), 7);
    // After a snap each tap reads at a single delay, so the reference needs no crossfade.
    ASSERT_FALSE (field->crossfading());

    struct RefTap { int delay; double gain; int bus; int channel; };
    // The delays are written here as they should be after clamping: 0 appears as 1, and the one
    // 500 samples too long as the longest.
    const RefTap ref[] = { { 1, 0.5, 0, 0 }, { 37, -0.25, 1, 0 }, { maxDelay, 0.125, 2, 0 }, { 1, 0.3, 3, 0 },
                           { maxDelay, 0.2, 4, 0 }, { 1000, 0.7, 2, 1 }, { 2222, -0.4, 5, 1 } };

    // Several trips round the history ring in blocks of awkward sizes, one longer than a block.
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    // The signal is 13,109 samples long, so reads and writes cross the end of the 3123-sample
    // history several times.
    const int total = 4 * field->historyLength() + 617;
    std::vector<float> in0 (static_cast<size_t> (total)), in1 (in0.size());
    for (size_t i = 0; i < in0.size(); ++i)
    {
        in0[i] = noise (rng);
        in1[i] = noise (rng);
    }
    // Starting the outputs at 1 and −1 instead of 0 exposes a renderer that overwrites them rather
    // than adding.
    std::vector<float> outL (in0.size(), 1.0f), outR (in0.size(), -1.0f);
    // The block of 600 is longer than the 256 samples the field was prepared for, so the field has
    // to split it up itself.
    const int sizes[] = { 1, 255, 256, 3, 600, 64, 129 };
    for (int pos = 0, i = 0; pos < total; ++i)
    {
        const int n = std::min (sizes[i % 7], total - pos);
        field->render (in0.data() + pos, in1.data() + pos, outL.data() + pos, outR.data() + pos, n);
        pos += n;
    }

    // Each bus has two allpasses in series, and their state must last for the whole signal, so
    // they are declared outside the sample loop. The frame's tone is flat, which leaves no shelf
    // or air filter to model.
    ReferenceAllpass ap[6][2];
    double maxError = 0.0;
    for (int t = 0; t < total; ++t)
    {
        double bus[6] = {};
        // Before a tap's delay has passed it reads silence, because the history starts empty.
        for (const RefTap& r : ref)
            if (t - r.delay >= 0)
                bus[r.bus] += r.gain * (r.channel == 0 ? in0 : in1)[static_cast<size_t> (t - r.delay)];
        double l = 1.0, rr = -1.0; // the field adds into what the outputs already hold
        for (int b = 0; b < 6; ++b)
        {
            const double y = ap[b][1].process (ap[b][0].process (bus[b]));
            (b < 3 ? l : rr) += y;
        }
        maxError = std::max ({ maxError, std::abs (outL[static_cast<size_t> (t)] - l), std::abs (outR[static_cast<size_t> (t)] - rr) });
    }
    EXPECT_LT (maxError, 1e-5);
}

TEST (EarlyField, BusToneMatchesAReferenceChainThroughAGlide)
{
    // Taps stay put while the tone of every bus changes: the buses must sound like a plain chain
    // of gliding filters, across the change between steady and gliding rendering.
    auto field = preparedField();
    auto frame = makeFrame ({ { 1, 3, 0.6f, 0, 0 }, { 2, 50, 0.3f, 1, 0 }, { 3, 90, -0.2f, 2, 0 },
                              { EarlyField::kRightMicBit | 1, 4, 0.5f, 3, 0 }, { EarlyField::kRightMicBit | 2, 60, 0.4f, 4, 0 },
                              { EarlyField::kRightMicBit | 3, 95, 0.1f, 5, 0 } });
    // The three numbers are the low shelf, the high shelf and the air loss in decibels. Bus 2
    // keeps its settings, so an unchanged bus runs beside gliding ones.
    const EarlyBusSettings before[6] = { { -3, 2, 0.5f }, { 0, 0, 0 }, { 4, -6, 2 }, { -18, 6, 0 }, { 1, 1, 1 }, { 0, -24, 9 } };
    const EarlyBusSettings after[6] = { { 2, -2, 0 }, { -5, 3, 1 }, { 4, -6, 2 }, { 0, 0, 0 }, { 6, -12, 4 }, { -1, -1, 0.1f } };
    std::copy (std::begin (before), std::end (before), frame->bus);
    field->snapToFrame (*frame);

    RampedBiquad low[6], high[6];
    RampedOnePole air[6];
    ReferenceAllpass ap[6][2];
    // A glide length of 0 sets the reference filters at once; any other must match the field's
    // fade length, or the two chains drift apart during the change.
    auto setTone = [&] (const EarlyBusSettings* tone, int glide) {
        for (int b = 0; b < 6; ++b)
        {
            low[b].glideTo (design::toFloat (design::lowShelf (kRate, 300.0, tone[b].lowShelfDb)), glide);
            high[b].glideTo (design::toFloat (design::highShelf (kRate, 3000.0, tone[b].highShelfDb)), glide);
            air[b].glideTo (design::airLowPass (kRate, tone[b].airDb), glide);
        }
    };
    setTone (before, 0);

    std::mt19937 rng (8);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    // The whole input is kept, so a tap can be looked up by absolute time however the signal is
    // cut into runs.
    std::vector<float> input;
    double maxError = 0.0;
    auto run = [&] (int n) {
        std::vector<float> in (static_cast<size_t> (n)), l (in.size(), 0.0f), r (in.size(), 0.0f);
        for (float& v : in)
            v = noise (rng);
        field->render (in.data(), nullptr, l.data(), r.data(), n);
        for (int i = 0; i < n; ++i)
        {
            input.push_back (in[static_cast<size_t> (i)]);
            const int t = static_cast<int> (input.size()) - 1;
            double out[2] = {};
            for (int b = 0; b < 6; ++b)
            {
                float x = 0.0f;
                for (int k = 0; k < frame->count; ++k)
                    if (frame->taps[k].bus == b && t - frame->taps[k].delay >= 0)
                        x += frame->taps[k].gain * input[static_cast<size_t> (t - frame->taps[k].delay)];
                // The order of the chain is low shelf, high shelf, air filter and two allpasses.
                // While coefficients are moving, swapping filters would change the result.
                const float y = air[b].process (high[b].process (low[b].process (x)));
                out[b / 3] += ap[b][1].process (ap[b][0].process (y));
            }
            maxError = std::max ({ maxError, std::abs (l[static_cast<size_t> (i)] - out[0]), std::abs (r[static_cast<size_t> (i)] - out[1]) });
        }
    };
    run (300);
    // The taps stay as they are and only the tone in the frame changes, so any difference comes
    // from the filters.
    std::copy (std::begin (after), std::end (after), frame->bus);
    ASSERT_TRUE (field->setFrame (*frame, 256, false));
    // The reference must start its glide at the same sample as the field, so this follows the
    // hand-over with no rendering in between.
    setTone (after, 256);
    // The 256-sample glide ends inside the third run: 100 and 77 make 177, and the next 200 pass
    // the end after 79. The change back to steady rendering thus falls in the middle of a call.
    for (int n : { 100, 77, 200, 256 })
        run (n);
    EXPECT_FALSE (field->crossfading());
    EXPECT_LT (maxError, 1e-4);
}

TEST (EarlyField, NearbyNewTapTakesOverALeavingOne)
{
    const struct
    {
        int newDelay;
        uint8_t bus;
        uint8_t channel;
        bool jump;
        bool takeOver;
    } table[] = {
        { 102, 0, 0, false, true },  // two samples later: glides over
        { 98, 0, 0, false, true },   // two samples earlier
        { 100, 0, 0, false, true },  // same place, another path
        { 103, 0, 0, false, false }, // three samples: fade out and in
        { 102, 0, 0, true, false },  // room or array change: never
        { 101, 1, 0, false, false }, // another bus
        { 101, 0, 1, false, false }, // another source channel
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE (testing::Message() << "delay " << row.newDelay << " bus " << int (row.bus) << " channel "
                                         << int (row.channel) << " jump " << row.jump);
        auto field = preparedField();
        // The temporary frame is destroyed at the end of the statement, so the checks below depend
        // on the field holding its own copy of the tap.
        field->snapToFrame (*makeFrame ({ { 7, 100, 0.5f, 0, 0 } }));
        // The source channel goes into bit 15 of the key, so the row on channel 1 gets key 32771
        // and the others get 3.
        const uint32_t newKey = (static_cast<uint32_t> (row.channel) << 15) | 3;
        ASSERT_TRUE (field->setFrame (*makeFrame ({ { newKey, row.newDelay, 0.4f, row.bus, row.channel } }), 256, row.jump));
        if (row.takeOver)
        {
            // A take-over leaves one active tap: it carries the new key but starts from the old
            // tap's delay and gain. Its ρ comes from the distance moved, so the row that stays at
            // 100 uses entry 0, which is 1.
            ASSERT_EQ (field->activeCount(), 1);
            const auto& a = field->active (0);
            EXPECT_EQ (a.key, newKey);
            EXPECT_EQ (a.delayFrom, 100);
            EXPECT_EQ (a.delayTo, row.newDelay);
            EXPECT_EQ (a.gainFrom, 0.5f);
            EXPECT_EQ (a.gainTo, 0.4f);
            EXPECT_EQ (a.rho, field->rhoTable()[std::abs (row.newDelay - 100)]);
        }
        else
        {
            // Without a take-over both taps are active until the fade ends, so a hand-over can
            // need more slots for a while than either frame has taps.
            ASSERT_EQ (field->activeCount(), 2);
            const auto* leaving = findActive (*field, 7);
            const auto* arriving = findActive (*field, newKey);
            ASSERT_TRUE (leaving && arriving);
            EXPECT_EQ (leaving->gainTo, 0.0f);
            EXPECT_EQ (arriving->gainFrom, 0.0f);
            // Halfway through, the leaving tap follows a cosine and the arriving one a sine.
            renderSilence (*field, 128);
            // With one end gain at zero, the law reduces to the square root of 1 − x or of x,
            // which for a raised cosine is a cosine or a sine. The values here are about 0.354 and
            // 0.283.
            EXPECT_NEAR (leaving->gainA, 0.5 * std::cos (kPi / 4.0), 1e-6);
            EXPECT_NEAR (arriving->gainB, 0.4 * std::sin (kPi / 4.0), 1e-6);
            renderSilence (*field, 128);
            // The end of the fade removes the silent tap, so the survivor is read through index 0
            // and not through the pointers found earlier.
            ASSERT_EQ (field->activeCount(), 1);
            EXPECT_EQ (field->active (0).key, newKey);
            EXPECT_EQ (field->active (0).gainA, 0.4f);
        }
    }
}

TEST (EarlyField, MovedTapCrossfadesWithCorrelationCorrectedPower)
{
    for (bool jump : { false, true })
    {
        SCOPED_TRACE (jump);
        auto field = preparedField();
        field->snapToFrame (*makeFrame ({ { 5, 100, 0.5f, 1, 0 } }));
        ASSERT_TRUE (field->setFrame (*makeFrame ({ { 5, 101, 0.25f, 1, 0 } }), 256, jump));
        // The reference stays usable through the whole fade because this tap is the only one and
        // remains at index 0.
        const auto& a = field->active (0);
        // One sample apart the two signals are strongly alike; a jump treats them as unrelated.
        const double rho = jump ? 0.0 : field->rhoTable()[1];
        EXPECT_EQ (a.rho, static_cast<float> (rho));
        if (! jump)
        {
            EXPECT_NEAR (rho, 0.8129, 1e-3);
        }

        // Eight stretches of 32: at each boundary the gains sit on the law, and their power on
        // the straight line between the old and the new power.
        for (int stretch = 0; stretch < 8; ++stretch)
        {
            const int pos = 32 * stretch;
            ASSERT_TRUE (field->crossfading());
            ASSERT_EQ (field->fadePosition(), pos);
            double ga, gb;
            lawAt (progress (pos, 256), 0.5, 0.25, rho, ga, gb);
            EXPECT_NEAR (a.gainA, ga, 1e-6) << pos;
            EXPECT_NEAR (a.gainB, gb, 1e-6) << pos;
            const double x = progress (pos, 256);
            // The two reads overlap in content, so their joint power includes the term with ρ.
            // Halfway, it must be 0.5 · 0.25 + 0.5 · 0.0625 = 0.15625 for either value of ρ.
            const double power = a.gainA * a.gainA + a.gainB * a.gainB + 2.0 * rho * a.gainA * a.gainB;
            EXPECT_NEAR (power, (1.0 - x) * 0.25 + x * 0.0625, 1e-6) << pos;
            renderSilence (*field, 32);
        }
        EXPECT_FALSE (field->crossfading());
        ASSERT_EQ (field->activeCount(), 1);
        EXPECT_EQ (a.delayFrom, 101);
        EXPECT_EQ (a.delayTo, 101);
        // When the fade ends, the new gain moves to the first slot and the second becomes 0, so a
        // settled tap needs one read.
        EXPECT_EQ (a.gainA, 0.25f);
        EXPECT_EQ (a.gainB, 0.0f);
    }
}

TEST (EarlyField, SegmentsStartingMidStretchRenderAShorterFirstStretch)
{
    auto field = preparedField();
    field->snapToFrame (*makeFrame ({ { 5, 100, 0.5f, 1, 0 } }));
    ASSERT_TRUE (field->setFrame (*makeFrame ({ { 5, 140, 0.25f, 1, 0 } }), 256, false));
    const auto& a = field->active (0);
    const double rho = field->rhoTable()[40];

    auto expectWithinStretch = [&] (int pos) {
        // Integer division finds the start of the 32-sample stretch: position 132 gives 128.
        const int begin = pos / 32 * 32;
        double a0, b0, a1, b1;
        lawAt (progress (begin, 256), 0.5, 0.25, rho, a0, b0);
        lawAt (progress (begin + 32, 256), 0.5, 0.25, rho, a1, b1);
        // The law is evaluated at stretch boundaries and the gains run straight between them.
        // After 10 samples they are 10 / 32 of the way along the first stretch; at position 132
        // they are 4 / 32 into the fifth.
        const double f = (pos - begin) / 32.0;
        EXPECT_NEAR (a.gainA, a0 + (a1 - a0) * f, 1e-6) << pos;
        EXPECT_NEAR (a.gainB, b0 + (b1 - b0) * f, 1e-6) << pos;
    };
    // 10 + 22 + 100 + 60 + 64: segments that end inside stretches and cross several of them.
    for (int n : { 10, 22, 100, 60 })
    {
        renderSilence (*field, n);
        expectWithinStretch (field->fadePosition());
    }
    EXPECT_EQ (field->fadePosition(), 192);
    renderSilence (*field, 100); // the crossfade ends 64 samples in; the rest renders settled
    EXPECT_FALSE (field->crossfading());
    EXPECT_EQ (a.delayFrom, 140);
}

TEST (EarlyField, FadeLengthsRoundToWholeStretches)
{
    // Lengths are rounded down to a multiple of 32 and never fall below 32: 100 becomes 96, 63
    // becomes 32, and zero or a negative request also gives 32.
    const struct { int requested; int length; } table[] = { { 256, 256 }, { 2048, 2048 }, { 100, 96 }, { 64, 64 }, { 63, 32 },
                                                            { 40, 32 }, { 0, 32 }, { -5, 32 } };
    auto frame = makeFrame ({ { 1, 10, 0.5f, 0, 0 } });
    for (const auto& row : table)
    {
        auto field = preparedField();
        ASSERT_TRUE (field->setFrame (*frame, row.requested, false));
        EXPECT_EQ (field->fadeLength(), row.length) << row.requested;
        EXPECT_EQ (field->lowShelf (0).remaining, 0); // flat tone: nothing to glide
    }
}

TEST (EarlyField, HandOverDuringACrossfadeIsRefused)
{
    auto field = preparedField();
    auto first = makeFrame ({ { 1, 10, 0.5f, 0, 0 } });
    auto second = makeFrame ({ { 2, 20, 0.5f, 0, 0 } });
    ASSERT_TRUE (field->setFrame (*first, 256, false));
    renderSilence (*field, 100);
    // A refusal leaves the taps and the fade position as they were. The caller has to look at the
    // result and offer a frame again later.
    EXPECT_FALSE (field->setFrame (*second, 256, false));
    EXPECT_EQ (field->activeCount(), 1);
    EXPECT_EQ (field->active (0).key, 1u);
    EXPECT_EQ (field->fadePosition(), 100);
    // 100 and 156 samples complete the fade of 256, and from then on a hand-over is accepted.
    renderSilence (*field, 156);
    EXPECT_TRUE (field->setFrame (*second, 256, false));
}

TEST (EarlyField, MergeKeepsAtMostTheCapacity)
{
    auto field = preparedField();
    auto evens = std::make_unique<Frame>();
    auto odds = std::make_unique<Frame>();
    for (int i = 0; i < EarlyField::kMaxTaps; ++i)
    {
        // The loop writes the keys in ascending order, so these frames need no sorting. Different
        // buses keep an odd tap from taking over an even one, which would lower the number of taps
        // the merge has to hold.
        evens->taps[evens->count++] = { static_cast<uint32_t> (2 * i), 10 + i, 0.01f, 0, 0 };
        odds->taps[odds->count++] = { static_cast<uint32_t> (2 * i + 1), 2000 + i, 0.01f, 1, 0 };
    }
    field->snapToFrame (*evens);
    ASSERT_EQ (field->activeCount(), EarlyField::kMaxTaps);
    ASSERT_TRUE (field->setFrame (*odds, 256, false));
    ASSERT_EQ (field->activeCount(), EarlyField::kMaxTaps);
    // The merge runs in key order and stops when the list is full, so the lowest keys of both
    // frames stay. With room for four, the keys 0, 2, 4, 6 and 1, 3, 5, 7 would leave 0, 1, 2, 3.
    for (int i = 0; i < field->activeCount(); ++i)
        ASSERT_EQ (field->active (i).key, static_cast<uint32_t> (i));
}

TEST (EarlyField, SnapToAnEmptyFrameSetsTheToneAtOnce)
{
    auto field = preparedField();
    auto toned = makeFrame ({ { 1, 10, 0.5f, 0, 0 }, { EarlyField::kRightMicBit | 1, 11, 0.5f, 3, 0 } });
    for (auto& s : toned->bus)
        s = { -6.0f, 3.0f, 2.0f };
    // This starts a crossfade and tone glides that are still running when the empty frame arrives
    // below.
    ASSERT_TRUE (field->setFrame (*toned, 256, false));
    EXPECT_TRUE (field->lowShelf (2).gliding());
    EXPECT_EQ (field->lowShelf (2).remaining, 256);

    auto empty = std::make_unique<Frame>();
    // Each bus gets its own settings so that a mix-up between buses shows. Bus 0 gets zeros
    // throughout, and its low shelf is expected to be an identity.
    for (int b = 0; b < 6; ++b)
        empty->bus[b] = { static_cast<float> (-b), static_cast<float> (b), 0.5f * static_cast<float> (b) };
    // Unlike a hand-over, a snap is accepted during a crossfade: it drops the taps and ends the
    // glides at once.
    field->snapToFrame (*empty);
    EXPECT_EQ (field->activeCount(), 0);
    EXPECT_FALSE (field->crossfading());
    for (int b = 0; b < 6; ++b)
    {
        SCOPED_TRACE (b);
        const auto low = design::toFloat (design::lowShelf (kRate, 300.0, -b));
        const auto high = design::toFloat (design::highShelf (kRate, 3000.0, b));
        const auto air = design::airLowPass (kRate, 0.5 * b);
        EXPECT_FALSE (field->lowShelf (b).gliding());
        EXPECT_FALSE (field->highShelf (b).gliding());
        EXPECT_FALSE (field->air (b).gliding());
        // Exact comparison works because the expected coefficients come from the same design
        // functions and the same rounding to float.
        EXPECT_TRUE (field->lowShelf (b).current() == low);
        EXPECT_TRUE (field->highShelf (b).current() == high);
        EXPECT_TRUE (field->air (b).current() == air);
        EXPECT_EQ (b == 0, field->lowShelf (b).isIdentity());
    }
}

TEST (EarlyField, BusToneGlidesEndExactlyOnTarget)
{
    // The two rates lie on either side of the 96 kHz limit, so both ways of gliding are tested.
    for (double rate : { 48000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto field = preparedField (rate);
        auto frame = makeFrame ({ { 1, 10, 0.5f, 0, 0 } });
        frame->bus[1] = { -7.5f, 4.0f, 3.0f };
        ASSERT_TRUE (field->setFrame (*frame, 512, false));
        // The start values are read after the hand-over and before any rendering, while the filter
        // has not moved yet.
        const auto start = field->highShelf (1).current();
        const auto target = design::toFloat (design::highShelf (rate, 3000.0, 4.0));
        EXPECT_TRUE (field->highShelf (1).target == target);
        renderSilence (*field, 200);
        if (rate > 96000.0)
        {
            // Exact glides sit on the straight line from the start values.
            const double t = 200.0 / 512.0;
            // The line is worked out in double and rounded once. That makes the value depend on
            // the position alone, 0.390625 here, and not on rounding errors gathered over 200
            // steps.
            EXPECT_EQ (field->highShelf (1).b1, static_cast<float> (start.b1 + (static_cast<double> (target.b1) - start.b1) * t));
        }
        renderSilence (*field, 312);
        EXPECT_FALSE (field->highShelf (1).gliding());
        // The 200 and 312 samples make up the full 512. A glide summed up in steps could end
        // slightly off, so equality shows that the target itself is put in place.
        EXPECT_TRUE (field->highShelf (1).current() == target);
        EXPECT_TRUE (field->lowShelf (1).current() == design::toFloat (design::lowShelf (rate, 300.0, -7.5)));
        EXPECT_TRUE (field->air (1).current() == design::airLowPass (rate, 3.0));
    }
}

TEST (EarlyField, SecondChannelStartsSilentAfterAMonoSpell)
{
    // A stereo source fills the second history; the source turns mono for a while (the second
    // history is not written), then stereo again with a silent second channel. The second
    // channel's long taps must not replay the old stereo audio.
    auto field = preparedField();
    // A delay near the maximum reaches back beyond the mono spell, into audio written before it.
    const int longDelay = field->maxTapDelay() - 10;
    auto stereoFrame = makeFrame ({ { (1u << 15) | 1, longDelay, 1.0f, 0, 1 } });
    auto monoFrame = makeFrame ({ { 1, 5, 1.0f, 0, 0 } });
    const int n = kBlock;
    std::vector<float> zeros (n, 0.0f), loud (n, 0.9f), l (n), r (n);

    field->snapToFrame (*stereoFrame);
    // Twenty blocks are 5120 samples, more than the 3123 of the history, so the second channel is
    // filled with the loud signal throughout.
    for (int i = 0; i < 20; ++i)
        field->render (zeros.data(), loud.data(), l.data(), r.data(), n);
    field->snapToFrame (*monoFrame);
    // Four blocks are 1024 samples, so most of the loud audio would still be within reach if the
    // second history were simply picked up again.
    for (int i = 0; i < 4; ++i) // far shorter than the history
        field->render (zeros.data(), nullptr, l.data(), r.data(), n);
    field->snapToFrame (*stereoFrame);
    double energy = 0.0;
    // Another 5120 samples outlast the 2853-sample delay, so anything left over would have come
    // out by the end.
    for (int i = 0; i < 20; ++i)
    {
        // The field adds to the buffer, so without clearing it the energy of earlier blocks would
        // be counted again.
        std::fill (l.begin(), l.end(), 0.0f);
        field->render (zeros.data(), zeros.data(), l.data(), r.data(), n);
        for (float v : l)
            energy += static_cast<double> (v) * v;
    }
    EXPECT_EQ (energy, 0.0);
}

TEST (EarlyField, ClearSilencesEverything)
{
    auto field = preparedField();
    auto frame = makeFrame ({ { 1, 300, 1.0f, 0, 0 }, { EarlyField::kRightMicBit | 1, 301, 1.0f, 3, 0 } });
    // A tone that is not flat gives the shelf and air filters a memory of the signal, which the
    // clear has to wipe along with the history and the allpasses.
    frame->bus[0] = { 3.0f, -3.0f, 1.0f };
    field->snapToFrame (*frame);
    std::vector<float> loud (kBlock, 0.5f), zeros (kBlock, 0.0f), l (kBlock), r (kBlock);
    // The 1024 samples of input exceed both delays, so sound has passed through the buses before
    // the clear.
    for (int i = 0; i < 4; ++i)
        field->render (loud.data(), nullptr, l.data(), r.data(), kBlock);
    field->clear();
    EXPECT_EQ (field->activeCount(), 0);
    // Clearing also removes the taps. Without a fresh snap the silence below would prove nothing
    // about the history.
    field->snapToFrame (*frame);
    for (int i = 0; i < 4; ++i)
    {
        std::fill (l.begin(), l.end(), 0.0f);
        std::fill (r.begin(), r.end(), 0.0f);
        field->render (zeros.data(), nullptr, l.data(), r.data(), kBlock);
        for (int k = 0; k < kBlock; ++k)
            ASSERT_TRUE (l[k] == 0.0f && r[k] == 0.0f);
    }
}

TEST (EarlyField, SortTapsOrdersByKeyAndCarriesEachTapAlong)
{
    // Frames as the engine builds them (unique keys below 2^16, in any order), plus keys that do
    // not fit 16 bits; every tap must arrive whole at the place of its key.
    const struct { int count; uint32_t keyLimit; bool presorted; } table[] = {
        { 0, 1u << 16, false }, { 1, 1u << 16, false }, { 2, 1u << 16, false }, { 37, 1u << 16, false },
        { 256, 1u << 16, false }, { EarlyField::kMaxTaps, 1u << 16, false }, { 300, 1u << 16, true },
        { 300, 1u << 20, false }, { 300, 256, false },
    };
    std::mt19937 rng (11);
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.count);
        auto frame = std::make_unique<Frame>();
        std::vector<uint32_t> keys;
        std::uniform_int_distribution<uint32_t> pick (0, row.keyLimit - 1);
        // The target is capped at the number of distinct keys that exist. The last row asks for
        // 300 keys out of 256 and would otherwise loop without end.
        while (static_cast<int> (keys.size()) < std::min<int> (row.count, static_cast<int> (row.keyLimit)))
        {
            const uint32_t k = pick (rng);
            if (std::find (keys.begin(), keys.end(), k) == keys.end())
                keys.push_back (k);
        }
        if (row.presorted)
            std::sort (keys.begin(), keys.end());
        // The other fields are computed from the key, so a tap whose parts were separated gives
        // itself away. Key 1000 has delay 23, gain 500, bus 4 and channel 0. Half of a key below
        // 2^20 is exact in float.
        for (uint32_t k : keys)
            frame->taps[frame->count++] = { k, static_cast<int32_t> (k % 977), static_cast<float> (k) * 0.5f,
                                            static_cast<uint8_t> (k % 6), static_cast<uint8_t> (k & 1) };
        EarlyField::sortTaps (*frame);
        std::sort (keys.begin(), keys.end());
        ASSERT_EQ (frame->count, static_cast<int> (keys.size()));
        for (int i = 0; i < frame->count; ++i)
        {
            const EarlyTap& t = frame->taps[i];
            ASSERT_EQ (t.key, keys[static_cast<size_t> (i)]) << i;
            ASSERT_EQ (t.delay, static_cast<int32_t> (t.key % 977));
            ASSERT_EQ (t.gain, static_cast<float> (t.key) * 0.5f);
            ASSERT_EQ (t.bus, t.key % 6);
            ASSERT_EQ (t.channel, t.key & 1);
        }
    }
}

TEST (EarlyField, SortTapsOrdersFramesInTheImageWalkOrderAndNearMisses)
{
    // Frames in the order the image walk emits them (per channel, each path's two microphones
    // side by side, every path followed by its continuations), which make ascending runs per
    // channel and bus, and frames that are almost that but not quite: each must come out sorted
    // with every tap carried whole to the place of its key.
    constexpr uint32_t kBase = 8, kPlanes = 5;
    // A path's number lists its planes as digits in base 8: planes 2, 5 and 1 give (2 · 8 + 5) · 8
    // + 1 = 169. Delay and gain are taken from the position in the walk, so no two taps are alike.
    auto walk = [] (int channels) {
        std::vector<EarlyTap> taps;
        auto emit = [&] (int ch, uint32_t id, int order) {
            for (uint32_t mic = 0; mic < 2; ++mic)
                taps.push_back ({ (static_cast<uint32_t> (ch) << EarlyField::kChannelShift) | (mic != 0 ? EarlyField::kRightMicBit : 0u) | id,
                                  static_cast<int32_t> (taps.size()), 0.25f * static_cast<float> (taps.size()),
                                  static_cast<uint8_t> (order - 1 + 3 * static_cast<int> (mic)), static_cast<uint8_t> (ch) });
        };
        // Each channel has 5 + 25 + 125 paths at two microphones, which makes 310 taps, or 620 in
        // stereo.
        for (int ch = 0; ch < channels; ++ch)
            for (uint32_t a = 1; a <= kPlanes; ++a)
            {
                emit (ch, a, 1);
                for (uint32_t b = 1; b <= kPlanes; ++b)
                {
                    // Keys jump up and down along the walk, for example 1, 9, 73 to 77, then 10,
                    // yet those on any one bus keep rising. That is the order the altered rows
                    // disturb.
                    emit (ch, a * kBase + b, 2);
                    for (uint32_t c = 1; c <= kPlanes; ++c)
                        emit (ch, (a * kBase + b) * kBase + c, 3);
                }
            }
        return taps;
    };
    const struct
    {
        const char* name;
        int channels;
        void (*change) (std::vector<EarlyTap>&);
    } table[] = {
        { "stereo walk", 2, [] (std::vector<EarlyTap>&) {} },
        { "mono walk", 1, [] (std::vector<EarlyTap>&) {} },
        { "two taps of one run swapped", 2, [] (std::vector<EarlyTap>& t) { std::swap (t[2], t[12]); } },
        { "a first-order tap on the third-order bus", 2, [] (std::vector<EarlyTap>& t) { t[0].bus = 2; } },
        { "a last tap on a bus that does not exist", 2, [] (std::vector<EarlyTap>& t) { t.back().bus = EarlyField::kBuses; } },
        { "the two channels' halves swapped", 2,
          [] (std::vector<EarlyTap>& t) { std::rotate (t.begin(), t.begin() + static_cast<long> (t.size() / 2), t.end()); } },
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.name);
        std::vector<EarlyTap> taps = walk (row.channels);
        row.change (taps);
        // This has to come before the copy, which writes straight into the frame's fixed array.
        ASSERT_LE (taps.size(), static_cast<size_t> (EarlyField::kMaxTaps));
        auto frame = std::make_unique<Frame>();
        std::copy (taps.begin(), taps.end(), frame->taps);
        frame->count = static_cast<int32_t> (taps.size());
        EarlyField::sortTaps (*frame);
        // No two keys are equal, so the expected order is unique and it does not matter that
        // std::sort is not stable.
        std::sort (taps.begin(), taps.end(), [] (const EarlyTap& a, const EarlyTap& b) { return a.key < b.key; });
        ASSERT_EQ (frame->count, static_cast<int32_t> (taps.size()));
        for (size_t i = 0; i < taps.size(); ++i)
        {
            const EarlyTap& t = frame->taps[i];
            ASSERT_EQ (t.key, taps[i].key) << i;
            ASSERT_EQ (t.delay, taps[i].delay) << i;
            ASSERT_EQ (t.gain, taps[i].gain) << i;
            ASSERT_EQ (t.bus, taps[i].bus) << i;
            ASSERT_EQ (t.channel, taps[i].channel) << i;
        }
    }
}

TEST (EarlyField, RenderingInPiecesGivesTheSamplesOfWholeBlocks)
{
    // A field fed whole blocks and one fed the same signal in awkward pieces must agree sample
    // for sample through hand-overs (moving, arriving, leaving and taken-over taps, jumps), bus
    // tone glides, and reads that wrap round the history: pieces split stretches and bus runs
    // where whole blocks do not. Above 96 kHz the tone glides take their exact, interpolated path.
    for (double rate : { kRate, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto whole = preparedField (rate);
        auto pieces = preparedField (rate);
        const int maxDelay = whole->maxTapDelay();
        std::mt19937 rng (21);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        std::uniform_int_distribution<int> delayPick (1, maxDelay);

        // A pool of paths; each hand-over keeps most of them, nudges some and swaps a few.
        struct Path { uint32_t key; int delay; float gain; uint8_t bus; uint8_t channel; bool on; };
        std::vector<Path> paths;
        for (uint32_t id = 0; id < 120; ++id)
        {
            // The two lowest bits of the number select channel and microphone. Path 7 is on
            // channel 1 at the right microphone, and so on bus 7 % 3 + 3 = 4.
            const uint8_t channel = static_cast<uint8_t> (id % 2), right = static_cast<uint8_t> ((id / 2) % 2);
            const uint8_t bus = static_cast<uint8_t> (id % 3 + 3 * right);
            paths.push_back ({ (static_cast<uint32_t> (channel) << 15) | (right != 0 ? EarlyField::kRightMicBit : 0u) | id,
                               delayPick (rng), noise (rng), bus, channel, id % 5 != 0 });
        }
        // The pool is changed in place, so each frame grows out of the one before and most taps
        // find their old key again.
        auto nextFrame = [&] (int hand) {
            auto f = std::make_unique<Frame>();
            for (Path& p : paths)
            {
                // Out of ten outcomes, three move the delay by up to two samples, one switches the
                // path on or off, one draws a new gain, and five leave it alone.
                const int change = static_cast<int> (rng() % 10);
                if (change < 3)
                    p.delay = std::clamp (p.delay + static_cast<int> (rng() % 5) - 2, 1, maxDelay);
                else if (change == 3)
                    p.on = ! p.on;
                else if (change == 4)
                    p.gain = noise (rng);
                if (p.on)
                    f->taps[f->count++] = { p.key, p.delay, p.gain, p.bus, p.channel };
            }
            // The three remainders have different periods, so the buses do not change in step.
            // Hand-over 3 gives bus 4 the settings 0, 2 and 3.
            for (int b = 0; b < 6; ++b)
                f->bus[b] = { static_cast<float> ((hand + b) % 5) - 2.0f, static_cast<float> ((hand * b) % 7) - 3.0f,
                              static_cast<float> ((hand + 2 * b) % 4) };
            EarlyField::sortTaps (*f);
            return f;
        };

        auto first = nextFrame (0);
        whole->snapToFrame (*first);
        pieces->snapToFrame (*first);
        // The sizes add up to 256, so each block is cut in the same places: after 1, 32, 65, 129,
        // 136 and 236 samples. Most of these cuts fall inside a 32-sample stretch.
        const int sizes[] = { 1, 31, 33, 64, 7, 100, 20 };
        int sizeIndex = 0;
        std::vector<float> in0 (kBlock), in1 (kBlock), wholeL (kBlock), wholeR (kBlock), pieceL (kBlock), pieceR (kBlock);
        for (int block = 0; block < 40; ++block)
        {
            if (block % 3 != 2)
            {
                auto f = nextFrame (block);
                const bool jump = block % 11 == 7;
                // The double-length fades begin at blocks 12, 19 and 33. They are still running at
                // the next block, so the hand-overs tried at 13 and 34 are refused, and both
                // fields have to agree on that too.
                const int fade = block % 7 == 5 ? 2 * kBlock : kBlock;
                ASSERT_EQ (whole->setFrame (*f, fade, jump), pieces->setFrame (*f, fade, jump));
            }
            for (int i = 0; i < kBlock; ++i)
            {
                in0[static_cast<size_t> (i)] = noise (rng);
                in1[static_cast<size_t> (i)] = noise (rng);
            }
            // Both fields must start from the same nonzero contents, since they add to them and
            // float sums depend on the starting value.
            std::fill (wholeL.begin(), wholeL.end(), 0.25f);
            std::fill (wholeR.begin(), wholeR.end(), -0.25f);
            pieceL = wholeL;
            pieceR = wholeR;
            whole->render (in0.data(), in1.data(), wholeL.data(), wholeR.data(), kBlock);
            for (int done = 0; done < kBlock;)
            {
                // The index carries on from block to block, and the limit keeps a piece from
                // running past the end of the block.
                const int n = std::min (sizes[sizeIndex++ % 7], kBlock - done);
                pieces->render (in0.data() + done, in1.data() + done, pieceL.data() + done, pieceR.data() + done, n);
                done += n;
            }
            for (int i = 0; i < kBlock; ++i)
            {
                // The samples must be equal, not just close. Gains, filter coefficients and the
                // order of the additions may therefore not depend on where a call begins or ends.
                ASSERT_EQ (pieceL[static_cast<size_t> (i)], wholeL[static_cast<size_t> (i)]) << block << " " << i;
                ASSERT_EQ (pieceR[static_cast<size_t> (i)], wholeR[static_cast<size_t> (i)]) << block << " " << i;
            }
        }
        EXPECT_EQ (whole->activeCount(), pieces->activeCount());
    }
}

TEST (EarlyField, NothingAllocatesAfterPrepare)
{
    // Every room at its largest size: the longest paths of any room fit the field prepared once.
    auto field = preparedField();
    std::vector<float> in (kBlock, 0.25f), l (kBlock), r (kBlock);
    for (int room = 0; room < rooms::kCount; ++room)
    {
        SCOPED_TRACE (room);
        rooms::Model model;
        rooms::build (model, room, 1.4, 1.0);
        // The image set and both frames are created before the counting scope opens, so the calls
        // inside it work in memory that already exists.
        auto images = std::make_unique<ImageSet>();
        auto frame = std::make_unique<Frame>();
        auto frame2 = std::make_unique<Frame>();
        const V3 listener { model.stageCentreX, model.seatFarY, model.micHeight };

        lumerand::test::AllocationScope scope;
        const EarlyScene scene { &model, 0, kRate, images.get() };
        BusAcc acc[6];
        // The start value lies above any real delay, so the first path found can lower it.
        double minDelay = 1e9;
        const Facing facing { { 0, -1, 0 }, { 0, -1, 0 } };
        earlyTapsFor (scene, { model.stageCentreX - 3.0, model.stageNearY, model.sourceHeight }, listener, 0, facing, 0.5,
                      10.0, frame.get(), acc, minDelay, nullptr, 0);
        // The second call adds the taps of channel 1 to the same frame, behind those of channel 0.
        // For that reason the frame is sorted after both calls and not between them.
        earlyTapsFor (scene, { model.stageCentreX + 3.0, model.stageNearY, model.sourceHeight }, listener, 1, facing, 0.5,
                      10.0, frame.get(), acc, minDelay, nullptr, 0);
        EarlyField::sortTaps (*frame);
        field->snapToFrame (*frame);
        field->render (in.data(), in.data(), l.data(), r.data(), kBlock);
        earlyTapsFor (scene, { model.stageCentreX, model.stageFarY, model.sourceHeight }, listener, 0, facing, 0.5, 10.0,
                      frame2.get(), acc, minDelay, nullptr, 0);
        EarlyField::sortTaps (*frame2);
        field->setFrame (*frame2, kBlock, false);
        // The 100 samples end inside the 256-sample fade and the next call runs past its end, so
        // fading, finishing and settled rendering all happen while allocations are counted.
        field->render (in.data(), nullptr, l.data(), r.data(), 100);
        field->render (in.data(), nullptr, l.data(), r.data(), kBlock);
        field->clear();
        EXPECT_EQ (scope.count(), 0u);
        // An empty frame would pass the allocation check without any work being done, so this
        // makes sure that there were taps to render.
        EXPECT_GT (frame->count, 0);
    }
}
