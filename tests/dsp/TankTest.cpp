#include "dsp/RoomModels.h"
#include "dsp/Tank.h"
#include "dsp/TankLayout.h"
#include "dsp/TankShelf.h"
#include "dsp/TankTuning.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>
#include <random>
#include <set>
#include <vector>

using namespace lumerand::dsp;

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr int kLines = TankLayout::kLines;

bool isPrime (int n)
{
    if (n < 2)
        return false;
    for (int d = 2; d * d <= n; ++d)
        if (n % d == 0)
            return false;
    return true;
}

// shortfall: how many samples less than the layout's totals prepare is told, up to the kLines
// samples the tank accepts beyond them.
void prepareFor (Tank& tank, double rate, const TankLayout& layout, int shortfall = 0)
{
    tank.prepare (rate, layout.mainTotal() - shortfall, layout.lineTotal() - shortfall, layout.longestChainStage());
    ASSERT_TRUE (tank.setLayout (layout));
}

// |H(e^jw)| of one line's loop: low shelf, high shelf and broadband gain.
double lineLoopGain (const Tank& t, int i, double w)
{
    auto mag = [w] (double b0, double b1, double a1) {
        const double c = std::cos (w), s = std::sin (w);
        return std::sqrt (((b0 + b1 * c) * (b0 + b1 * c) + (b1 * s) * (b1 * s))
                          / ((1 + a1 * c) * (1 + a1 * c) + (a1 * s) * (a1 * s)));
    };
    return mag (t.lowB0[i], t.lowB1[i], t.lowA1[i]) * mag (t.highB0[i], t.highB1[i], t.highA1[i]) * t.lineGain[i];
}

std::vector<float> impulseResponse (Tank& tank, int n)
{
    std::vector<float> out ((size_t) n);
    for (int i = 0; i < n; ++i)
        out[(size_t) i] = tank.process (i == 0 ? 1.0f : 0.0f);
    return out;
}

// Reverberation time from the −5 to −35 dB span of the backward-integrated energy decay in the
// octave at 1 kHz. Two cookbook band-passes in series give the band fourth-order skirts: with one,
// the Club's bass, which rings three times longer than its mids, leaks in and reads 17 % long.
double t30At1k (const std::vector<float>& ir, double rate, double q = 1.414)
{
    const double w = 2.0 * kPi * 1000.0 / rate, alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<double> e (ir.size());
    double s1 = 0.0, s2 = 0.0, t1 = 0.0, t2 = 0.0;
    for (size_t i = 0; i < ir.size(); ++i)
    {
        const double x = ir[i], y = b0 * x + s1;
        s1 = -a1 * y + s2;
        s2 = b2 * x - a2 * y;
        const double u = b0 * y + t1;
        t1 = -a1 * u + t2;
        t2 = b2 * y - a2 * u;
        e[i] = u * u;
    }
    for (size_t i = e.size() - 1; i > 0; --i)
        e[i - 1] += e[i];

    // Least-squares line through the decay curve between −5 and −35 dB.
    const double total = e[0];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (size_t i = 0; i < e.size(); ++i)
    {
        const double db = 10.0 * std::log10 (e[i] / total);
        if (db > -5.0)
            continue;
        if (db < -35.0)
            break;
        const double t = (double) i / rate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++count;
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx); // dB per second
    return -60.0 / slope;
}
} // namespace

// ---- The frozen layout table --------------------------------------------------------------------

TEST (TankLayouts, EveryRowHasTheStatedProperties)
{
    for (int r = 0; r < rooms::kCount; ++r)
        for (int v = 0; v < 2; ++v)
        {
            SCOPED_TRACE (testing::Message() << "room " << r << " variant " << v);
            const int32_t* row = tanklayouts::kPairs[r][v];
            for (int i = 0; i < tanklayouts::kSlots; ++i)
                EXPECT_TRUE (isPrime (row[i])) << "slot " << i << ": " << row[i];
            EXPECT_EQ (std::set<int> (row, row + kLines).size(), 16u);
            EXPECT_EQ (std::set<int> (row + kLines, row + 2 * kLines).size(), 16u);
            const double span = (double) row[15] / row[0];
            EXPECT_GT (span, 2.75);
            EXPECT_LT (span, 3.25);

            for (int i = 1; i < kLines; ++i)
            {
                const bool swapped = r == 2 && v == 1 && (i == 7 || i == 10 || i == 12);
                EXPECT_EQ (row[i] < row[i - 1], swapped) << "slot " << i;
            }
            if (v == 0)
            {
                for (int rank = 1; rank < kLines; ++rank) // slot (7 × rank) mod 16 has that rank
                    EXPECT_LT (row[kLines + (7 * (rank - 1)) % 16], row[kLines + (7 * rank) % 16]);
            }
        }
}

