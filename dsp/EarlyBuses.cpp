// The early field's six buses: each with gliding shelves, an air low-pass and two allpass stages,
// run side by side as the lanes of one vector (see Filters.h, FilterLanes.h).

#include "dsp/EarlyField.h"

#include "dsp/FilterDesign.h"
#include "dsp/FilterLanes.h"
#include "dsp/simd/Transpose.h"

#include <algorithm>

namespace lumerand::dsp
{
namespace
{
using simd::F8;

/** a + b + c, or 0 + a + b + c: the gliding buses have always summed from zero (which turns a
    −0 into +0), the steady ones not, and each keeps its own samples. */
template <bool kFromZero, typename T>
LUMERAND_SIMD_INLINE T sumOfThree (T a, T b, T c) noexcept
{
    if constexpr (kFromZero)
        return T {} + a + b + c;
    else
        return a + b + c;
}

/** Runs the six bus chains over n samples through `step` (one sample of every bus in, one out):
    eight samples of the six bus buffers are turned round in registers into eight vectors of one
    sample each, and the results turned back into eight samples per bus and added into the room
    pair (buses 0..2 left, 3..5 right). */
template <bool kFromZero, typename Step>
LUMERAND_SIMD_INLINE void runBusLanes (const float* const (&in)[EarlyField::kBuses], float* __restrict roomL, float* __restrict roomR,
                                       int n, Step&& step) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        F8 m[8] = { simd::load<F8> (in[0] + i), simd::load<F8> (in[1] + i), simd::load<F8> (in[2] + i), simd::load<F8> (in[3] + i), simd::load<F8> (in[4] + i),
                      simd::load<F8> (in[5] + i), F8 {}, F8 {} };
        simd::transpose8 (m);
        for (auto& v : m)
            v = step (v);
        simd::transpose8 (m);
        simd::store (roomL + i, simd::load<F8> (roomL + i) + sumOfThree<kFromZero> (m[0], m[1], m[2]));
        simd::store (roomR + i, simd::load<F8> (roomR + i) + sumOfThree<kFromZero> (m[3], m[4], m[5]));
    }
    for (; i < n; ++i)
    {
        const F8 y = step (F8 { in[0][i], in[1][i], in[2][i], in[3][i], in[4][i], in[5][i], 0.0f, 0.0f });
        roomL[i] += sumOfThree<kFromZero> (y[0], y[1], y[2]);
        roomR[i] += sumOfThree<kFromZero> (y[3], y[4], y[5]);
    }
}
} // namespace

/** The six bus chains (low shelf, high shelf, air, two allpasses) as lanes of one vector; lanes
    6 and 7 are silent. Lane by lane the filters' own arithmetic (Filters.h). */
struct EarlyField::BusLanes
{
    BiquadOf<F8> low, high;
    OnePoleOf<F8> air;
    /** Each allpass stage's delay is one sample: what it reads next is what it wrote last. */
    F8 ap1Last, ap1Gain, ap2Last, ap2Gain;

    LUMERAND_SIMD_INLINE F8 process (const F8& u) noexcept
    {
        const F8 o1 = allpassStep (ap1Gain, ap1Last, air.process (high.process (low.process (u))), ap1Last);
        return allpassStep (ap2Gain, ap2Last, o1, ap2Last);
    }
};

void EarlyField::designBusTone (const Frame& frame, int glideLength) noexcept
{
    const double lowHz = std::min (0.45 * rate, design::kEarlyLowShelfHz);
    const double highHz = std::min (0.45 * rate, design::kEarlyHighShelfHz);
    for (int b = 0; b < kBuses; ++b)
    {
        const EarlyBusSettings& s = frame.bus[b];
        lowShelves[b].glideTo (design::toFloat (design::lowShelf (rate, lowHz, s.lowShelfDb)), glideLength);
        highShelves[b].glideTo (design::toFloat (design::highShelf (rate, highHz, s.highShelfDb)), glideLength);
        airFilters[b].glideTo (design::airLowPass (rate, s.airDb), glideLength);
    }
}

void EarlyField::processBuses (float* roomL, float* roomR, int n) noexcept
{
    bool gliding = false, exact = false;
    for (int b = 0; b < kBuses; ++b)
    {
        gliding = gliding || lowShelves[b].gliding() || highShelves[b].gliding() || airFilters[b].gliding();
        exact = exact || lowShelves[b].exact || highShelves[b].exact || airFilters[b].exact;
    }
    if (! gliding)
        simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA { processSteadyBuses (roomL, roomR, n); });
    else if (! exact)
        simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA { processGlidingBuses (roomL, roomR, n); });
    else
        processExactGlidingBuses (roomL, roomR, n);
}

void EarlyField::processExactGlidingBuses (float* roomL, float* roomR, int n) noexcept
{
    // Glides interpolated in double precision are rare (rates above 96 kHz): bus by bus through
    // the filters' own code.
    for (int i = 0; i < n; ++i)
    {
        float sum[2] = { 0.0f, 0.0f };
        for (int b = 0; b < kBuses; ++b)
        {
            float x = busBuffer[b][i];
            x = lowShelves[b].process (x);
            x = highShelves[b].process (x);
            x = airFilters[b].process (x);
            x = allpasses[b][0].process (x);
            x = allpasses[b][1].process (x);
            sum[b / 3] += x;
        }
        roomL[i] += sum[0];
        roomR[i] += sum[1];
    }
}

