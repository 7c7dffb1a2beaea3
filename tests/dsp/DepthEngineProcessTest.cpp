#include "tests/dsp/DepthEngineProbe.h"
#include "tests/support/Noise.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace lumerand::dsp;

namespace
{
constexpr double kRate = 48000.0;
constexpr float kHalfPower = 0.70710677f;

using lumerand::test::noise;

std::unique_ptr<DepthEngineProbe> engineAt (double rate = kRate)
{
    auto e = std::make_unique<DepthEngineProbe>();
    e->prepare (rate, 512);
    return e;
}

/** A parameter change at an absolute sample position. */
struct Change
{
    int64_t at;
    std::function<void (DepthEngineProbe::Params&)> apply;
};

struct Output
{
    std::vector<float> left, right;
};

/** Drives an engine as a host would: blocks of `block` samples from `start`, cut at each change so
    that a change lands on its sample whatever the block size. With `inPlace` the engine renders
    into the input arrays. */
Output render (DepthEngineProbe& e, const std::vector<float>& inL, const std::vector<float>* inR, int block, int64_t start,
               const std::vector<Change>& changes = {}, bool inPlace = false)
{
    const size_t n = inL.size();
    Output out { inL, inR != nullptr ? *inR : std::vector<float> (n, 0.0f) };
    std::vector<float> srcL = inL, srcR = out.right;
    size_t next = 0;
    for (size_t done = 0; done < n;)
    {
        const int64_t pos = start + (int64_t) done;
        while (next < changes.size() && changes[next].at <= pos)
            changes[next++].apply (e.params);
        size_t len = std::min ((size_t) block, n - done);
        if (next < changes.size())
            len = std::min (len, (size_t) (changes[next].at - pos));
        if (inPlace)
            e.process (out.left.data() + done, inR != nullptr ? out.right.data() + done : nullptr, out.left.data() + done,
                       out.right.data() + done, (int) len, pos);
        else
            e.process (srcL.data() + done, inR != nullptr ? srcR.data() + done : nullptr, out.left.data() + done,
                       out.right.data() + done, (int) len, pos);
        done += len;
    }
    return out;
}

double maxDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max (worst, (double) std::fabs (a[i] - b[i]));
    return worst;
}

double energy (const std::vector<float>& v, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < std::min (to, v.size()); ++i)
        e += (double) v[i] * v[i];
    return e;
}

bool bitEqual (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), [] (float x, float y) {
               return std::memcmp (&x, &y, sizeof x) == 0;
           });
}

/** A scene with everything sounding: an off-centre source in a room with its tail. */
void sounding (DepthEngineProbe::Params& p, int room = 3)
{
    p = {};
    p.room = room;
    p.x = 0.4f;
    p.z = 0.5f;
    p.amount = 0.6f;
    p.aim = 0.3f;
}
} // namespace

TEST (EngineProcess, DryPathsAreBitExact)
{
    const auto in = noise (3000, 1), inR = noise (3000, 2);

    // A stereo source at the front centre, fully wide, without room: the input unchanged.
    {
        auto e = engineAt();
        e->params.x = 0.0f;
        e->params.z = 0.0f;
        e->params.width = 1.0f;
        e->params.amount = 0.0f;
        const Output out = render (*e, in, &inR, 256, 0);
        EXPECT_TRUE (bitEqual (out.left, in));
        EXPECT_TRUE (bitEqual (out.right, inR));
        const Output inPlace = render (*e, in, &inR, 100, 3000, {}, true);
        EXPECT_TRUE (bitEqual (inPlace.left, in));
        EXPECT_TRUE (bitEqual (inPlace.right, inR));
    }

    // Bypass from the start, whatever the scene: the dry pair, at half power per side for mono.
    for (const bool stereo : { true, false })
    {
        auto e = engineAt();
        sounding (e->params);
        e->params.bypass = true;
        const Output out = render (*e, in, stereo ? &inR : nullptr, 64, 0);
        std::vector<float> dryL = in, dryR = inR;
        if (! stereo)
        {
            for (float& s : dryL)
                s *= kHalfPower;
            dryR = dryL;
        }
        EXPECT_TRUE (bitEqual (out.left, dryL)) << "stereo " << stereo;
        EXPECT_TRUE (bitEqual (out.right, dryR)) << "stereo " << stereo;
    }
}

