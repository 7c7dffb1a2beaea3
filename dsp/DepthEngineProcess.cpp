// The room engine's audio path: cuts each block at the control grid, runs the control tick on it
// and renders the stretches between ticks as direct path + early field + late tanks, through the
// monitor stage and the bypass crossfade. Every stage works on whole arrays of one stretch, and a
// stage that cannot change the signal is skipped, so a quiet or dry track costs next to nothing.

#include "dsp/DepthEngine.h"
#include "dsp/FilterLanes.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace lumerand::dsp
{
namespace
{
constexpr double kHalfPi = 1.57079632679489661923;
constexpr float kHalfPower = 0.70710677f;

// The engine's work buffers, each one control block long. The gain buffers hold the ramps of one
// stretch: first the direct pans (0 to 3), the early send (in wFade) and the tank sends (4, 5);
// once the tanks have their input, the array mix (0, 1), monitor (2 to 4) and bypass (5).
enum Work
{
    wInputL, wInputR, wDirectL, wDirectR, wRoomL, wRoomR, wSendL, wSendR, wGain0, wGain1, wGain2, wGain3, wFade,
    wGain4, wGain5, kWorkCount
};
static_assert (kWorkCount <= DepthEngine::kScratchCount);

/** Advances a ramp by n samples without using its gains. */
void advance (GainRamp& r, int n) noexcept
{
    for (int k = 0; k < n && ! r.isSteady(); ++k)
        r.next();
}

void snapToTarget (GainRamp& r) noexcept { r.snap (r.target); }

using simd::F4;
using simd::F8;
using simd::I4;
using simd::I8;

/** The direct filters of both channels while none glides: all three stages of both channels in
    one loop, the channels as lanes, so that their recursions overlap instead of each stage
    waiting on its own feedback in turn. A stage at identity passes its input exactly (its memory
    was emptied when it became identity), so running it changes nothing. */
LUMERAND_SIMD_INLINE void settleDirect (RampedOnePole* air, RampedBiquad* bass, RampedBiquad* shelf, int channels,
                                        const float* inL, const float* inR, float* yL, float* yR, int n) noexcept
{
    // The idle lanes hold zeros throughout.
    OnePoleOf<F4> a { {}, {}, {} };
    BiquadOf<F4> b { {}, {}, {}, {}, {}, {}, {} }, f { {}, {}, {}, {}, {}, {}, {} };
    for (int c = 0; c < channels; ++c)
    {
        putLane (a, c, air[c]);
        putLane (b, c, bass[c]);
        putLane (f, c, shelf[c]);
    }
    const bool stereo = channels > 1;
    for (int k = 0; k < n; ++k)
    {
        const F4 x { inL[k], stereo ? inR[k] : 0.0f, 0.0f, 0.0f };
        const F4 y = f.process (b.process (a.process (x)));
        yL[k] = y[0];
        if (stereo)
            yR[k] = y[1];
    }
    for (int c = 0; c < channels; ++c)
    {
        takeMemory (a, c, air[c]);
        takeMemory (b, c, bass[c]);
        takeMemory (f, c, shelf[c]);
    }
}

/** Up to eight moving ramps side by side, each writing its gain sample by sample: every lane
    does GainRamp::next's arithmetic, snap test included, and a lane that comes to rest stays put
    (next is not called on a resting ramp), so each ramp's gains and end state are those of its
    own calls of next; only the ramps' recursions now overlap. */
struct GainLanes
{
    GainRamp* const* ramps;
    float* const* outs;
    int count;
    F8 value {}, step {}, out {}, coeff {};
    I8 moving {};

    GainLanes (GainRamp* const* r, float* const* o, int n) noexcept : ramps (r), outs (o), count (n)
    {
        for (int l = 0; l < count; ++l)
        {
            value[l] = ramps[l]->value;
            step[l] = ramps[l]->step;
            out[l] = ramps[l]->out;
            coeff[l] = ramps[l]->coeff;
        }
        moving = step != 0.0f;
    }

    /** Writes the gains of sample k. */
    __attribute__ ((always_inline)) void next (int k) noexcept
    {
        const I8 steady = ~moving & (out == value);
        const F8 v = value + step;
        const F8 d = v - out;
        const F8 absV = simd::magnitude (v);
        const F8 absD = simd::magnitude (d);
        const F8 scale = absV > 1.0f ? absV : F8 {} + 1.0f; // fmax (|v|, 1), NaN giving 1
        const I8 lands = (d == 0.0f) | (absD <= 1e-7f * scale);
        const F8 moved = out + d * coeff;
        const F8 next = (lands | (moved == out)) ? v : moved;
        out = steady ? out : next;
        value = steady ? value : v;
        alignas (32) float gains[8];
        std::memcpy (gains, &out, sizeof gains);
        for (int l = 0; l < count; ++l)
            outs[l][k] = gains[l];
    }

    void store() const noexcept
    {
        for (int l = 0; l < count; ++l)
        {
            ramps[l]->value = value[l];
            ramps[l]->out = out[l];
        }
    }
};

LUMERAND_SIMD_INLINE void runGainLanes (GainRamp* const* ramps, float* const* outs, int count, int n) noexcept
{
    GainLanes g (ramps, outs, count);
    for (int k = 0; k < n; ++k)
        g.next (k);
    g.store();
}

/** The two channels' air, bass and shelf filters while one of them glides: the channels run as
    lanes (the upper two idle) with RampedOnePole's and RampedBiquad's arithmetic and increment
    glides, all three stages in one loop, so that six recursions overlap instead of running one
    after another. A stage at identity is skipped in its lane, as processBlock is not called for
    it: the lane passes its input untouched, and its filter's memory is left alone. */
struct DirectGlide
{
    OnePoleOf<F4> air { {}, {}, {} };
    BiquadOf<F4> bass { {}, {}, {}, {}, {}, {}, {} }, shelf { {}, {}, {}, {}, {}, {}, {} };
    GlideLanes<F4, 2> airGlide;
    GlideLanes<F4, 5> bassGlide, shelfGlide;
    /** The lanes of each stage that pass their input. */
    I4 airPass = I4 {} - 1, bassPass = I4 {} - 1, shelfPass = I4 {} - 1;
    /** Whether a stage glides in any lane during the current run. */
    bool airMoves = false, bassMoves = false, shelfMoves = false;

    template <typename Lanes, typename Glide, typename Filter>
    static void load (Lanes& lanes, Glide& glide, I4& pass, int lane, const Filter& f) noexcept
    {
        if (f.isIdentity())
            return;
        pass[lane] = 0;
        putLane (lanes, lane, f);
        glide.putLane (lane, f);
    }

    template <typename Lanes, typename Glide, typename Filter>
    static void store (const Lanes& lanes, const Glide& glide, const I4& pass, int lane, Filter& f) noexcept
    {
        if (pass[lane])
            return;
        takeCoefficients (lanes, lane, f);
        takeMemory (lanes, lane, f);
        f.remaining = glide.remaining[lane];
    }

    void load (int lane, const RampedOnePole& a, const RampedBiquad& b, const RampedBiquad& f) noexcept
    {
        load (air, airGlide, airPass, lane, a);
        load (bass, bassGlide, bassPass, lane, b);
        load (shelf, shelfGlide, shelfPass, lane, f);
    }

    void store (int lane, RampedOnePole& a, RampedBiquad& b, RampedBiquad& f) const noexcept
    {
        store (air, airGlide, airPass, lane, a);
        store (bass, bassGlide, bassPass, lane, b);
        store (shelf, shelfGlide, shelfPass, lane, f);
    }

    /** Samples from now on in which no glide ends; readies the stages for them. */
    int startRun() noexcept
    {
        airMoves = airGlide.startRun();
        bassMoves = bassGlide.startRun();
        shelfMoves = shelfGlide.startRun();
        return std::min ({ airGlide.stepsBeforeAnEnd(), bassGlide.stepsBeforeAnEnd(), shelfGlide.stepsBeforeAnEnd() });
    }

    void consume (int samples) noexcept
    {
        airGlide.consume (samples);
        bassGlide.consume (samples);
        shelfGlide.consume (samples);
    }

    /** Samples from `from` to `to`; `landing` for the sample on which glides end. */
    template <bool landing, bool withGains>
    LUMERAND_SIMD_INLINE void run (const float* inL, const float* inR, float* yL, float* yR, int from, int to,
                                   GainLanes* gains) noexcept
    {
        for (int i = from; i < to; ++i)
        {
            if constexpr (withGains)
                gains->next (i);
            glide<landing> (airGlide, air, airMoves);
            glide<landing> (bassGlide, bass, bassMoves);
            glide<landing> (shelfGlide, shelf, shelfMoves);
            const F4 x { inL[i], inR != nullptr ? inR[i] : 0.0f, 0.0f, 0.0f };
            const F4 ya = air.process (x);
            const F4 xb = airPass ? x : ya;
            const F4 yb = bass.process (xb);
            const F4 xs = bassPass ? xb : yb;
            const F4 ys = shelf.process (xs);
            const F4 y = shelfPass ? xs : ys;
            yL[i] = y[0];
            yR[i] = y[1];
        }
    }

    template <bool landing, typename Glide, typename Filter>
    LUMERAND_SIMD_INLINE static void glide (Glide& g, Filter& f, bool moves) noexcept
    {
        if (! moves)
            return;
        if constexpr (landing)
            g.advance (f);
        else
            g.step (f);
    }
};

template <bool withGains>
LUMERAND_SIMD_INLINE void glideDirectWith (DirectGlide& d, const float* inL, const float* inR, float* yL, float* yR, int n,
                                           GainLanes* gains) noexcept
{
    for (int k = 0; k < n;)
    {
        const int steps = d.startRun();
        const int end = steps >= n - k ? n : k + steps;
        d.run<false, withGains> (inL, inR, yL, yR, k, end, gains);
        d.consume (end - k);
        k = end;
        if (k < n)
        {
            d.run<true, withGains> (inL, inR, yL, yR, k, k + 1, gains);
            ++k;
        }
    }
}

/** The gliding direct filters, and with them the moving gain ramps (`count` of them, maybe
    none): both are recursions from sample to sample, and in one loop each fills the other's
    waits. */
LUMERAND_SIMD_INLINE void glideDirect (RampedOnePole* air, RampedBiquad* bass, RampedBiquad* shelf, int channels,
                                       const float* inL, const float* inR, float* yL, float* yR, int n,
                                       GainRamp* const* ramps, float* const* outs, int count) noexcept
{
    DirectGlide d;
    for (int c = 0; c < channels; ++c)
        d.load (c, air[c], bass[c], shelf[c]);
    if (channels < 2)
        inR = nullptr;
    if (count > 0)
    {
        GainLanes gains (ramps, outs, count);
        glideDirectWith<true> (d, inL, inR, yL, yR, n, &gains);
        gains.store();
    }
    else
        glideDirectWith<false> (d, inL, inR, yL, yR, n, nullptr);
    for (int c = 0; c < channels; ++c)
        d.store (c, air[c], bass[c], shelf[c]);
}

/** Picks the moving ramps of a set for their gains to be written into their work buffers, side
    by side (see runGainLanes). A ramp at rest gives its output throughout: its buffer is marked
    in `resting` and left to the reader (see restingGains). Ramps not in use this stretch are left
    alone. Returns how many move. */
template <int size>
int movingGains (GainRamp* const (&ramps)[size], const int (&buffers)[size], const bool (&used)[size],
                 std::vector<float>* scratch, uint32_t& resting, GainRamp** moving, float** movingOut) noexcept
{
    static_assert (size <= 8);
    int count = 0;
    for (int i = 0; i < size; ++i)
    {
        if (! used[i])
            continue;
        if (ramps[i]->isSteady())
            resting |= 1u << buffers[i];
        else
        {
            resting &= ~(1u << buffers[i]);
            moving[count] = ramps[i];
            movingOut[count++] = scratch[buffers[i]].data();
        }
    }
    return count;
}

/** Writes the gains of the moving ramps of a set for n samples, advancing each as n calls of
    next() would. */
template <int size>
void fillGainSet (GainRamp* const (&ramps)[size], const int (&buffers)[size], const bool (&used)[size],
                  std::vector<float>* scratch, uint32_t& resting, int n) noexcept
{
    GainRamp* moving[size];
    float* movingOut[size];
    const int count = movingGains (ramps, buffers, used, scratch, resting, moving, movingOut);
    if (count > 0)
        simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA { runGainLanes (moving, movingOut, count, n); });
}

/** Whether all these ramps rest this stretch, so that a mixing loop can take their outputs as
    constants; if not, the buffers of the resting ones are filled, so that all can be read. */
template <int size>
bool restingGains (const GainRamp* const (&ramps)[size], const int (&buffers)[size], std::vector<float>* scratch,
                   uint32_t& resting, int n) noexcept
{
    uint32_t bits = 0;
    for (int b : buffers)
        bits |= 1u << b;
    if ((resting & bits) == bits)
        return true;
    for (int i = 0; i < size; ++i)
        if ((resting & (1u << buffers[i])) != 0)
        {
            std::fill_n (scratch[buffers[i]].data(), n, ramps[i]->out);
            resting &= ~(1u << buffers[i]);
        }
    return false;
}

/** Fills the buffer of a resting ramp, for a loop that reads its gains only from there. */
void fillIfResting (const GainRamp& ramp, int buffer, std::vector<float>* scratch, uint32_t& resting, int n) noexcept
{
    if ((resting & (1u << buffer)) == 0)
        return;
    std::fill_n (scratch[buffer].data(), n, ramp.out);
    resting &= ~(1u << buffer);
}

/** A ramp's gains as a mixing loop reads them: from its buffer, or its one value while it rests. */
struct GainBuffer
{
    const float* g;
    float operator[] (int k) const noexcept { return g[k]; }
};

struct GainValue
{
    float g;
    float operator[] (int) const noexcept { return g; }
};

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

/** Whether every sample of both outputs is a number no larger than the output limit. */
LUMERAND_SIMD_INLINE bool withinLimit (const float* l, const float* r, int n) noexcept
{
    I8 within = I8 {} - 1;
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        const F8 a = simd::magnitude (simd::load<F8> (l + k));
        const F8 b = simd::magnitude (simd::load<F8> (r + k));
        within &= (a <= DepthEngine::kOutputLimit) & (b <= DepthEngine::kOutputLimit);
    }
    bool all = true;
    for (int i = 0; i < 8; ++i)
        all = all && within[i] != 0;
    for (; k < n; ++k)
        all = all && std::fabs (l[k]) <= DepthEngine::kOutputLimit && std::fabs (r[k]) <= DepthEngine::kOutputLimit;
    return all;
}

