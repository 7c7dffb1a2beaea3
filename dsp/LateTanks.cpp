// The room engine's late field (see LateTanks.h): the sends into the tanks, their input delay and
// the crossfade of a room change, the tanks themselves, and their output stage (shelves, the
// array's crossover and the mix into the room pair).

#include "dsp/LateTanks.h"
#include "dsp/Constants.h"
#include "dsp/EngineParams.h"
#include "dsp/FilterLanes.h"
#include "dsp/GainLanes.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace lumerand::dsp
{
namespace
{
using simd::F4;
using simd::F8;
using simd::I8;
using gains::mixWithGains;
using gains::restingGains;

constexpr double kHalfPi = 1.57079632679489661923;
constexpr float kHalfPower = 0.70710677f;
/** The old room's tail rings out for this long before the tanks are reloaded, s. */
constexpr double kTankFadeOutSeconds = 0.35;
/** The tank input waits this share of the mixing time. */
constexpr double kTankDelayShare = 0.45;

// The largest tank input delay over all rooms at their largest size, ms.
double longestTankDelayMs()
{
    double longest = 0.0;
    for (int r = 0; r < rooms::kCount; ++r)
    {
        rooms::Model m;
        rooms::build (m, r, 1.4, 1.0);
        longest = std::max (longest, kTankDelayShare * m.mixingTimeMs);
    }
    return longest;
}

/** Copies count samples into a ring (a power of two long) from position `at` on. */
void writeRing (float* ring, uint32_t mask, uint32_t at, const float* from, int count) noexcept
{
    const int first = std::min (count, (int) (mask + 1 - at));
    std::copy_n (from, first, ring + at);
    std::copy_n (from + first, count - first, ring);
}

/** Copies count samples out of a ring from position `at` on. */
void readRing (const float* ring, uint32_t mask, uint32_t at, float* to, int count) noexcept
{
    const int first = std::min (count, (int) (mask + 1 - at));
    std::copy_n (ring + at, first, to);
    std::copy_n (ring, count - first, to + first);
}

/** The crossfade between two read points of a ring over count samples, the fade at `pos` of
    `length` samples: the sample loop's arithmetic, eight samples a step between the wraps. */
LUMERAND_SIMD_INLINE void crossfadeRing (const float* ring, uint32_t mask, uint32_t fromAt, uint32_t toAt, float* out,
                                         int pos, int length, int count) noexcept
{
    const float total = (float) length;
    const I8 steps { 0, 1, 2, 3, 4, 5, 6, 7 };
    for (int j = 0; j < count;)
    {
        const uint32_t f = (fromAt + (uint32_t) j) & mask, t = (toAt + (uint32_t) j) & mask;
        const int chunk = std::min ({ count - j, (int) (mask + 1 - f), (int) (mask + 1 - t) });
        const float* const older = ring + f;
        const float* const newer = ring + t;
        float* const o = out + j;
        int q = 0;
        for (; q + 8 <= chunk; q += 8)
        {
            const F8 g = __builtin_convertvector (steps + (pos + j + q), F8) / total;
            simd::store (o + q, (1.0f - g) * simd::load<F8> (older + q) + g * simd::load<F8> (newer + q));
        }
        for (; q < chunk; ++q)
        {
            const float g = (float) (pos + j + q) / total;
            o[q] = (1.0f - g) * older[q] + g * newer[q];
        }
        j += chunk;
    }
}

/** The six array filters as lanes of one vector: the first stages of the M low-pass and of the A
    and B high-passes in the lower half, their second stages in the upper half (one lane of each
    half idles). The second stages run two samples behind the first, on what those gave then, so
    that no lane waits on another within a sample. Each lane does ArrayFilter::process's
    arithmetic in its order, glide included, on its own samples. */
struct ArrayLanes
{
    StateVariableOf<F8> svf;
    GlideLanes<F8, 2> glide;
    I8 highPass {};

    static constexpr int kLane[6] = { 0, 4, 1, 5, 2, 6 }; // lane of each filter

    explicit ArrayLanes (const ArrayFilter* f) noexcept
    {
        for (int i = 0; i < 6; ++i)
        {
            const int l = kLane[i];
            svf.g[l] = f[i].g;
            svf.k[l] = f[i].k;
            svf.ic1[l] = f[i].ic1;
            svf.ic2[l] = f[i].ic2;
            glide.target[0][l] = f[i].targetG;
            glide.target[1][l] = f[i].targetK;
            glide.increment[0][l] = f[i].stepG;
            glide.increment[1][l] = f[i].stepK;
            glide.remaining[l] = f[i].remaining;
            highPass[l] = f[i].highPass != 0 ? -1 : 0;
        }
    }

    void storeInto (ArrayFilter* f) const noexcept
    {
        for (int i = 0; i < 6; ++i)
        {
            const int l = kLane[i];
            f[i].g = svf.g[l];
            f[i].k = svf.k[l];
            f[i].ic1 = svf.ic1[l];
            f[i].ic2 = svf.ic2[l];
            f[i].remaining = glide.remaining[l];
        }
    }

    /** ArrayFilter's per-sample glide step, in the lanes that take a sample now. */
    template <bool edge>
    LUMERAND_SIMD_INLINE void advanceGlide (const I8& live) noexcept
    {
        if constexpr (edge)
            glide.advance (svf, live);
        else
            glide.advance (svf);
    }

    /** One sample in the lanes that take one now; the others keep their memory. */
    template <bool edge>
    LUMERAND_SIMD_INLINE void filter (const F8& x, const F8& a1, const F8& a2, const F8& a3, const I8& live, F8& y) noexcept
    {
        F8 band, low, next1, next2;
        svf.step (x, a1, a2, a3, band, low, next1, next2);
        if constexpr (edge)
        {
            svf.ic1 = live ? next1 : svf.ic1;
            svf.ic2 = live ? next2 : svf.ic2;
        }
        else
        {
            svf.ic1 = next1;
            svf.ic2 = next2;
        }
        y = highPass ? x - svf.k * band - low : low;
    }
};

/** One step of the tanks' output stage: the shelves on sample i (while i < n) and the array
    filters on their samples of step i (see ArrayLanes); the M, A and B outputs of sample i − 2
    take the place of its fade, A and B samples. */
template <bool fading, bool gliding, bool edge>
LUMERAND_SIMD_INLINE void tankOutputStep (int i, int n, float* a, float* b, float* fade, float gainB, BiquadOf<float>& sa,
                                          BiquadOf<float>& sb, ArrayLanes& lanes, F8& a1, F8& a2, F8& a3, F4& previous,
                                          F4& older) noexcept
{
    static constexpr I8 firstStages { -1, -1, -1, -1, 0, 0, 0, 0 };
    const I8 live = (i < n ? firstStages : I8 {}) | (i >= 2 ? ~firstStages : I8 {});
    F4 x {};
    if (! edge || i < n)
    {
        float ya = sa.process (a[i]);
        float yb = sb.process (b[i]);
        if constexpr (fading)
        {
            ya *= fade[i];
            yb *= fade[i];
        }
        yb *= gainB;
        x = F4 { (ya + yb) * kHalfPower, ya, yb, 0.0f };
    }
    if constexpr (gliding)
    {
        lanes.advanceGlide<edge> (live);
        lanes.svf.coefficients (a1, a2, a3);
    }
    F8 y;
    lanes.filter<edge> (__builtin_shufflevector (x, older, 0, 1, 2, 3, 4, 5, 6, 7), a1, a2, a3, live, y);
    older = previous;
    previous = __builtin_shufflevector (y, y, 0, 1, 2, 3);
    if (! edge || i >= 2)
    {
        fade[i - 2] = y[4];
        a[i - 2] = y[5];
        b[i - 2] = y[6];
    }
}

/** The tanks' output stage over one stretch: shelves (and the fade-out of a room change), the
    array's crossover and the mix into the room buffers. The shelves and the six array filters
    run in one loop, so their recursions overlap; the filters' outputs take the place of the tank
    signals (M that of the fade, read by then) and are mixed in a second, plain pass. */
template <bool fading, bool gliding>
LUMERAND_SIMD_INLINE void renderTankOutput (float* a, float* b, float* fade, float gainB, TankShelf& shelfA,
                                            TankShelf& shelfB, ArrayFilter* f, const float* same, const float* cross,
                                            float sameValue, float crossValue, float* roomL, float* roomR, int n) noexcept
{
    // The shelves with their coefficients and memory in registers.
    BiquadOf<float> sa = shelfA, sb = shelfB;
    ArrayLanes lanes (f);
    F8 a1 {}, a2 {}, a3 {};
    if constexpr (! gliding)
        lanes.svf.coefficients (a1, a2, a3);
    F4 previous {}, older {};
    // The second stages start two steps late and the first stages stop two steps early.
    int i = 0;
    for (; i < std::min (2, n); ++i)
        tankOutputStep<fading, gliding, true> (i, n, a, b, fade, gainB, sa, sb, lanes, a1, a2, a3, previous, older);
    for (; i < n; ++i)
        tankOutputStep<fading, gliding, false> (i, n, a, b, fade, gainB, sa, sb, lanes, a1, a2, a3, previous, older);
    for (; i < n + 2; ++i)
        tankOutputStep<fading, gliding, true> (i, n, a, b, fade, gainB, sa, sb, lanes, a1, a2, a3, previous, older);

    // Eight samples a step: the buffers may overlap as far as the compiler knows. Null mix
    // buffers mean the mix rests at its two values.
    i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const F8 m = simd::load<F8> (fade + i), ha = simd::load<F8> (a + i), hb = simd::load<F8> (b + i);
        const F8 s = same != nullptr ? simd::load<F8> (same + i) : F8 {} + sameValue;
        const F8 c = cross != nullptr ? simd::load<F8> (cross + i) : F8 {} + crossValue;
        simd::store (roomL + i, simd::load<F8> (roomL + i) + (m + s * ha + c * hb));
        simd::store (roomR + i, simd::load<F8> (roomR + i) + (m + c * ha + s * hb));
    }
    for (; i < n; ++i)
    {
        const float m = fade[i], ha = a[i], hb = b[i];
        const float s = same != nullptr ? same[i] : sameValue, c = cross != nullptr ? cross[i] : crossValue;
        roomL[i] += m + s * ha + c * hb;
        roomR[i] += m + c * ha + s * hb;
    }
    shelfA.s1 = sa.s1;
    shelfA.s2 = sa.s2;
    shelfB.s1 = sb.s1;
    shelfB.s2 = sb.s2;
    lanes.storeInto (f);
}
} // namespace