TEST (EngineProcess, BypassCrossfadesToTheDryInputOverFourBlocks)
{
    auto e = engineAt();
    sounding (e->params);
    const auto in = noise (8192, 3);
    const int64_t at = 2048;
    const Output out = render (*e, in, nullptr, 256, 0, { { at, [] (DepthEngineProbe::Params& p) { p.bypass = true; } } });
    const int cb = e->controlBlock;
    // Before the change the room sounds; after four blocks and the 1 ms smoothing the dry signal.
    double wet = 0.0;
    for (size_t i = (size_t) at - 256; i < (size_t) at; ++i)
        wet = std::max (wet, (double) std::fabs (out.left[i] - kHalfPower * in[i]));
    EXPECT_GT (wet, 1e-3);
    const size_t settled = (size_t) at + 4 * (size_t) cb + 2000;
    for (size_t i = settled; i < in.size(); ++i)
    {
        ASSERT_EQ (out.left[i], kHalfPower * in[i]) << i;
        ASSERT_EQ (out.right[i], kHalfPower * in[i]) << i;
    }
    // Half-way through the ramp the mix is neither.
    const size_t mid = (size_t) at + 2 * (size_t) cb;
    double partly = 0.0;
    for (size_t i = mid; i < mid + 64; ++i)
        partly = std::max (partly, (double) std::fabs (out.left[i] - kHalfPower * in[i]));
    EXPECT_GT (partly, 1e-4);
    EXPECT_LT (partly, wet);
}

TEST (EngineProcess, RunawayOutputSilencesTheBlockAndStartsAfresh)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float value;
        bool right;
        bool blows;
    };
    const Case cases[] = {
        { "NaN left", nan, false, true },  { "10001 right", 10001.0f, true, true }, { "-10001 left", -10001.0f, false, true },
        { "infinity right", inf, true, true }, { "10000 passes", 10000.0f, false, false },
    };
    const int block = 512;
    const auto clean = noise ((size_t) block, 4);
    for (const Case& c : cases)
    {
        // A dry stereo pass-through carries the value straight to the output.
        auto e = engineAt();
        e->params.z = 0.0f;
        e->params.amount = 0.0f;
        std::vector<float> l = noise ((size_t) block, 5), r = noise ((size_t) block, 6);
        (c.right ? r : l)[300] = c.value;
        std::vector<float> outL (block), outR (block);
        e->process (l.data(), r.data(), outL.data(), outR.data(), block, 0);
        if (! c.blows)
        {
            EXPECT_EQ ((c.right ? outR : outL)[300], c.value) << c.name;
            continue;
        }
        for (int i = 0; i < block; ++i)
        {
            ASSERT_EQ (outL[i], 0.0f) << c.name;
            ASSERT_EQ (outR[i], 0.0f) << c.name;
        }
        EXPECT_FALSE (e->smoothersPrimed) << c.name;
    }

    // A non-number inside a sounding room poisons the tanks; the reset clears them, so the next
    // block is exactly what a fresh engine renders.
    auto e = engineAt();
    auto fresh = engineAt();
    sounding (e->params);
    sounding (fresh->params);
    render (*e, noise (4096, 7), nullptr, 256, 0);
    std::vector<float> poisoned = noise ((size_t) block, 8), outL (block), outR (block);
    poisoned[10] = nan;
    e->process (poisoned.data(), nullptr, outL.data(), outR.data(), block, 4096);
    EXPECT_TRUE (std::all_of (outL.begin(), outL.end(), [] (float s) { return s == 0.0f; }));
    const Output after = render (*e, clean, nullptr, block, 4096 + block);
    const Output reference = render (*fresh, clean, nullptr, block, 4096 + block);
    EXPECT_TRUE (bitEqual (after.left, reference.left));
    EXPECT_TRUE (bitEqual (after.right, reference.right));
}