bool restingAt (const GainRamp& r, float gain) noexcept { return r.isSteady() && r.out == gain; }

bool allZero (const GainRamp& r) noexcept { return r.value == 0.0f && r.target == 0.0f && r.out == 0.0f; }

/** A filter that passes its input unchanged is skipped; its memory is dropped with it, so that a
    later glide away from identity starts from silence instead of a stale state. */
template <typename Filter>
bool skipIfIdentity (Filter& f) noexcept
{
    if (! f.isIdentity())
        return false;
    f.clearState();
    return true;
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
__attribute__ ((always_inline)) inline void tankOutputStep (int i, int n, float* a, float* b, float* fade, float gainB,
                                                            BiquadOf<float>& sa, BiquadOf<float>& sb, ArrayLanes& lanes, F8& a1,
                                                            F8& a2, F8& a3, F4& previous, F4& older) noexcept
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

void DepthEngine::process (const float* inL, const float* inR, float* outL, float* outR, int n, int64_t position) noexcept
{
    if (n <= 0 || inL == nullptr || outL == nullptr || outR == nullptr)
        return;
    if (scratch[0].size() < (size_t) controlBlock)
    {
        // Not prepared: nothing to render with.
        std::fill (outL, outL + n, 0.0f);
        std::fill (outR, outR + n, 0.0f);
        return;
    }

    // A change of input layout re-places the channels: the next tick starts the scene afresh.
    const int channels = inR != nullptr ? 2 : 1;
    if (channels != inputChannels)
    {
        inputChannels = channels;
        smoothersPrimed = false;
        referenceKeyValid = false;
    }

    const int64_t cb = controlBlock;
    for (int b = 0; b < n;)
    {
        int64_t phase = (position + b) % cb;
        if (phase < 0)
            phase += cb;
        if (phase == 0 || ! smoothersPrimed)
            controlTick();
        const int length = (int) std::min<int64_t> (cb - phase, n - b);
        processSegment (inL + b, inR != nullptr ? inR + b : nullptr, outL + b, outR + b, length);
        b += length;
    }

    // A runaway (a blown-up filter, a non-finite input) must not reach the speakers, nor keep
    // feeding the tanks: start again from silence.
    const bool finite = simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA { return withinLimit (outL, outR, n); });
    if (! finite)
    {
        reset();
        std::fill (outL, outL + n, 0.0f);
        std::fill (outR, outR + n, 0.0f);
    }
}