TEST (TankLayouts, RowsFollowTheLayoutRuleWhereItReachesTheirRange)
{
    // These rows are the layout rule's own output at 48 kHz; the others were tuned by hand.
    const int ruleRows[][2] = { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0 }, { 3, 1 }, { 4, 0 }, { 5, 0 } };
    for (const auto& rv : ruleRows)
    {
        SCOPED_TRACE (testing::Message() << "room " << rv[0] << " variant " << rv[1]);
        const TankLayout l = tanks::layoutFor (rv[0], 48000.0, rv[1]);
        for (int i = 0; i < kLines; ++i)
        {
            EXPECT_EQ (l.mainLength[i], tanklayouts::kPairs[rv[0]][rv[1]][i]);
            EXPECT_EQ (l.lineAllpassLength[i], tanklayouts::kPairs[rv[0]][rv[1]][kLines + i]);
        }
    }
}

TEST (TankLayouts, RowsArePinnedPerRoom)
{
    // A room's rows are its tail: changing them changes that room's sound. A room appended to the
    // table leaves the others' hashes alone; its own sound is pinned by the golden traces.
    const uint32_t pinned[] = { 28300845u, 551953355u, 1158843371u, 3117887927u, 1999857657u, 629015179u };
    ASSERT_LE (std::size (pinned), (size_t) rooms::kCount);
    for (size_t r = 0; r < std::size (pinned); ++r)
    {
        uint32_t h = 2166136261u;
        for (const auto& row : tanklayouts::kPairs[r])
            for (int32_t x : row)
                h = (h ^ (uint32_t) x) * 16777619u;
        EXPECT_EQ (h, pinned[r]) << "room " << r << " (" << rooms::kNames[r] << "): its rows changed, and its tail with them";
    }
}

TEST (TankLayouts, LayoutFunction)
{
    const TankLayout l0 = tanks::layoutFor (0, 48000.0, 0);
    const int chain0[4] = { 53, 113, 179, 251 };
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (l0.chainAllpassLength[k], chain0[k]);
    EXPECT_FLOAT_EQ (l0.lineAllpassGain, 0.5f);
    EXPECT_FLOAT_EQ (l0.chainAllpassGain, 0.6f);
    EXPECT_FLOAT_EQ (TankLayout().chainAllpassGain, 0.62f);

    // Variant 1 avoids every length the rule computed for variant 0, at any rate.
    for (double rate : { 22050.0, 48000.0, 192000.0 })
        for (int r = 0; r < rooms::kCount; ++r)
        {
            const TankLayout a = tanks::layoutFor (r, rate, 0);
            const TankLayout b = tanks::layoutFor (r, rate, 1);
            std::set<int> first (a.mainLength, a.mainLength + kLines);
            first.insert (a.lineAllpassLength, a.lineAllpassLength + kLines);
            first.insert (a.chainAllpassLength, a.chainAllpassLength + 4);
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ (first.count (b.chainAllpassLength[k]), 0u) << rate << " room " << r;
        }
}