LUMERAND_SIMD_INLINE void EarlyField::processSteadyBuses (float* __restrict roomL, float* __restrict roomR, int n) noexcept
{
    // Steady coefficients: the six recursions run as lanes of one vector. Eight samples of the
    // six bus buffers are turned round in registers into eight vectors of one sample each, and
    // the results turned back into eight samples per bus.
    BusLanes lanes = loadBusLanes();
    const float* in[kBuses];
    for (int b = 0; b < kBuses; ++b)
        in[b] = busBuffer[b].get();
    runBusLanes<false> (in, roomL, roomR, n, [&lanes] (const F8& u) LUMERAND_SIMD_LAMBDA {
        return lanes.process (u);
    });
    storeBusLanes (lanes, n);
}

LUMERAND_SIMD_INLINE void EarlyField::processGlidingBuses (float* __restrict roomL, float* __restrict roomR, int n) noexcept
{
    // As processSteadyBuses, with every coefficient stepped per sample before it filters, lane by
    // lane as each filter's own glide steps it.
    BusLanes lanes = loadBusLanes();
    GlideLanes<F8, 5> lowGlide, highGlide;
    GlideLanes<F8, 2> airGlide;
    for (int b = 0; b < kBuses; ++b)
    {
        lowGlide.putLane (b, lowShelves[b]);
        highGlide.putLane (b, highShelves[b]);
        airGlide.putLane (b, airFilters[b]);
    }

    // Until the first glide ends, every gliding coefficient just takes its increment: the
    // whole eight-sample groups before that run without the end-of-glide bookkeeping.
    const int plain = std::clamp (std::min ({ lowGlide.stepsBeforeAnEnd(), highGlide.stepsBeforeAnEnd(), airGlide.stepsBeforeAnEnd() }),
                                  0, n)
                      / 8 * 8;
    lowGlide.startRun();
    highGlide.startRun();
    airGlide.startRun();
    const float* in[kBuses];
    for (int b = 0; b < kBuses; ++b)
        in[b] = busBuffer[b].get();
    runBusLanes<true> (in, roomL, roomR, plain, [&] (const F8& u) LUMERAND_SIMD_LAMBDA {
        lowGlide.step (lanes.low);
        highGlide.step (lanes.high);
        airGlide.step (lanes.air);
        return lanes.process (u);
    });
    lowGlide.consume (plain);
    highGlide.consume (plain);
    airGlide.consume (plain);

    for (int b = 0; b < kBuses; ++b)
        in[b] += plain;
    runBusLanes<true> (in, roomL + plain, roomR + plain, n - plain, [&] (const F8& u) LUMERAND_SIMD_LAMBDA {
        lowGlide.advance (lanes.low);
        highGlide.advance (lanes.high);
        airGlide.advance (lanes.air);
        return lanes.process (u);
    });

    for (int b = 0; b < kBuses; ++b)
    {
        takeCoefficients (lanes.low, b, lowShelves[b]);
        takeCoefficients (lanes.high, b, highShelves[b]);
        takeCoefficients (lanes.air, b, airFilters[b]);
        lowShelves[b].remaining = lowGlide.remaining[b];
        highShelves[b].remaining = highGlide.remaining[b];
        airFilters[b].remaining = airGlide.remaining[b];
    }
    storeBusLanes (lanes, n);
}

LUMERAND_SIMD_INLINE EarlyField::BusLanes EarlyField::loadBusLanes() const noexcept
{
    BusLanes l {};
    for (int b = 0; b < kBuses; ++b)
    {
        putLane (l.low, b, lowShelves[b]);
        putLane (l.high, b, highShelves[b]);
        putLane (l.air, b, airFilters[b]);
        const AllpassStage& s1 = allpasses[b][0];
        const AllpassStage& s2 = allpasses[b][1];
        l.ap1Last[b] = s1.buffer[static_cast<uint32_t> (s1.writeIndex - s1.delay + 1) & s1.mask];
        l.ap2Last[b] = s2.buffer[static_cast<uint32_t> (s2.writeIndex - s2.delay + 1) & s2.mask];
        l.ap1Gain[b] = s1.gain;
        l.ap2Gain[b] = s2.gain;
    }
    return l;
}

LUMERAND_SIMD_INLINE void EarlyField::storeBusLanes (const BusLanes& l, int n) noexcept
{
    for (int b = 0; b < kBuses; ++b)
    {
        takeMemory (l.low, b, lowShelves[b]);
        takeMemory (l.high, b, highShelves[b]);
        takeMemory (l.air, b, airFilters[b]);
        for (int k = 0; k < 2; ++k)
        {
            AllpassStage& ap = allpasses[b][k];
            ap.writeIndex = static_cast<int32_t> (static_cast<uint32_t> (ap.writeIndex + n) & ap.mask);
            ap.buffer[ap.writeIndex] = k == 0 ? l.ap1Last[b] : l.ap2Last[b];
        }
    }
}
} // namespace lumerand::dsp
