// The room engine's late field: the sends into the tanks, their input delay and the crossfade of a
// room change, the tanks themselves, and their output stage (shelves, the array's crossover and
// the mix into the room pair).

#include "dsp/DepthEngine.h"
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

void DepthEngine::sendToTanks (int n, bool stereo) noexcept
{
    // The early sends are spent: their buffers carry the two tanks' signals from here on.
    const float* const inL = scratch[wInputL].data();
    const float* const inR = scratch[wInputR].data();
    float* const tankIn = scratch[wSendL].data();
    if (stereo)
    {
        const GainRamp* const ramps[] = { &tailGain[0], &tailGain[1] };
        const int buffers[] = { wGain4, wGain5 };
        mixWithGains (ramps, buffers, scratch, restingGainBuffers, n, [=] (auto g0, auto g1) {
            for (int k = 0; k < n; ++k)
                tankIn[k] = inL[k] * g0[k] + inR[k] * g1[k];
        });
    }
    else
    {
        const GainRamp* const ramps[] = { &tailGain[0] };
        const int buffers[] = { wGain4 };
        mixWithGains (ramps, buffers, scratch, restingGainBuffers, n, [=] (auto g0) {
            for (int k = 0; k < n; ++k)
                tankIn[k] = inL[k] * g0[k];
        });
    }
}

void DepthEngine::renderLate (int n) noexcept
{
    float* const tankIn = scratch[wSendL].data();
    delayTankInput (tankIn, n);
    const bool fading = tankFadeState != 0;
    const int turn = fading ? fadeTankInput (tankIn, scratch[wFade].data(), n) : n;
    renderTankRange (0, turn, fading);
    if (turn < n)
    {
        configureTanks();
        renderTankRange (turn, n, fading);
    }
}

void DepthEngine::delayTankInput (float* tankIn, int n) noexcept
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

int DepthEngine::fadeTankInput (float* tankIn, float* fadeOut, int n) noexcept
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

void DepthEngine::renderTankRange (int from, int to, bool fading) noexcept
{
    const int n = to - from;
    if (n <= 0)
        return;
    float* const a = scratch[wSendL].data() + from;
    float* const b = scratch[wSendR].data() + from;
    // Both tanks take the same input: tank B reads it before tank A overwrites it.
    tankB.processBlock (a, b, n);
    tankA.processBlock (a, a, n);

    float* const fade = scratch[wFade].data() + from;
    // A resting array mix is handed over as its two values (null buffers).
    const GainRamp* const ramps[] = { &arrayMixSame, &arrayMixCross };
    const int buffers[] = { wGain0, wGain1 };
    const bool restingMix = restingGains (ramps, buffers, scratch, restingGainBuffers, scratch[wGain0].size());
    const float* const same = restingMix ? nullptr : scratch[wGain0].data() + from;
    const float* const cross = restingMix ? nullptr : scratch[wGain1].data() + from;
    float* const roomL = scratch[wRoomL].data() + from;
    float* const roomR = scratch[wRoomR].data() + from;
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