TEST (EngineProcess, OutputDoesNotDependOnTheBlockSize)
{
    // A moving source, a room change while the tail rings, an array change, a monitor change and
    // a bypass toggle, with blocks starting off the control grid.
    const size_t n = 60000;
    const auto inL = noise (n, 11), inR = noise (n, 12);
    const int64_t start = 300;
    std::vector<Change> changes;
    for (int k = 1; k < 20; ++k)
        changes.push_back ({ start + 1500 * k + 37 * k, [k] (DepthEngineProbe::Params& p) {
                                p.x = (float) std::sin (0.7 * k);
                                p.z = (float) (0.5 + 0.45 * std::cos (0.45 * k));
                            } });
    changes.push_back ({ start + 9000, [] (DepthEngineProbe::Params& p) { p.room = 5; } });
    changes.push_back ({ start + 30000, [] (DepthEngineProbe::Params& p) { p.array = 2; } });
    changes.push_back ({ start + 41000, [] (DepthEngineProbe::Params& p) { p.monitor = 1; } });
    changes.push_back ({ start + 47000, [] (DepthEngineProbe::Params& p) { p.bypass = true; } });
    std::sort (changes.begin(), changes.end(), [] (const Change& a, const Change& b) { return a.at < b.at; });

    for (const bool stereo : { true, false })
    {
        auto reference = engineAt();
        sounding (reference->params, 1);
        const Output want = render (*reference, inL, stereo ? &inR : nullptr, 256, start, changes);
        EXPECT_EQ (reference->appliedRoom, 5);
        for (const int block : { 1, 7, 64, 1000, 4096 })
        {
            auto e = engineAt();
            sounding (e->params, 1);
            const Output got = render (*e, inL, stereo ? &inR : nullptr, block, start, changes, block == 7);
            EXPECT_LE (maxDifference (got.left, want.left), 1e-6) << "block " << block << " stereo " << stereo;
            EXPECT_LE (maxDifference (got.right, want.right), 1e-6) << "block " << block << " stereo " << stereo;
        }
    }
}

TEST (EngineProcess, NegativePositionsKeepTheGrid)
{
    const auto in = noise (3000, 13);
    auto a = engineAt(), b = engineAt();
    sounding (a->params);
    sounding (b->params);
    const Output x = render (*a, in, nullptr, 256, -1000);
    const Output y = render (*b, in, nullptr, 7, -1000);
    EXPECT_LE (maxDifference (x.left, y.left), 1e-6);
    EXPECT_LE (maxDifference (x.right, y.right), 1e-6);
}

TEST (EngineProcess, InPlaceEqualsSeparateBuffers)
{
    const auto inL = noise (20000, 14), inR = noise (20000, 15);
    for (const bool stereo : { true, false })
    {
        auto a = engineAt(), b = engineAt();
        sounding (a->params);
        sounding (b->params);
        const Output separate = render (*a, inL, stereo ? &inR : nullptr, 480, 0);
        const Output inPlace = render (*b, inL, stereo ? &inR : nullptr, 480, 0, {}, true);
        EXPECT_TRUE (bitEqual (separate.left, inPlace.left)) << stereo;
        EXPECT_TRUE (bitEqual (separate.right, inPlace.right)) << stereo;
    }
}