void DepthEngine::processSegment (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    const bool stereo = inR != nullptr;

    // ---- Activity: the early field and the tail fall idle once their sends stay silent -------------
    if (allZero (earlyGain))
    {
        if (earlyActive)
        {
            earlyIdleCount += n;
            if (earlyIdleCount > earlyIdleLimit)
            {
                earlyActive = false;
                earlyField.clear();
                earlyField.snapToFrame (frame);
            }
        }
    }
    else
    {
        earlyIdleCount = 0;
        earlyActive = true;
    }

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
                std::fill (tankDelayLine.begin(), tankDelayLine.end(), 0.0f);
                tankDelayWrite = 0;
                tankShelfA.reset();
                tankShelfB.reset();
                for (ArrayFilter& f : arrayFilters)
                    f.resetState();
            }
        }
    }
    else
    {
        tailIdleCount = 0;
        tailActive = true;
    }

    // An idle part holds nothing in flight: its ramps rest, a pending room change loads at once.
    if (! earlyActive)
        snapToTarget (earlyGain);
    if (! tailActive)
    {
        snapToTarget (tailGain[0]);
        snapToTarget (tailGain[1]);
        snapToTarget (arrayMixSame);
        snapToTarget (arrayMixCross);
        if (tankFadeState != 0)
        {
            tankFadeState = tankFadePos = 0;
            configureTanks();
        }
        if (tankDelayFade != 0)
        {
            tankDelayFrom = tankDelayTo;
            tankDelayFade = tankDelayFadePos = 0;
        }
    }

    bool directIdentity = true;
    for (int c = 0; c < 2; ++c)
    {
        directIdentity = skipIfIdentity (directAir[c]) && directIdentity;
        directIdentity = skipIfIdentity (directBass[c]) && directIdentity;
        directIdentity = skipIfIdentity (directBassPrecise[c]) && directIdentity;
        directIdentity = skipIfIdentity (directShelf[c]) && directIdentity;
    }

    // ---- Pass-through: nothing would change a stereo input ---------------------------------------
    if (stereo && ! earlyActive && ! tailActive && directIdentity && restingAt (directLeft[0], 1.0f)
        && restingAt (directRight[0], 0.0f) && restingAt (directLeft[1], 0.0f) && restingAt (directRight[1], 1.0f)
        && restingAt (monitorDirect, 1.0f) && restingAt (monitorMono, 0.0f) && bypassMix.isSteady())
    {
        if (outL != inL)
            std::memmove (outL, inL, sizeof (float) * (size_t) n);
        if (outR != inR)
            std::memmove (outR, inR, sizeof (float) * (size_t) n);
        // The room's level is not heard now but must be where it would be once the room sounds.
        advance (monitorRoom, n);
        return;
    }

    // The gains of the direct path and of the room sends, all in one pass.
    MovingGains sendGains;
    if (! stereo)
    {
        snapToTarget (directLeft[1]);
        snapToTarget (directRight[1]);
        snapToTarget (tailGain[1]);
    }
    {
        GainRamp* const ramps[] = { &directLeft[0], &directRight[0], &directLeft[1], &directRight[1],
                                    &earlyGain,     &tailGain[0],    &tailGain[1] };
        const int buffers[] = { wGain0, wGain1, wGain2, wGain3, wFade, wGain4, wGain5 };
        const bool used[] = { true, true, stereo, stereo, earlyActive, tailActive, tailActive && stereo };
        sendGains.count = movingGains (ramps, buffers, used, scratch, restingGainBuffers, sendGains.ramps, sendGains.outs);
    }

    // Copies first: the outputs may be the inputs.
    std::copy (inL, inL + n, scratch[wInputL].data());
    if (stereo)
        std::copy (inR, inR + n, scratch[wInputR].data());
    else
        std::fill_n (scratch[wInputR].data(), n, 0.0f);

    // The gains are written before anything reads them: in the direct filters' loop when those
    // glide as lanes, else first thing there.
    renderDirect (n, stereo, sendGains);

    std::fill_n (scratch[wRoomL].data(), n, 0.0f);
    std::fill_n (scratch[wRoomR].data(), n, 0.0f);
    if (earlyActive)
        renderEarly (n, stereo);
    // The sends' gain buffers are free once the tanks have their input: the gains of the output
    // stage go there. Whether the mono fold and the bypass mix run is decided before their ramps move.
    if (tailActive)
        sendToTanks (n, stereo);
    const bool monoFold = ! restingAt (monitorMono, 0.0f);
    const bool bypassing = ! allZero (bypassMix);
    fillOutputGains (n, monoFold, bypassing);
    if (tailActive)
        renderLate (n);

    renderOutput (outL, outR, n, stereo, monoFold, bypassing);
}