TEST (TankLayouts, ScaledLengthsStayDistinct)
{
    for (double rate : { 1000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int r = 0; r < rooms::kCount; ++r)
            for (int v = 0; v < 2; ++v)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, room " << r << " variant " << v);
                const TankLayout l = tanks::scaledLayout (r, rate, v);
                EXPECT_EQ (std::set<int> (l.mainLength, l.mainLength + kLines).size(), 16u);
                EXPECT_EQ (std::set<int> (l.lineAllpassLength, l.lineAllpassLength + kLines).size(), 16u);
                for (int i = 0; i < kLines; ++i)
                {
                    EXPECT_GE (l.mainLength[i], 2);
                    EXPECT_GE (l.lineAllpassLength[i], 2);
                    // Collisions move a length up by whole steps only, never by more than the set.
                    const long nominal = std::max (2L, std::lround (tanklayouts::kPairs[r][v][i] * rate / 48000.0));
                    EXPECT_GE (l.mainLength[i], nominal);
                    EXPECT_LE (l.mainLength[i], nominal + kLines);
                }
            }

    // At 1 kHz a length of 47 samples scales to 0.98: it becomes 2, not 1.
    EXPECT_EQ (tanks::scaledLayout (0, 1000.0, 0).lineAllpassLength[0], 2);
}

// ---- The tank ------------------------------------------------------------------------------------

TEST (Tank, ImpulseOnsetAndExactSilence)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        const TankLayout layout = tanks::scaledLayout (2, rate, 1);
        Tank tank;
        prepareFor (tank, rate, layout);
        const float rt[3] = { 1.0f, 0.8f, 0.5f };
        tank.setDecay (rt);

        const int shortest = *std::min_element (layout.mainLength, layout.mainLength + kLines);
        const std::vector<float> ir = impulseResponse (tank, shortest + 50);
        for (int i = 0; i < shortest; ++i)
            ASSERT_EQ (ir[(size_t) i], 0.0f) << "sample " << i;
        EXPECT_NE (ir[(size_t) shortest], 0.0f);

        // Noise in, clear, then silence must give exact zeros.
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        for (int i = 0; i < 20000; ++i)
            tank.process (noise (rng));
        tank.clear();
        for (int i = 0; i < 20000; ++i)
            ASSERT_EQ (tank.process (0.0f), 0.0f) << "sample " << i;

        // Loading a layout empties the tank too.
        for (int i = 0; i < 5000; ++i)
            tank.process (noise (rng));
        ASSERT_TRUE (tank.setLayout (layout));
        for (int i = 0; i < shortest; ++i)
            ASSERT_EQ (tank.process (0.0f), 0.0f);
    }
}

TEST (Tank, BlockProcessingGivesTheSameSamples)
{
    // Runs are cut at the shortest line; at 4 kHz some lines are only a few samples long. The
    // small room at 48 kHz has a shortest line that is not a whole number of 8-sample steps and
    // line allpasses that wrap in most runs; the large room at 96 kHz has diffuser stages longer
    // than a block. The block-processed tank gets buffers the layout fills to the last sample.
    struct Case
    {
        double rate;
        int room, variant;
    };
    for (const Case& k : { Case { 4000.0, 4, 1 }, Case { 48000.0, 4, 1 }, Case { 48000.0, 0, 0 }, Case { 96000.0, 5, 1 } })
    {
        const double rate = k.rate;
        const TankLayout layout = tanks::scaledLayout (k.room, rate, k.variant);
        Tank single, block;
        prepareFor (single, rate, layout);
        prepareFor (block, rate, layout, kLines);
        const float rt[3] = { 1.5f, 1.0f, 0.6f };
        single.setDecay (rt);
        block.setDecay (rt);

        std::mt19937 rng (11);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        std::vector<float> in (20000), expected (in.size()), got (in.size());
        for (auto& x : in)
            x = noise (rng);
        for (size_t i = 0; i < in.size(); ++i)
            expected[i] = single.process (in[i]);

        std::uniform_int_distribution<int> blockSize (1, 300);
        for (size_t done = 0; done < in.size();)
        {
            const int n = (int) std::min<size_t> ((size_t) blockSize (rng), in.size() - done);
            block.processBlock (in.data() + done, got.data() + done, n);
            done += (size_t) n;
        }
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ (got[i], expected[i]) << rate << " Hz, room " << k.room << ", sample " << i;
        // Even at a rate where the fit frequencies lie beyond Nyquist, the tail stays finite
        // and dies away.
        double late = 0.0;
        for (int i = 0; i < (int) (4.0 * rate); ++i)
        {
            const float y = single.process (0.0f);
            ASSERT_TRUE (std::isfinite (y));
            if (i > (int) (3.0 * rate))
                late += (double) y * y;
        }
        EXPECT_LT (late, 1e-6);
    }
}