TEST (EngineProcess, MirroredSourcesGiveMirroredOutputs)
{
    // Every room is symmetric about its stage centre line: with the tail off, a mono source at x
    // heard on the left is the source at −x heard on the right.
    const auto in = noise (12000, 16);
    struct Pose
    {
        float x, z, aim, seat;
    };
    const Pose poses[] = { { 0.0f, 0.3f, 0.0f, 0.3f }, { 0.37f, 0.1f, 0.5f, 0.0f }, { 0.9f, 0.8f, 1.0f, 1.0f },
                           { 0.05f, 0.55f, 0.25f, 0.6f } };
    for (int room = 0; room < rooms::kCount; ++room)
        for (int array = 0; array < arrays::kCount; ++array)
            for (const Pose& pose : poses)
            {
                Output side[2];
                for (int s = 0; s < 2; ++s)
                {
                    auto e = engineAt();
                    DepthEngineProbe::Params& p = e->params;
                    p.room = room;
                    p.array = array;
                    p.eco = 1;
                    p.amount = 0.8f;
                    p.x = s == 0 ? pose.x : -pose.x;
                    p.z = pose.z;
                    p.aim = pose.aim;
                    p.seat = pose.seat;
                    side[s] = render (*e, in, nullptr, 512, 0);
                }
                EXPECT_LE (maxDifference (side[0].left, side[1].right), 1e-5)
                    << "room " << room << " array " << array << " x " << pose.x;
                EXPECT_LE (maxDifference (side[0].right, side[1].left), 1e-5)
                    << "room " << room << " array " << array << " x " << pose.x;
            }
}

TEST (EngineProcess, RoomChangeLetsTheOldTailRingForItsFade)
{
    // A burst into the Echo Chamber, then silence; the room changes while the tail rings. Tail
    // only (reflections off, room monitor) so the tanks are all that is heard.
    const int cb = 256;
    const size_t burst = 4096, n = 48000 * 2;
    std::vector<float> in = noise (n, 17);
    std::fill (in.begin() + (long) burst, in.end(), 0.0f);
    const int64_t change = 16 * cb; // on the grid: the tick of this sample takes it
    const auto setUp = [] (DepthEngineProbe::Params& p) {
        sounding (p, 3);
        p.erTrim = -30.0f;
        p.monitor = 2;
    };

    auto still = engineAt(), moved = engineAt();
    setUp (still->params);
    setUp (moved->params);
    const Output a = render (*still, in, nullptr, 256, 0);
    const Output b = render (*moved, in, nullptr, 256, 0, { { change, [] (DepthEngineProbe::Params& p) { p.room = 0; } } });
    EXPECT_EQ (moved->tankRoom, 0);

    const auto fadeLength = (size_t) (0.35 * kRate);
    const size_t c = (size_t) change;
    // Just after the change the old tail goes on unchanged but for the start of its fade.
    EXPECT_LT (energy (b.left, c, c + 480), 1.01 * energy (a.left, c, c + 480));
    EXPECT_GT (energy (b.left, c, c + 480), 0.98 * energy (a.left, c, c + 480));
    // Towards the end of 0.35 s it is still there, lowered by the quarter-cosine fade.
    const size_t late = c + fadeLength - 2400;
    const double fadeGain = std::cos (1.5707963 * (double) (late + 1200 - c) / (double) fadeLength);
    const double ratio = energy (b.left, late, late + 2400) / energy (a.left, late, late + 2400);
    EXPECT_NEAR (ratio, fadeGain * fadeGain, 0.03);
    EXPECT_GT (energy (b.left, late, late + 2400), 0.0);
    // After the turn the new room's tanks start empty: with no input, (nearly) nothing.
    const double before = energy (a.left, c, c + fadeLength);
    EXPECT_LT (energy (b.left, c + fadeLength + 2400, n) + energy (b.right, c + fadeLength + 2400, n), 1e-9 * before);
}

TEST (EngineProcess, RoomChangeWithTheTailIdleLoadsAtOnce)
{
    auto e = engineAt();
    e->params.room = 3;
    e->params.eco = 1;
    const auto in = noise (1024, 18);
    render (*e, in, nullptr, 256, 0);
    ASSERT_FALSE (e->tailActive);
    e->params.room = 4;
    render (*e, in, nullptr, 256, 1024);
    EXPECT_EQ (e->tankRoom, 4);
    EXPECT_EQ (e->tankFadeState, 0);
}