LateTanks::LateTanks() noexcept
{
    for (auto& row : tankCalibration)
        row.fill (1.0);
}

void LateTanks::prepare (double newSampleRate, int newControlBlock)
{
    sampleRate = newSampleRate;
    controlBlock = newControlBlock;
    for (GainRamp* ramp : { &tailGain[0], &tailGain[1], &arrayMixSame, &arrayMixCross })
        ramp->prepare (sampleRate);
    prepareTanks();
    prepareDelay();
    tailIdleLimit = (int64_t) ((2.5 * rooms::longestRt60 (1.4, 1.0) + (longestTankDelayMs() + EngineParams::kMaxPreDelayMs) / 1000.0)
                               * sampleRate);
}

void LateTanks::prepareDelay()
{
    const double needed = std::ceil (sampleRate * (longestTankDelayMs() + EngineParams::kMaxPreDelayMs) / 1000.0) + 12.0;
    uint32_t length = 1;
    while (length < (uint32_t) needed)
        length <<= 1;
    tankDelayLine.assign (length, 0.0f);
    tankDelayMask = length - 1;
    tankDelayWrite = 0;
}

void LateTanks::reset() noexcept
{
    tankA.clear();
    tankB.clear();
    std::fill (tankDelayLine.begin(), tankDelayLine.end(), 0.0f);
    tankDelayWrite = 0;
    tankDelayFrom = tankDelayTo;
    tankDelayFade = tankDelayFadePos = 0;
    tankShelfA.reset();
    tankShelfB.reset();
    for (auto& f : arrayFilters)
        f.resetState();
    tankFadeState = tankFadePos = 0;
    tankRoom = -1;
    tailActive = false;
    tailIdleCount = 0;
}

