// The room engine's direct path (see DirectPath.h): the filters of both channels run at once as
// lanes, and the pans into the output pair.

#include "dsp/DirectPath.h"
#include "dsp/FilterLanes.h"
#include "dsp/GainLanes.h"

#include <algorithm>

namespace lumerand::dsp
{
namespace
{
using simd::F4;
using simd::I4;
using gains::GainLanes;
using gains::mixWithGains;
using gains::runGainLanes;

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
} // namespace

void DirectPath::prepare (double sampleRate, bool exact) noexcept
{
    exactGlides = exact;
    for (GainRamp* ramp : { &left[0], &left[1], &right[0], &right[1] })
        ramp->prepare (sampleRate);
    precise = exact;
    for (int c = 0; c < 2; ++c)
    {
        air[c].setExact (exact);
        bass[c].setExact (exact);
        shelf[c].setExact (exact);
        air[c].setCoefficients ({});
        bass[c].setCoefficients ({});
        bassPrecise[c].setCoefficients ({});
        shelf[c].setCoefficients ({});
    }
}

void DirectPath::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        air[c].clearState();
        bass[c].clearState();
        bassPrecise[c].clearState();
        shelf[c].clearState();
    }
}

bool DirectPath::dropIdleMemory() noexcept
{
    // A filter at identity drops its memory whether or not the stretch passes through.
    bool identity = true;
    for (int c = 0; c < 2; ++c)
    {
        identity = skipIfIdentity (air[c]) && identity;
        identity = skipIfIdentity (bass[c]) && identity;
        identity = skipIfIdentity (bassPrecise[c]) && identity;
        identity = skipIfIdentity (shelf[c]) && identity;
    }
    return identity;
}

bool DirectPath::pansPassThrough() const noexcept
{
    using gains::restingAt;
    return restingAt (left[0], 1.0f) && restingAt (right[0], 0.0f) && restingAt (left[1], 0.0f) && restingAt (right[1], 1.0f);
}

void DirectPath::design (const OnePoleCoeffs& airCoeffs, const BiquadCoeffsOf<double>& bassCoeffs,
                         const BiquadCoeffs& bassFloat, const BiquadCoeffs& shelfCoeffs, int cb, bool primed) noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        if (primed)
        {
            air[c].glideTo (airCoeffs, cb);
            if (precise)
                bassPrecise[c].glideTo (bassCoeffs, cb);
            else
                bass[c].glideTo (bassFloat, cb);
            shelf[c].glideTo (shelfCoeffs, cb);
        }
        else
        {
            air[c].setCoefficients (airCoeffs);
            if (precise)
                bassPrecise[c].setCoefficients (bassCoeffs);
            else
                bass[c].setCoefficients (bassFloat);
            shelf[c].setCoefficients (shelfCoeffs);
        }
    }
}

void DirectPath::holdPans() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        left[c].stop();
        right[c].stop();
    }
}

void DirectPath::process (EngineWork& work, int n, bool stereo, EngineWork::MovingGains& gains) noexcept
{
    const int channels = stereo ? 2 : 1;
    float* y[2] = { work.scratch[EngineWork::wDirectL].data(), work.scratch[EngineWork::wDirectR].data() };

    bool settled = true, active = false;
    for (int c = 0; c < channels; ++c)
    {
        settled = settled && ! air[c].gliding() && ! bass[c].gliding() && ! shelf[c].gliding()
                  && bassPrecise[c].isIdentity();
        active = active || ! air[c].isIdentity() || ! bass[c].isIdentity() || ! shelf[c].isIdentity();
    }
    bool lanes = ! settled && ! exactGlides;
    for (int c = 0; c < channels; ++c)
        lanes = lanes && bassPrecise[c].isIdentity() && air[c].exact == 0 && bass[c].exact == 0
                && shelf[c].exact == 0;
    if (! lanes && gains.count > 0)
        simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA { runGainLanes (gains.ramps, gains.outs, gains.count, n); });
    if (settled && active)
        filterSettled (work, n, stereo);
    else if (lanes)
        simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA {
            glideDirect (air, bass, shelf, channels, work.scratch[EngineWork::wInputL].data(), work.scratch[EngineWork::wInputR].data(), y[0],
                         y[1], n, gains.ramps, gains.outs, gains.count);
        });
    else
        for (int c = 0; c < channels; ++c)
        {
            float* x = y[c];
            std::copy_n (work.scratch[c == 0 ? EngineWork::wInputL : EngineWork::wInputR].data(), n, x);
            if (! air[c].isIdentity())
                air[c].processBlock (x, n);
            if (! bass[c].isIdentity())
                bass[c].processBlock (x, n);
            if (! bassPrecise[c].isIdentity())
                for (int k = 0; k < n; ++k)
                    x[k] = (float) bassPrecise[c].process ((double) x[k]);
            if (! shelf[c].isIdentity())
                shelf[c].processBlock (x, n);
        }

    float* const dl = y[0];
    float* const dr = y[1];
    if (stereo)
    {
        const GainRamp* const ramps[] = { &left[0], &right[0], &left[1], &right[1] };
        const int buffers[] = { EngineWork::wGain0, EngineWork::wGain1, EngineWork::wGain2, EngineWork::wGain3 };
        mixWithGains (ramps, buffers, work.scratch, work.restingGainBuffers, n, [dl, dr, n] (auto gl0, auto gr0, auto gl1, auto gr1) {
            for (int k = 0; k < n; ++k)
            {
                const float y0 = dl[k], y1 = dr[k];
                dl[k] = gl0[k] * y0 + gl1[k] * y1;
                dr[k] = gr0[k] * y0 + gr1[k] * y1;
            }
        });
    }
    else
    {
        const GainRamp* const ramps[] = { &left[0], &right[0] };
        const int buffers[] = { EngineWork::wGain0, EngineWork::wGain1 };
        mixWithGains (ramps, buffers, work.scratch, work.restingGainBuffers, n, [dl, dr, n] (auto gl0, auto gr0) {
            for (int k = 0; k < n; ++k)
            {
                const float y0 = dl[k];
                dl[k] = gl0[k] * y0;
                dr[k] = gr0[k] * y0;
            }
        });
    }
}

void DirectPath::filterSettled (EngineWork& work, int n, bool stereo) noexcept
{
    simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA {
        settleDirect (air, bass, shelf, stereo ? 2 : 1, work.scratch[EngineWork::wInputL].data(), work.scratch[EngineWork::wInputR].data(),
                      work.scratch[EngineWork::wDirectL].data(), work.scratch[EngineWork::wDirectR].data(), n);
    });
}
} // namespace lumerand::dsp