TEST (Tank, RefusesALayoutThatDoesNotFit)
{
    const TankLayout small = tanks::scaledLayout (0, 48000.0, 0);
    const TankLayout large = tanks::scaledLayout (5, 48000.0, 0);
    Tank tank;
    prepareFor (tank, 48000.0, small);
    EXPECT_FALSE (tank.setLayout (large));
    EXPECT_EQ (tank.mainLength[15], small.mainLength[15]);

    Tank unprepared;
    EXPECT_FALSE (unprepared.setLayout (small));
}

TEST (Tank, DecayFit)
{
    const TankLayout layout = tanks::scaledLayout (3, 48000.0, 0);
    Tank tank;
    prepareFor (tank, 48000.0, layout);

    // The fit is exact at 1 kHz: each pass loses 60 dB × loop length / (rt × rate).
    const float rt[3] = { 2.4f, 1.8f, 0.9f };
    tank.setDecay (rt);
    for (int i = 0; i < kLines; ++i)
    {
        const double loop = layout.mainLength[i] + layout.lineAllpassLength[i];
        const auto db = [&] (double hz) { return 20.0 * std::log10 (lineLoopGain (tank, i, 2.0 * kPi * hz / 48000.0)); };
        EXPECT_NEAR (db (1000.0), -60.0 * loop / (1.8 * 48000.0), 2e-3) << "line " << i;
        // Five fitting passes leave the shelves within a few per cent at the outer points.
        EXPECT_NEAR (db (150.0) / (-60.0 * loop / (2.4 * 48000.0)), 1.0, 0.04) << "line " << i;
        EXPECT_NEAR (db (6000.0) / (-60.0 * loop / (0.9 * 48000.0)), 1.0, 0.04) << "line " << i;
    }

    // Zero, tiny and NaN times all count as 30 ms.
    const float floor[3] = { 0.03f, 0.03f, 0.03f };
    tank.setDecay (floor);
    const std::vector<float> expected (tank.lineGain, tank.lineGain + kLines);
    const float odd[3] = { 0.0f, 0.001f, std::nanf ("") };
    tank.setDecay (odd);
    EXPECT_EQ (std::vector<float> (tank.lineGain, tank.lineGain + kLines), expected);

    // However extreme the times, shelf gains stay within −40 … +20 dB.
    const float extremes[][3] = { { 0.03f, 60.0f, 0.03f }, { 60.0f, 0.03f, 60.0f }, { 0.0f, 100.0f, 100.0f } };
    for (const auto& x : extremes)
    {
        tank.setDecay (x);
        for (int i = 0; i < kLines; ++i)
        {
            const double lowDc = 20.0 * std::log10 ((tank.lowB0[i] + tank.lowB1[i]) / (1.0 + tank.lowA1[i]));
            const double highNyq = 20.0 * std::log10 ((tank.highB0[i] - tank.highB1[i]) / (1.0 - tank.highA1[i]));
            EXPECT_GE (lowDc, -40.01);
            EXPECT_LE (lowDc, 20.01);
            EXPECT_GE (highNyq, -40.01);
            EXPECT_LE (highNyq, 20.01);
        }
    }
}

TEST (Tank, LoopGainStaysBelowUnityForEveryRoom)
{
    // The Hadamard mix and the allpasses are lossless, so a line's loss filters alone decide
    // whether the network can grow: their gain must stay below 1 at every frequency.
    for (int r = 0; r < rooms::kCount; ++r)
        for (double size : { 0.7, 1.0, 1.4 })
            for (double bright : { -1.0, 0.0, 1.0 })
            {
                rooms::Model m;
                rooms::build (m, r, size, bright);
                float decay[3];
                tanks::decayTimes (m, decay);
                for (int v = 0; v < 2; ++v)
                {
                    Tank tank;
                    prepareFor (tank, 48000.0, tanks::scaledLayout (r, 48000.0, v));
                    tank.setDecay (decay);
                    double worst = 0.0;
                    for (int i = 0; i < kLines; ++i)
                        for (int k = 0; k <= 512; ++k)
                            worst = std::max (worst, lineLoopGain (tank, i, kPi * k / 512.0));
                    EXPECT_LT (20.0 * std::log10 (worst), 0.0)
                        << "room " << r << " size " << size << " bright " << bright << " variant " << v;
                }
            }
}