TEST (EngineProcess, IdleTailIsEmptiedAndNeverReplays)
{
    auto e = engineAt();
    sounding (e->params, 5);
    e->params.monitor = 2;
    e->params.erTrim = -30.0f;
    const size_t second = 48000;
    render (*e, noise (second, 19), nullptr, 512, 0);
    ASSERT_TRUE (e->tailActive);

    // Eco stops the sends; the tail rings out and falls idle after its limit.
    e->params.eco = 1;
    std::vector<float> silence (second, 0.0f);
    int64_t pos = (int64_t) second;
    int64_t rendered = 0;
    while (e->tailActive && rendered < e->tailIdleLimit + 4 * (int64_t) second)
    {
        render (*e, silence, nullptr, 512, pos);
        pos += (int64_t) second;
        rendered += (int64_t) second;
    }
    EXPECT_FALSE (e->tailActive);
    EXPECT_GT (rendered, e->tailIdleLimit);
    EXPECT_TRUE (std::all_of (e->tankA.mainBuffer.begin(), e->tankA.mainBuffer.end(), [] (float s) { return s == 0.0f; }));
    EXPECT_TRUE (std::all_of (e->tankDelayLine.begin(), e->tankDelayLine.end(), [] (float s) { return s == 0.0f; }));

    // Back to the full tail with silent input: nothing stale comes out.
    e->params.eco = 0;
    const Output out = render (*e, silence, nullptr, 512, pos);
    EXPECT_TRUE (e->tailActive);
    EXPECT_EQ (energy (out.left, 0, second) + energy (out.right, 0, second), 0.0);
}

TEST (EngineProcess, EarlyFieldFallsIdleAfterItsLimit)
{
    auto e = engineAt();
    sounding (e->params, 2);
    render (*e, noise (4096, 20), nullptr, 256, 0);
    ASSERT_TRUE (e->earlyActive);
    e->params.erTrim = -30.0f;
    // The trim's smoothing, the ramp and the 1 ms glide settle well within a quarter second.
    std::vector<float> silence ((size_t) e->earlyIdleLimit + 12000, 0.0f);
    render (*e, silence, nullptr, 256, 4096);
    EXPECT_FALSE (e->earlyActive);
    EXPECT_EQ (e->earlyField.activeCount(), e->frame.count); // snapped to the current frame
}

TEST (EngineProcess, MonitorModes)
{
    const auto in = noise (12000, 21), inR = noise (12000, 22);
    const size_t settled = 4 * 256 + 2000;
    Output mode[5];
    for (int m = 0; m < 5; ++m)
    {
        auto e = engineAt();
        sounding (e->params, 4);
        e->params.eco = 1; // no tail: the room settles within the render
        mode[m] = render (*e, in, &inR, 256, 0, { { 1024, [m] (DepthEngineProbe::Params& p) { p.monitor = m; } } });
    }
    for (size_t i = 1024 + settled; i < in.size(); ++i)
    {
        ASSERT_EQ (mode[4].left[i], 0.0f) << "mute " << i;
        ASSERT_EQ (mode[4].right[i], 0.0f) << "mute " << i;
        ASSERT_NEAR (mode[1].left[i], mode[1].right[i], 1e-6) << "mono " << i;
        ASSERT_NEAR (mode[2].left[i] + mode[3].left[i], mode[0].left[i], 1e-6) << "room + direct " << i;
        ASSERT_NEAR ((mode[0].left[i] + mode[0].right[i]) / 2, mode[1].left[i], 1e-6) << "mono blend " << i;
    }
    // Mute fades over the four blocks rather than cutting.
    EXPECT_GT (energy (mode[4].left, 1024 + 512, 1024 + 768), 0.0);
    EXPECT_LT (energy (mode[4].left, 1024 + 512, 1024 + 768), energy (mode[0].left, 1024 + 512, 1024 + 768));
}