void LateTanks::clearDelayAndFilters() noexcept
{
    std::fill (tankDelayLine.begin(), tankDelayLine.end(), 0.0f);
    tankDelayWrite = 0;
    tankShelfA.reset();
    tankShelfB.reset();
    for (ArrayFilter& f : arrayFilters)
        f.resetState();
}

void LateTanks::trackActivity (int n, const rooms::Model& model) noexcept
{
    using gains::allZero;
    if (allZero (tailGain[0]) && allZero (tailGain[1]))
    {
        if (tailActive)
        {
            tailIdleCount += n;
            if (tailIdleCount > tailIdleLimit && tankFadeState == 0)
            {
                tailActive = false;
                tankA.clear();
                tankB.clear();
                clearDelayAndFilters();
            }
        }
    }
    else
    {
        tailIdleCount = 0;
        tailActive = true;
    }

    // An idle tail holds nothing in flight: its ramps rest, a pending room change loads at once.
    if (! tailActive)
    {
        gains::snapToTarget (tailGain[0]);
        gains::snapToTarget (tailGain[1]);
        gains::snapToTarget (arrayMixSame);
        gains::snapToTarget (arrayMixCross);
        if (tankFadeState != 0)
        {
            tankFadeState = tankFadePos = 0;
            configure (model);
        }
        if (tankDelayFade != 0)
        {
            tankDelayFrom = tankDelayTo;
            tankDelayFade = tankDelayFadePos = 0;
        }
    }
}