TEST (Tank, MeasuredDecayMatchesTheRoomModel)
{
    for (int r = 0; r < rooms::kCount; ++r)
    {
        rooms::Model m;
        rooms::build (m, r, 1.0, 0.0);
        float decay[3];
        tanks::decayTimes (m, decay);
        for (int v = 0; v < 2; ++v)
        {
            Tank tank;
            prepareFor (tank, 48000.0, tanks::scaledLayout (r, 48000.0, v));
            tank.setDecay (decay);
            const std::vector<float> ir = impulseResponse (tank, (int) ((3.0 * m.rt60[3] + 0.2) * 48000.0));
            const double t30 = t30At1k (ir, 48000.0);
            EXPECT_NEAR (t30 / m.rt60[3], 1.0, 0.05) << "room " << r << " variant " << v << ": T30 " << t30
                                                     << " s, model " << m.rt60[3] << " s";
        }
    }
}

TEST (Tank, SetDecayUnderARunningTailKeepsItsContents)
{
    const TankLayout layout = tanks::scaledLayout (1, 48000.0, 0);
    Tank a, b;
    prepareFor (a, 48000.0, layout);
    prepareFor (b, 48000.0, layout);
    const float slow[3] = { 3.0f, 3.0f, 3.0f }, fast[3] = { 0.5f, 0.5f, 0.5f };
    a.setDecay (slow);
    b.setDecay (slow);
    for (int i = 0; i < 4000; ++i)
    {
        a.process (i == 0 ? 1.0f : 0.0f);
        b.process (i == 0 ? 1.0f : 0.0f);
    }
    b.setDecay (fast);
    // Whatever sits in the lines now is read out unchanged: the first samples after the change
    // equal those of the tank that kept its decay, until the loss filters' memory reaches them.
    EXPECT_EQ (a.process (0.0f), b.process (0.0f));
    double ea = 0.0, eb = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        const float ya = a.process (0.0f), yb = b.process (0.0f);
        ea += ya * ya;
        eb += yb * yb;
    }
    EXPECT_GT (eb, 0.0);
    EXPECT_LT (eb, 0.5 * ea);
}

TEST (TankShelf, DesignAt48kMatchesTheMeasurementShelf)
{
    TankShelf s;
    s.design (48000.0);
    EXPECT_FLOAT_EQ (s.b0, 0.61491454f);
    EXPECT_FLOAT_EQ (s.b1, -0.90948504f);
    EXPECT_FLOAT_EQ (s.b2, 0.36224702f);
    EXPECT_FLOAT_EQ (s.a1, -1.5998175f);
    EXPECT_FLOAT_EQ (s.a2, 0.66749406f);
    EXPECT_NEAR (10.0 * std::log10 (s.magnitudeSquared (20000.0, 48000.0)), -4.77, 0.05);
    EXPECT_NEAR (10.0 * std::log10 (s.magnitudeSquared (50.0, 48000.0)), 0.0, 0.01);

    // At a low rate the corner follows 0.45 × rate.
    s.design (4000.0);
    EXPECT_NEAR (10.0 * std::log10 (s.magnitudeSquared (1990.0, 4000.0)), -4.77, 0.3);
}

TEST (Tank, RunsWithoutAllocating)
{
    const TankLayout a = tanks::scaledLayout (5, 48000.0, 1);
    const TankLayout b = tanks::scaledLayout (0, 48000.0, 0);
    Tank tank;
    prepareFor (tank, 48000.0, a);
    const float rt[3] = { 2.0f, 1.5f, 1.0f };
    lumerand::test::AllocationScope scope;
    tank.setDecay (rt);
    float sum = 0.0f;
    for (int i = 0; i < 1000; ++i)
        sum += tank.process (i == 0 ? 1.0f : 0.0f);
    float buffer[1000];
    std::fill (buffer, buffer + 1000, 0.25f);
    tank.processBlock (buffer, buffer, 1000);
    tank.setLayout (b);
    tank.setDecay (rt);
    tank.clear();
    EXPECT_EQ (scope.count(), 0u);
    EXPECT_TRUE (std::isfinite (sum));
}