namespace
{
/** The gains fillGains-style: next() while the ramp moves, its output once it rests. */
std::vector<float> rampGains (GainRamp r, int n)
{
    std::vector<float> g ((size_t) n);
    for (float& v : g)
        v = r.isSteady() ? r.out : r.next();
    return g;
}

/** Drives an engine tick by tick: a stretch of 256 samples after each tick, cut in two where
    `cut` says, with `change` applied to the parameters before each tick. `observe` sees the engine
    after each tick and before its stretch renders. */
Output renderByTicks (DepthEngineProbe& e, const std::vector<float>& inL, const std::vector<float>* inR, int cut,
                      const std::function<void (DepthEngineProbe::Params&, int)>& change,
                      const std::function<void (const DepthEngineProbe&, int, size_t)>& observe)
{
    const size_t n = inL.size();
    Output out { std::vector<float> (n), std::vector<float> (n) };
    // The first block primes the engine and sets its channel layout.
    e.process (inL.data(), inR != nullptr ? inR->data() : nullptr, out.left.data(), out.right.data(), 256, 0);
    for (size_t at = 256, tick = 1; at + 256 <= n; at += 256, ++tick)
    {
        change (e.params, (int) tick);
        e.controlTick();
        observe (e, (int) tick, at);
        for (const auto& [from, to] : { std::pair { 0, cut }, std::pair { cut, 256 } })
            e.processSegment (inL.data() + at + from, inR != nullptr ? inR->data() + at + from : nullptr,
                              out.left.data() + at + from, out.right.data() + at + from, to - from);
    }
    return out;
}
} // namespace

TEST (EngineProcess, DirectPathFollowsItsFiltersAndRamps)
{
    // With the room muted by the monitor, the output is the direct path: each channel through its
    // air, bass and shelf filters, panned by its ramps. Rebuilt here from copies of those filters
    // and ramps, stretch by stretch, it must match sample for sample, gliding or settled.
    struct Case
    {
        const char* name;
        bool stereo;
        int cut;
        std::function<void (DepthEngineProbe::Params&, int)> change;
        bool glides;
    };
    const auto still = [] (DepthEngineProbe::Params&, int) {};
    const auto moving = [] (DepthEngineProbe::Params& p, int t) {
        p.x = (float) std::sin (0.3 * t);
        p.z = (float) (0.5 + 0.45 * std::cos (0.2 * t));
        p.air = t % 7 < 3 ? 2.0f : 0.3f;
    };
    const auto sizing = [] (DepthEngineProbe::Params& p, int t) { p.size = (t / 5) % 2 == 0 ? 1.4f : 0.7f; };
    const Case cases[] = {
        { "settled stereo", true, 256, still, false }, { "settled mono", false, 100, still, false },
        { "moving stereo", true, 256, moving, true },  { "moving stereo cut", true, 37, moving, true },
        { "moving mono", false, 200, moving, true },   { "size glide stereo", true, 128, sizing, true },
    };
    const auto inL = noise (256 * 60, 41), inR = noise (256 * 60, 42);
    for (const Case& c : cases)
    {
        auto e = engineAt();
        sounding (e->params);
        e->params.monitor = 3;
        size_t checked = 0, gliding = 0;
        std::vector<float> wantL (inL.size()), wantR (inL.size());
        const Output got = renderByTicks (*e, inL, c.stereo ? &inR : nullptr, c.cut, c.change,
                                          [&] (const DepthEngineProbe& s, int tick, size_t at) {
            if (tick < 8)
                return; // the monitor's fade
            const int channels = c.stereo ? 2 : 1;
            RampedOnePole air[2] { s.directAir[0], s.directAir[1] };
            RampedBiquad bass[2] { s.directBass[0], s.directBass[1] }, shelf[2] { s.directShelf[0], s.directShelf[1] };
            bool settled = true, active = false;
            for (int ch = 0; ch < channels; ++ch)
            {
                settled = settled && ! air[ch].gliding() && ! bass[ch].gliding() && ! shelf[ch].gliding();
                active = active || ! air[ch].isIdentity() || ! bass[ch].isIdentity() || ! shelf[ch].isIdentity();
            }
            gliding += settled ? 0 : 1;
            std::vector<float> y[2];
            for (int ch = 0; ch < channels; ++ch)
            {
                y[ch].assign ((ch == 0 ? inL : inR).begin() + (long) at, (ch == 0 ? inL : inR).begin() + (long) at + 256);
                // Settled, every stage runs; while one glides, a stage at identity is passed by.
                for (int part = 0; part < 2; ++part)
                {
                    const int from = part == 0 ? 0 : c.cut, len = (part == 0 ? c.cut : 256) - from;
                    if (len <= 0)
                        continue;
                    if ((settled && active) || ! air[ch].isIdentity())
                        air[ch].processBlock (y[ch].data() + from, len);
                    if ((settled && active) || ! bass[ch].isIdentity())
                        bass[ch].processBlock (y[ch].data() + from, len);
                    if ((settled && active) || ! shelf[ch].isIdentity())
                        shelf[ch].processBlock (y[ch].data() + from, len);
                }
            }
            const auto gl0 = rampGains (s.directLeft[0], 256), gr0 = rampGains (s.directRight[0], 256);
            const auto gl1 = rampGains (s.directLeft[1], 256), gr1 = rampGains (s.directRight[1], 256);
            for (size_t k = 0; k < 256; ++k)
            {
                wantL[at + k] = c.stereo ? gl0[k] * y[0][k] + gl1[k] * y[1][k] : gl0[k] * y[0][k];
                wantR[at + k] = c.stereo ? gr0[k] * y[0][k] + gr1[k] * y[1][k] : gr0[k] * y[0][k];
            }
            checked += 256;
        });
        ASSERT_GT (checked, 0u) << c.name;
        EXPECT_EQ (gliding > 0, c.glides) << c.name;
        for (size_t i = 8 * 256; i < inL.size() - inL.size() % 256; ++i)
        {
            ASSERT_EQ (got.left[i], wantL[i]) << c.name << " sample " << i;
            ASSERT_EQ (got.right[i], wantR[i]) << c.name << " sample " << i;
        }
    }
}