void DepthEngine::renderDirect (int n, bool stereo, MovingGains& gains) noexcept
{
    const int channels = stereo ? 2 : 1;
    float* y[2] = { scratch[wDirectL].data(), scratch[wDirectR].data() };

    bool settled = true, active = false;
    for (int c = 0; c < channels; ++c)
    {
        settled = settled && ! directAir[c].gliding() && ! directBass[c].gliding() && ! directShelf[c].gliding()
                  && directBassPrecise[c].isIdentity();
        active = active || ! directAir[c].isIdentity() || ! directBass[c].isIdentity() || ! directShelf[c].isIdentity();
    }
    bool lanes = ! settled && ! exactGlides;
    for (int c = 0; c < channels; ++c)
        lanes = lanes && directBassPrecise[c].isIdentity() && directAir[c].exact == 0 && directBass[c].exact == 0
                && directShelf[c].exact == 0;
    if (! lanes && gains.count > 0)
        simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA { runGainLanes (gains.ramps, gains.outs, gains.count, n); });
    if (settled && active)
        filterDirectSettled (n, stereo);
    else if (lanes)
        simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA {
            glideDirect (directAir, directBass, directShelf, channels, scratch[wInputL].data(), scratch[wInputR].data(), y[0],
                         y[1], n, gains.ramps, gains.outs, gains.count);
        });
    else
        for (int c = 0; c < channels; ++c)
        {
            float* x = y[c];
            std::copy_n (scratch[c == 0 ? wInputL : wInputR].data(), n, x);
            if (! directAir[c].isIdentity())
                directAir[c].processBlock (x, n);
            if (! directBass[c].isIdentity())
                directBass[c].processBlock (x, n);
            if (! directBassPrecise[c].isIdentity())
                for (int k = 0; k < n; ++k)
                    x[k] = (float) directBassPrecise[c].process ((double) x[k]);
            if (! directShelf[c].isIdentity())
                directShelf[c].processBlock (x, n);
        }

    float* const dl = y[0];
    float* const dr = y[1];
    if (stereo)
    {
        const auto mix = [dl, dr, n] (auto gl0, auto gr0, auto gl1, auto gr1) noexcept
        {
            for (int k = 0; k < n; ++k)
            {
                const float y0 = dl[k], y1 = dr[k];
                dl[k] = gl0[k] * y0 + gl1[k] * y1;
                dr[k] = gr0[k] * y0 + gr1[k] * y1;
            }
        };
        const GainRamp* const ramps[] = { &directLeft[0], &directRight[0], &directLeft[1], &directRight[1] };
        const int buffers[] = { wGain0, wGain1, wGain2, wGain3 };
        if (restingGains (ramps, buffers, scratch, restingGainBuffers, n))
            mix (GainValue { directLeft[0].out }, GainValue { directRight[0].out }, GainValue { directLeft[1].out },
                 GainValue { directRight[1].out });
        else
            mix (GainBuffer { scratch[wGain0].data() }, GainBuffer { scratch[wGain1].data() },
                 GainBuffer { scratch[wGain2].data() }, GainBuffer { scratch[wGain3].data() });
    }
    else
    {
        const auto mix = [dl, dr, n] (auto gl0, auto gr0) noexcept
        {
            for (int k = 0; k < n; ++k)
            {
                const float y0 = dl[k];
                dl[k] = gl0[k] * y0;
                dr[k] = gr0[k] * y0;
            }
        };
        const GainRamp* const ramps[] = { &directLeft[0], &directRight[0] };
        const int buffers[] = { wGain0, wGain1 };
        if (restingGains (ramps, buffers, scratch, restingGainBuffers, n))
            mix (GainValue { directLeft[0].out }, GainValue { directRight[0].out });
        else
            mix (GainBuffer { scratch[wGain0].data() }, GainBuffer { scratch[wGain1].data() });
    }
}