void LateTanks::changeRoom (const rooms::Model& model, int fadeInLength) noexcept
{
    if (tailActive)
    {
        tankFadeState = 1;
        tankFadePos = 0;
        tankFadeOutLength = (int32_t) (kTankFadeOutSeconds * sampleRate);
        tankFadeInLength = fadeInLength;
    }
    else
        configure (model);
}

void LateTanks::countDownArrayMix (bool primed) noexcept
{
    // The array mix glides for as long as it was started for, whatever the ticks in between do.
    if (primed && arrayMixCountdown > 0)
    {
        arrayMixCountdown = std::max (0, arrayMixCountdown - controlBlock);
        if (arrayMixCountdown == 0)
        {
            arrayMixSame.stop();
            arrayMixCross.stop();
        }
    }
}

void LateTanks::setArrayMix (const TickFigures& t, int array, int changeBlocks) noexcept
{
    // Two uncorrelated tanks mixed with these gains carry the array's late correlation.
    const arrays::Spec& arraySpec = arrays::kSpecs[arrays::validIndex (array)];
    const double rho = std::min (0.99, (double) arraySpec.tailCorrelation) / 2.0;
    const double q = (1.0 - std::sqrt (1.0 - 4.0 * rho * rho)) / 2.0;
    const float mixSame = (float) std::sqrt (1.0 - q), mixCross = (float) std::sqrt (q);
    const float filterG = (float) std::tan (kPi * std::min (0.45 * sampleRate, (double) arraySpec.crossoverHz) / sampleRate);
    const float filterK = (float) std::sqrt (2.0);
    if (! t.primed)
    {
        arrayMixSame.snap (mixSame);
        arrayMixCross.snap (mixCross);
        arrayMixCountdown = 0;
        for (int i = 0; i < 6; ++i)
        {
            arrayFilters[i].highPass = i >= 2 ? 1 : 0;
            arrayFilters[i].set (filterG, filterK);
        }
    }
    else if (t.arrayChanged || mixSame != arrayMixSame.target || mixCross != arrayMixCross.target)
    {
        // Only a new target starts a glide; an unchanged one leaves a running glide alone.
        const int length = (t.arrayChanged ? changeBlocks : 1) * controlBlock;
        gains::glideFromValue (arrayMixSame, mixSame, length);
        gains::glideFromValue (arrayMixCross, mixCross, length);
        arrayMixCountdown = length;
        if (t.arrayChanged)
            for (ArrayFilter& f : arrayFilters)
                f.glideTo (filterG, filterK, changeBlocks * controlBlock);
    }
}

