// The room engine: set-up of its records, and the audio path that cuts each block at the control
// grid, runs the control tick on it and renders the stretches between ticks as direct path +
// early field + late tanks, through the output stage. Every stage works on whole arrays of one
// stretch, and a stage that cannot change the signal is skipped, so a quiet or dry track costs
// next to nothing.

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
} // namespace

DepthEngine::DepthEngine() = default;

DepthEngine::~DepthEngine() = default;

int DepthEngine::controlBlockFor (double rate) noexcept
{
    const long multiple = std::lround (rate / 48000.0);
    return kBaseControlBlock * (int) std::max (1L, multiple);
}

void DepthEngine::prepare (double newSampleRate, int newMaxBlock)
{
    sampleRate = newSampleRate;
    maxBlock = newMaxBlock;
    controlBlock = controlBlockFor (newSampleRate);

    tick.prepare (sampleRate, controlBlock);
    direct.prepare (sampleRate, newSampleRate > kExactGlideAboveHz);
    late.prepare (sampleRate, controlBlock);
    early.prepare (sampleRate, controlBlock);
    output.prepare (sampleRate, controlBlock);
    work.prepare (controlBlock);
    reset();
}

void DepthEngine::reset() noexcept
{
    late.reset();
    early.reset();
    direct.reset();
    loudness.reset();
    tick.reset();
    smoothersPrimed = false;
}

void DepthEngine::controlTick() noexcept
{
    tick.process (params, cues, inputChannels, smoothersPrimed);
}

void DepthEngine::process (const float* inL, const float* inR, float* outL, float* outR, int n, int64_t position) noexcept
{
    if (n <= 0 || inL == nullptr || outL == nullptr || outR == nullptr)
        return;
    if (work.scratch[0].size() < (size_t) controlBlock)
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
        loudness.reset();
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
    early.trackActivity (n);
    late.trackActivity (n, tick.model);
    if (passesThrough (stereo))
    {
        if (outL != inL)
            std::memmove (outL, inL, sizeof (float) * (size_t) n);
        if (outR != inR)
            std::memmove (outR, inR, sizeof (float) * (size_t) n);
        // The room's level is not heard now but must be where it would be once the room sounds.
        advance (output.monitorRoom, n);
        return;
    }

    // The gains of the direct path and of the room sends, all in one pass.
    EngineWork::MovingGains sendGains;
    if (! stereo)
    {
        snapToTarget (direct.left[1]);
        snapToTarget (direct.right[1]);
        snapToTarget (late.tailGain[1]);
    }
    {
        GainRamp* const ramps[] = { &direct.left[0], &direct.right[0], &direct.left[1], &direct.right[1],
                                    &early.gain,     &late.tailGain[0], &late.tailGain[1] };
        const int buffers[] = { EngineWork::wGain0, EngineWork::wGain1, EngineWork::wGain2, EngineWork::wGain3,
                                EngineWork::wFade,  EngineWork::wGain4, EngineWork::wGain5 };
        const bool used[] = { true, true, stereo, stereo, early.active, late.tailActive, late.tailActive && stereo };
        sendGains.count = movingGains (ramps, buffers, used, work.scratch, work.restingGainBuffers, sendGains.ramps,
                                       sendGains.outs);
    }

    // Copies first: the outputs may be the inputs.
    std::copy (inL, inL + n, work[EngineWork::wInputL]);
    if (stereo)
        std::copy (inR, inR + n, work[EngineWork::wInputR]);
    else
        std::fill_n (work[EngineWork::wInputR], n, 0.0f);

    // The gains are written before anything reads them: in the direct filters' loop when those
    // glide as lanes, else first thing there.
    direct.process (work, n, stereo, sendGains);

    std::fill_n (work[EngineWork::wRoomL], n, 0.0f);
    std::fill_n (work[EngineWork::wRoomR], n, 0.0f);
    if (early.active)
        early.process (work, n, stereo);
    // The sends' gain buffers are free once the tanks have their input: the gains of the output
    // stage go there. Whether the mono fold and the bypass mix run is decided before their ramps move.
    if (late.tailActive)
        late.send (work, n, stereo);
    const bool monoFold = ! restingAt (output.monitorMono, 0.0f);
    const bool bypassing = ! allZero (output.bypassMix);
    fillOutputGains (n, monoFold, bypassing);
    if (late.tailActive)
        late.process (work, n, tick.model);

    output.process (work, outL, outR, n, stereo, monoFold, bypassing);
}

bool DepthEngine::passesThrough (bool stereo) noexcept
{
    // A filter at identity drops its memory whether or not the stretch passes through.
    const bool directIdentity = direct.dropIdleMemory();
    return stereo && ! early.active && ! late.tailActive && directIdentity && direct.pansPassThrough()
           && output.passesThrough();
}

void DepthEngine::fillOutputGains (int n, bool monoFold, bool bypassing) noexcept
{
    GainRamp* const ramps[] = { &late.arrayMixSame, &late.arrayMixCross, &output.monitorDirect,
                                &output.monitorRoom, &output.monitorMono, &output.bypassMix };
    const int buffers[] = { EngineWork::wGain0, EngineWork::wGain1, EngineWork::wGain2,
                            EngineWork::wGain3, EngineWork::wGain4, EngineWork::wGain5 };
    const bool used[] = { late.tailActive, late.tailActive, true, true, monoFold, bypassing };
    fillGainSet (ramps, buffers, used, work.scratch, work.restingGainBuffers, n);
}
} // namespace lumerand::dsp