void DepthEngine::filterDirectSettled (int n, bool stereo) noexcept
{
    simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA {
        settleDirect (directAir, directBass, directShelf, stereo ? 2 : 1, scratch[wInputL].data(), scratch[wInputR].data(),
                      scratch[wDirectL].data(), scratch[wDirectR].data(), n);
    });
}

void DepthEngine::renderEarly (int n, bool stereo) noexcept
{
    const float* const inL = scratch[wInputL].data();
    const float* const inR = scratch[wInputR].data();
    float* const sendL = scratch[wSendL].data();
    float* const sendR = scratch[wSendR].data();
    const auto send = [&] (auto g) noexcept
    {
        for (int k = 0; k < n; ++k)
            sendL[k] = inL[k] * g[k];
        if (stereo)
            for (int k = 0; k < n; ++k)
                sendR[k] = inR[k] * g[k];
    };
    const GainRamp* const ramps[] = { &earlyGain };
    const int buffers[] = { wFade };
    if (restingGains (ramps, buffers, scratch, restingGainBuffers, n))
        send (GainValue { earlyGain.out });
    else
        send (GainBuffer { scratch[wFade].data() });
    earlyField.render (sendL, stereo ? sendR : nullptr, scratch[wRoomL].data(), scratch[wRoomR].data(), n);
}