void LateTanks::keepInStep (TickFigures& t, const rooms::Model& model) noexcept
{
    if (tankRoom == model.room && (tankSizeBright[0] != model.size || tankSizeBright[1] != model.bright))
        updateDecay (model);
    t.tankDelay = (int) std::max (1L, std::lround (kTankDelayShare * model.mixingTimeMs * 0.001 * sampleRate)) + t.preDelay;
    if (! t.primed)
    {
        tankDelayFrom = tankDelayTo = t.tankDelay;
        tankDelayFade = tankDelayFadePos = 0;
    }
    else if (t.tankDelay != tankDelayTo && tankDelayFade == 0)
    {
        tankDelayFrom = tankDelayTo;
        tankDelayTo = t.tankDelay;
        tankDelayFade = controlBlock;
        tankDelayFadePos = 0;
    }
}

void LateTanks::prepareTanks()
{
    int mainTotal = 0, lineTotal = 0, chainMax = 0;
    for (int r = 0; r < rooms::kCount; ++r)
        for (int v = 0; v < 2; ++v)
        {
            const TankLayout layout = tanks::scaledLayout (r, sampleRate, v);
            tankLayouts[r][v] = layout;
            mainTotal = std::max (mainTotal, layout.mainTotal());
            lineTotal = std::max (lineTotal, layout.lineTotal());
            chainMax = std::max (chainMax, layout.longestChainStage());
        }

    tankCalibration = tanks::sharedCalibration();
    tankA.prepare (sampleRate, mainTotal, lineTotal, chainMax);
    tankB.prepare (sampleRate, mainTotal, lineTotal, chainMax);
}

void LateTanks::configure (const rooms::Model& model) noexcept
{
    const int room = rooms::validIndex (model.room);
    float decay[3];
    tanks::decayTimes (model, decay);

    tankA.setLayout (tankLayouts[room][0]);
    tanks::fitDecay (tankA, decay);
    tankShelfA.design (sampleRate);

    tankB.setLayout (tankLayouts[room][1]);
    tanks::fitDecay (tankB, decay);
    tankShelfB.design (sampleRate);

    tankBGain = (float) tankCalibration[(size_t) room][tanks::calVariantMatch];
    tankRoom = room;
    tankSizeBright[0] = model.size;
    tankSizeBright[1] = model.bright;
}

