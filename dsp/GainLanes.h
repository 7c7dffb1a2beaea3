#pragma once
// The room engine's per-sample gains (GainRamp) where the renderer meets them: up to eight moving
// ramps written side by side into work buffers, and the resting ones handed to a mixing loop as
// constants. For the engine's rendering sources only (compiled as simd/Dispatch.h asks).

#include "dsp/GainRamp.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace lumerand::dsp::gains
{
using simd::F8;
using simd::I8;

/** Advances a ramp by n samples without using its gains. */
inline void advance (GainRamp& r, int n) noexcept
{
    for (int k = 0; k < n && ! r.isSteady(); ++k)
        r.next();
}

inline void snapToTarget (GainRamp& r) noexcept { r.snap (r.target); }

inline bool restingAt (const GainRamp& r, float gain) noexcept { return r.isSteady() && r.out == gain; }

inline bool allZero (const GainRamp& r) noexcept { return r.value == 0.0f && r.target == 0.0f && r.out == 0.0f; }

/** Glides from where the ramp is now (a running glide included) to a new target: a change that
    arrives mid-glide turns round instead of jumping back to the old target first. */
inline void glideFromValue (GainRamp& ramp, float target, int samples) noexcept
{
    ramp.target = target;
    ramp.step = (target - ramp.value) / (float) samples;
}

/** A multi-block glide to a new target, or a jump when not primed. */
inline void setGlide (GainRamp& ramp, float target, int samples, bool primed) noexcept
{
    if (primed)
        glideFromValue (ramp, target, samples);
    else
        ramp.snap (target);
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
    LUMERAND_SIMD_INLINE void next (int k) noexcept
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
inline void fillIfResting (const GainRamp& ramp, int buffer, std::vector<float>* scratch, uint32_t& resting, int n) noexcept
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


/** Runs `mix`, a loop over n samples, with the ramps' gains as it reads them: their values while
    all of them rest, their buffers otherwise (the resting ones' filled first). */
template <int size, typename Mix>
void mixWithGains (const GainRamp* const (&ramps)[size], const int (&buffers)[size], std::vector<float>* scratch,
                   uint32_t& resting, int n, Mix&& mix) noexcept
{
    const auto expand = [&]<size_t... i> (std::index_sequence<i...>) {
        if (restingGains (ramps, buffers, scratch, resting, n))
            mix (GainValue { ramps[i]->out }...);
        else
            mix (GainBuffer { scratch[buffers[i]].data() }...);
    };
    expand (std::make_index_sequence<size> {});
}
} // namespace lumerand::dsp::gains