void DepthEngine::sendToTanks (int n, bool stereo) noexcept
{
    // The early sends are spent: their buffers carry the two tanks' signals from here on.
    const float* const inL = scratch[wInputL].data();
    const float* const inR = scratch[wInputR].data();
    float* const tankIn = scratch[wSendL].data();
    if (stereo)
    {
        const auto send = [=] (auto g0, auto g1) noexcept
        {
            for (int k = 0; k < n; ++k)
                tankIn[k] = inL[k] * g0[k] + inR[k] * g1[k];
        };
        const GainRamp* const ramps[] = { &tailGain[0], &tailGain[1] };
        const int buffers[] = { wGain4, wGain5 };
        if (restingGains (ramps, buffers, scratch, restingGainBuffers, n))
            send (GainValue { tailGain[0].out }, GainValue { tailGain[1].out });
        else
            send (GainBuffer { scratch[wGain4].data() }, GainBuffer { scratch[wGain5].data() });
    }
    else
    {
        const auto send = [=] (auto g0) noexcept
        {
            for (int k = 0; k < n; ++k)
                tankIn[k] = inL[k] * g0[k];
        };
        const GainRamp* const ramps[] = { &tailGain[0] };
        const int buffers[] = { wGain4 };
        if (restingGains (ramps, buffers, scratch, restingGainBuffers, n))
            send (GainValue { tailGain[0].out });
        else
            send (GainBuffer { scratch[wGain4].data() });
    }
}