void LateTanks::updateDecay (const rooms::Model& model) noexcept
{
    float decay[3];
    tanks::decayTimes (model, decay);
    tanks::fitDecay (tankA, decay);
    tanks::fitDecay (tankB, decay);
    tankSizeBright[0] = model.size;
    tankSizeBright[1] = model.bright;
}
void LateTanks::send (EngineWork& work, int n, bool stereo) noexcept
{
    // The early sends are spent: their buffers carry the two tanks' signals from here on.
    const float* const inL = work.scratch[EngineWork::wInputL].data();
    const float* const inR = work.scratch[EngineWork::wInputR].data();
    float* const tankIn = work.scratch[EngineWork::wSendL].data();
    if (stereo)
    {
        const GainRamp* const ramps[] = { &tailGain[0], &tailGain[1] };
        const int buffers[] = { EngineWork::wGain4, EngineWork::wGain5 };
        mixWithGains (ramps, buffers, work.scratch, work.restingGainBuffers, n, [=] (auto g0, auto g1) {
            for (int k = 0; k < n; ++k)
                tankIn[k] = inL[k] * g0[k] + inR[k] * g1[k];
        });
    }
    else
    {
        const GainRamp* const ramps[] = { &tailGain[0] };
        const int buffers[] = { EngineWork::wGain4 };
        mixWithGains (ramps, buffers, work.scratch, work.restingGainBuffers, n, [=] (auto g0) {
            for (int k = 0; k < n; ++k)
                tankIn[k] = inL[k] * g0[k];
        });
    }
}

void LateTanks::process (EngineWork& work, int n, const rooms::Model& model) noexcept
{
    float* const tankIn = work.scratch[EngineWork::wSendL].data();
    delayInput (tankIn, n);
    const bool fading = tankFadeState != 0;
    const int turn = fading ? fadeInput (tankIn, work.scratch[EngineWork::wFade].data(), n) : n;
    renderRange (work, 0, turn, fading);
    if (turn < n)
    {
        configure (model);
        renderRange (work, turn, n, fading);
    }
}

void LateTanks::delayInput (float* tankIn, int n) noexcept
{
    // Input delay of the tanks, with a crossfade between two read points while it changes. When
    // every sample read was written before it (in this stretch or an earlier one), a stretch goes
    // into the ring whole and comes out whole; a delay of nothing or of the whole ring keeps the
    // sample loop.
    float* const ring = tankDelayLine.data();
    const uint32_t mask = tankDelayMask, size = mask + 1;
    const auto whole = [size] (int32_t back, int count) noexcept
    { return back >= 1 && (uint32_t) back + (uint32_t) count <= size + 1; };
    uint32_t w = tankDelayWrite;
    int k = 0;
    if (tankDelayFade > 0)
    {
        const int count = std::min (n, tankDelayFade - tankDelayFadePos);
        if (count > 0 && whole (tankDelayFrom, count) && whole (tankDelayTo, count))
        {
            const uint32_t in = (w + 1) & mask;
            writeRing (ring, mask, in, tankIn, count);
            const uint32_t fromAt = (in + 1 - (uint32_t) tankDelayFrom) & mask, toAt = (in + 1 - (uint32_t) tankDelayTo) & mask;
            const int pos = tankDelayFadePos, length = tankDelayFade;
            simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA { crossfadeRing (ring, mask, fromAt, toAt, tankIn, pos, length, count); });
            w = (w + (uint32_t) count) & mask;
            k = count;
            if ((tankDelayFadePos += count) >= tankDelayFade)
            {
                tankDelayFade = tankDelayFadePos = 0;
                tankDelayFrom = tankDelayTo;
            }
        }
    }
    while (k < n && tankDelayFade > 0)
    {
        w = (w + 1) & mask;
        ring[w] = tankIn[k];
        const float t = (float) tankDelayFadePos / (float) tankDelayFade;
        tankIn[k] = (1.0f - t) * ring[(w + 1 - (uint32_t) tankDelayFrom) & mask] + t * ring[(w + 1 - (uint32_t) tankDelayTo) & mask];
        if (++tankDelayFadePos >= tankDelayFade)
        {
            tankDelayFade = tankDelayFadePos = 0;
            tankDelayFrom = tankDelayTo;
        }
        ++k;
    }
    if (k < n && whole (tankDelayTo, n - k))
    {
        const uint32_t in = (w + 1) & mask;
        writeRing (ring, mask, in, tankIn + k, n - k);
        readRing (ring, mask, (in + 1 - (uint32_t) tankDelayTo) & mask, tankIn + k, n - k);
        w = (w + (uint32_t) (n - k)) & mask;
    }
    else
    {
        const uint32_t back = (uint32_t) tankDelayTo;
        for (; k < n; ++k)
        {
            w = (w + 1) & mask;
            ring[w] = tankIn[k];
            tankIn[k] = ring[(w + 1 - back) & mask];
        }
    }
    tankDelayWrite = w;
}