TEST (EngineProcess, MonoFoldAndBypassFollowTheirRampsToTheEnd)
{
    // The mono fold and the bypass mix act on the output of the same engine without them. Both
    // are rebuilt here from a copy of their ramp, tick by tick, through a change and its release,
    // including the stretch in which the ramp comes to rest.
    struct Case
    {
        const char* name;
        bool bypass;
        int on, off;
    };
    const Case cases[] = { { "mono fold", false, 10, 22 }, { "bypass", true, 10, 22 }, { "bypass quick", true, 3, 9 } };
    const auto inL = noise (256 * 40, 43), inR = noise (256 * 40, 44);
    for (const Case& c : cases)
    {
        const auto change = [&c] (DepthEngineProbe::Params& p, int t) {
            const bool on = t >= c.on && t < c.off;
            if (c.bypass)
                p.bypass = on;
            else
                p.monitor = on ? 1 : 0;
        };
        auto reference = engineAt();
        sounding (reference->params);
        const Output plain = renderByTicks (*reference, inL, &inR, 256, [] (DepthEngineProbe::Params&, int) {},
                                            [] (const DepthEngineProbe&, int, size_t) {});
        auto e = engineAt();
        sounding (e->params);
        std::vector<float> wantL = plain.left, wantR = plain.right;
        size_t moving = 0;
        const Output got = renderByTicks (*e, inL, &inR, 100, change, [&] (const DepthEngineProbe& s, int, size_t at) {
            const GainRamp& r = c.bypass ? s.bypassMix : s.monitorMono;
            moving += r.isSteady() ? 0 : 1;
            const auto g = rampGains (r, 256);
            for (size_t k = 0; k < 256; ++k)
            {
                float& l = wantL[at + k];
                float& rr = wantR[at + k];
                if (c.bypass)
                {
                    l = (1.0f - g[k]) * l + g[k] * inL[at + k];
                    rr = (1.0f - g[k]) * rr + g[k] * inR[at + k];
                }
                else if (g[k] != 0.0f)
                {
                    const float m = (l + rr) / 2.0f;
                    l += g[k] * (m - l);
                    rr += g[k] * (m - rr);
                }
            }
        });
        EXPECT_GE (moving, 8u) << c.name;
        for (size_t i = 256; i < inL.size(); ++i)
        {
            ASSERT_EQ (got.left[i], wantL[i]) << c.name << " sample " << i;
            ASSERT_EQ (got.right[i], wantR[i]) << c.name << " sample " << i;
        }
    }
}