void DepthEngine::renderLate (int n) noexcept
{
    float* const tankIn = scratch[wSendL].data();
    float* const fadeOut = scratch[wFade].data();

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

    // Room change: the old tail's input is cut and its output fades over the fade-out; at the
    // turn the tanks take the new room and their input returns.
    const bool fading = tankFadeState != 0;
    int turn = n;
    if (fading)
    {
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
    }

    renderTankRange (0, turn, fading);
    if (turn < n)
    {
        configureTanks();
        renderTankRange (turn, n, fading);
    }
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

void DepthEngine::fillOutputGains (int n, bool monoFold, bool bypassing) noexcept
{
    GainRamp* const ramps[] = { &arrayMixSame, &arrayMixCross, &monitorDirect, &monitorRoom, &monitorMono, &bypassMix };
    const int buffers[] = { wGain0, wGain1, wGain2, wGain3, wGain4, wGain5 };
    const bool used[] = { tailActive, tailActive, true, true, monoFold, bypassing };
    fillGainSet (ramps, buffers, used, scratch, restingGainBuffers, n);
}

void DepthEngine::renderOutput (float* outL, float* outR, int n, bool stereo, bool monoFold, bool bypassing) noexcept
{
    float* const xL = scratch[wDirectL].data();
    float* const xR = scratch[wDirectR].data();
    const float* const roomL = scratch[wRoomL].data();
    const float* const roomR = scratch[wRoomR].data();
    const auto monitor = [=] (auto gd, auto gr) noexcept
    {
        for (int k = 0; k < n; ++k)
        {
            xL[k] = gd[k] * xL[k] + gr[k] * roomL[k];
            xR[k] = gd[k] * xR[k] + gr[k] * roomR[k];
        }
    };
    {
        const GainRamp* const ramps[] = { &monitorDirect, &monitorRoom };
        const int buffers[] = { wGain2, wGain3 };
        if (restingGains (ramps, buffers, scratch, restingGainBuffers, n))
            monitor (GainValue { monitorDirect.out }, GainValue { monitorRoom.out });
        else
            monitor (GainBuffer { scratch[wGain2].data() }, GainBuffer { scratch[wGain3].data() });
    }

    if (monoFold)
    {
        fillIfResting (monitorMono, wGain4, scratch, restingGainBuffers, n);
        const float* const gm = scratch[wGain4].data();
        for (int k = 0; k < n; ++k)
            if (gm[k] != 0.0f)
            {
                const float m = (xL[k] + xR[k]) / 2.0f;
                xL[k] += gm[k] * (m - xL[k]);
                xR[k] += gm[k] * (m - xR[k]);
            }
    }

    if (! bypassing)
    {
        std::copy_n (xL, n, outL);
        std::copy_n (xR, n, outR);
        snapToTarget (bypassMix);
        return;
    }

    fillIfResting (bypassMix, wGain5, scratch, restingGainBuffers, n);
    const float* const gb = scratch[wGain5].data();
    const float* const dryL = scratch[wInputL].data();
    const float* const dryR = scratch[wInputR].data();
    if (stereo)
        for (int k = 0; k < n; ++k)
        {
            outL[k] = (1.0f - gb[k]) * xL[k] + gb[k] * dryL[k];
            outR[k] = (1.0f - gb[k]) * xR[k] + gb[k] * dryR[k];
        }
    else
        for (int k = 0; k < n; ++k)
        {
            const float dry = kHalfPower * dryL[k];
            outL[k] = (1.0f - gb[k]) * xL[k] + gb[k] * dry;
            outR[k] = (1.0f - gb[k]) * xR[k] + gb[k] * dry;
        }
}
} // namespace lumerand::dsp
