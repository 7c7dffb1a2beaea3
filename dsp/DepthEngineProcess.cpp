// The room engine's audio path: cuts each block at the control grid, runs the control tick on it
// and renders the stretches between ticks as direct path + early field + late tanks, through the
// monitor stage and the bypass crossfade. Every stage works on whole arrays of one stretch, and a
// stage that cannot change the signal is skipped, so a quiet or dry track costs next to nothing.

#include "dsp/DepthEngine.h"
#include "dsp/GainLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumerand::dsp
{
namespace
{
using simd::F8;
using simd::I8;
using namespace gains;

constexpr float kHalfPower = 0.70710677f;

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
    trackActivity (n);
    if (passesThrough (stereo))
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

void DepthEngine::trackActivity (int n) noexcept
{
    // The early field and the tail fall idle once their sends stay silent.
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
}

bool DepthEngine::passesThrough (bool stereo) noexcept
{
    // A filter at identity drops its memory whether or not the stretch passes through.
    bool directIdentity = true;
    for (int c = 0; c < 2; ++c)
    {
        directIdentity = skipIfIdentity (directAir[c]) && directIdentity;
        directIdentity = skipIfIdentity (directBass[c]) && directIdentity;
        directIdentity = skipIfIdentity (directBassPrecise[c]) && directIdentity;
        directIdentity = skipIfIdentity (directShelf[c]) && directIdentity;
    }
    return stereo && ! earlyActive && ! tailActive && directIdentity && restingAt (directLeft[0], 1.0f)
           && restingAt (directRight[0], 0.0f) && restingAt (directLeft[1], 0.0f) && restingAt (directRight[1], 1.0f)
           && restingAt (monitorDirect, 1.0f) && restingAt (monitorMono, 0.0f) && bypassMix.isSteady();
}

void DepthEngine::renderEarly (int n, bool stereo) noexcept
{
    const float* const inL = scratch[wInputL].data();
    const float* const inR = scratch[wInputR].data();
    float* const sendL = scratch[wSendL].data();
    float* const sendR = scratch[wSendR].data();
    const GainRamp* const ramps[] = { &earlyGain };
    const int buffers[] = { wFade };
    mixWithGains (ramps, buffers, scratch, restingGainBuffers, n, [&] (auto g) {
        for (int k = 0; k < n; ++k)
            sendL[k] = inL[k] * g[k];
        if (stereo)
            for (int k = 0; k < n; ++k)
                sendR[k] = inR[k] * g[k];
    });
    earlyField.render (sendL, stereo ? sendR : nullptr, scratch[wRoomL].data(), scratch[wRoomR].data(), n);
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
    {
        const GainRamp* const ramps[] = { &monitorDirect, &monitorRoom };
        const int buffers[] = { wGain2, wGain3 };
        mixWithGains (ramps, buffers, scratch, restingGainBuffers, n, [=] (auto gd, auto gr) {
            for (int k = 0; k < n; ++k)
            {
                xL[k] = gd[k] * xL[k] + gr[k] * roomL[k];
                xR[k] = gd[k] * xR[k] + gr[k] * roomR[k];
            }
        });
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