int LateTanks::fadeInput (float* tankIn, float* fadeOut, int n) noexcept
{
    // Room change: the old tail's input is cut and its output fades over the fade-out; at the turn
    // (returned; n when it is not in this stretch) the tanks take the new room and their input
    // returns.
    int turn = n;
    for (int i = 0; i < n; ++i)
    {
        float gi = 1.0f, go = 1.0f;
        if (tankFadeState == 1)
        {
            const double in = std::min ((double) tankFadePos / (double) tankFadeInLength, 1.0);
            gi = (float) std::cos (kHalfPi * in);
            go = (float) std::cos (kHalfPi * (double) tankFadePos / (double) tankFadeOutLength);
            if (++tankFadePos >= tankFadeOutLength)
            {
                tankFadeState = 2;
                tankFadePos = 0;
                gi = go = 0.0f;
                turn = i;
            }
        }
        else if (tankFadeState == 2)
        {
            gi = (float) std::sin (kHalfPi * (double) tankFadePos / (double) tankFadeInLength);
            if (++tankFadePos >= tankFadeInLength)
                tankFadeState = tankFadePos = 0;
        }
        tankIn[i] *= gi;
        fadeOut[i] = go;
    }
    return turn;
}

void LateTanks::renderRange (EngineWork& work, int from, int to, bool fading) noexcept
{
    const int n = to - from;
    if (n <= 0)
        return;
    float* const a = work.scratch[EngineWork::wSendL].data() + from;
    float* const b = work.scratch[EngineWork::wSendR].data() + from;
    // Both tanks take the same input: tank B reads it before tank A overwrites it.
    tankB.processBlock (a, b, n);
    tankA.processBlock (a, a, n);

    float* const fade = work.scratch[EngineWork::wFade].data() + from;
    // A resting array mix is handed over as its two values (null buffers).
    const GainRamp* const ramps[] = { &arrayMixSame, &arrayMixCross };
    const int buffers[] = { EngineWork::wGain0, EngineWork::wGain1 };
    const bool restingMix = restingGains (ramps, buffers, work.scratch, work.restingGainBuffers, work.scratch[EngineWork::wGain0].size());
    const float* const same = restingMix ? nullptr : work.scratch[EngineWork::wGain0].data() + from;
    const float* const cross = restingMix ? nullptr : work.scratch[EngineWork::wGain1].data() + from;
    float* const roomL = work.scratch[EngineWork::wRoomL].data() + from;
    float* const roomR = work.scratch[EngineWork::wRoomR].data() + from;
    bool gliding = false;
    for (const ArrayFilter& f : arrayFilters)
        gliding = gliding || f.remaining > 0;
    // One build per combination, so that each loop keeps only what it needs.
    const auto render = [&] (auto withFade, auto withGlide) {
        simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA {
            renderTankOutput<decltype (withFade)::value, decltype (withGlide)::value> (
                a, b, fade, tankBGain, tankShelfA, tankShelfB, arrayFilters, same, cross, arrayMixSame.out, arrayMixCross.out,
                roomL, roomR, n);
        });
    };
    if (fading)
        gliding ? render (std::true_type {}, std::true_type {}) : render (std::true_type {}, std::false_type {});
    else
        gliding ? render (std::false_type {}, std::true_type {}) : render (std::false_type {}, std::false_type {});
}
} // namespace lumerand::dsp