TEST (EngineProcess, ChannelLayoutChangeTicksAtOnce)
{
    auto e = engineAt();
    sounding (e->params);
    const auto in = noise (1000, 23);
    render (*e, in, nullptr, 100, 0);
    EXPECT_EQ (e->cues.inputChannels, 1);
    // Mid-grid: without the forced tick the stereo source would wait for sample 1024.
    std::vector<float> l (10), r (10), oL (10), oR (10);
    e->process (in.data(), in.data(), oL.data(), oR.data(), 10, 1000);
    EXPECT_EQ (e->cues.inputChannels, 2);
    EXPECT_TRUE (e->smoothersPrimed);
    EXPECT_EQ (e->directLeft[1].step, 0.0f); // snapped, not ramping
}

TEST (EngineProcess, NothingAllocatesWhileRendering)
{
    auto e = engineAt();
    sounding (e->params);
    const auto inL = noise (96000, 24), inR = noise (96000, 25);
    std::vector<float> outL (inL.size()), outR (inL.size());
    const int block = 300;
    lumerand::test::AllocationScope scope;
    for (size_t done = 0, k = 0; done + block <= inL.size(); done += block, ++k)
    {
        DepthEngineProbe::Params& p = e->params;
        p.room = (int) (k / 40) % rooms::kCount;
        p.array = (int) (k / 23) % arrays::kCount;
        p.monitor = (int) (k / 17) % 5;
        p.bypass = (k / 29) % 2 == 1;
        p.x = (float) std::sin (0.05 * (double) k);
        const bool stereo = (k / 50) % 2 == 1;
        e->process (inL.data() + done, stereo ? inR.data() + done : nullptr, outL.data() + done, outR.data() + done, block,
                    (int64_t) done);
    }
    EXPECT_EQ (scope.count(), 0u);
}

TEST (EngineProcess, ProbeAfterResetReportsEachSceneAsAFreshEngine)
{
    // The stage view's probe: one engine prepared for blocks of 64, reset before every probe,
    // 64 samples of silence at position 0, then only the cue block is read.
    auto probe = std::make_unique<DepthEngineProbe>();
    probe->prepare (48000.0, 64);
    std::vector<float> silence (64, 0.0f), outL (64), outR (64);
    struct Scene
    {
        float x, z;
        bool stereo;
        int room;
    };
    const Scene scenes[] = { { 0.0f, 0.0f, false, 0 }, { -0.8f, 0.9f, true, 5 }, { 0.5f, 0.4f, false, 2 }, { 0.5f, 0.4f, true, 2 } };
    for (const Scene& s : scenes)
    {
        DepthEngineProbe::Params p;
        p.x = s.x;
        p.z = s.z;
        p.levelLock = true;
        p.room = s.room;
        p.amount = 0.4f;

        probe->reset();
        probe->params = p;
        {
            lumerand::test::AllocationScope scope;
            probe->process (silence.data(), s.stereo ? silence.data() : nullptr, outL.data(), outR.data(), 64, 0);
            EXPECT_EQ (scope.count(), 0u);
        }

        auto fresh = std::make_unique<DepthEngineProbe>();
        fresh->prepare (48000.0, 64);
        fresh->params = p;
        fresh->process (silence.data(), s.stereo ? silence.data() : nullptr, outL.data(), outR.data(), 64, 0);

        EXPECT_EQ (probe->cues.inputChannels, s.stereo ? 2 : 1);
        EXPECT_EQ (probe->cues.room, s.room);
        EXPECT_EQ (probe->cues.distance, fresh->cues.distance) << s.x;
        EXPECT_EQ (probe->cues.levelLockDb, fresh->cues.levelLockDb) << s.x;
        EXPECT_EQ (probe->cues.drrDb, fresh->cues.drrDb) << s.x;
        EXPECT_EQ (probe->cues.firstReflectionMs, fresh->cues.firstReflectionMs) << s.x;
    }
}
