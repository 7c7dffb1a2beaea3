// The room engine's output stage (see OutputStage.h).

#include "dsp/OutputStage.h"
#include "dsp/GainLanes.h"

#include <algorithm>

namespace lumerand::dsp
{
namespace
{
using namespace gains;

// One over the square root of two: a mono input sent to both outputs at this gain keeps its total
// power, as 0.5 + 0.5 = 1.
constexpr float kHalfPower = 0.70710677f;
} // namespace

// The applied mode and both countdowns are left alone here; the next updates with `primed` false
// set them afresh.
void OutputStage::prepare (double sampleRate, int newControlBlock) noexcept
{
    controlBlock = newControlBlock;
    for (GainRamp* ramp : { &monitorDirect, &monitorRoom, &monitorMono, &bypassMix })
        ramp->prepare (sampleRate);
}

bool OutputStage::passesThrough() const noexcept
{
    // The room gain is not tested, so the answer covers the direct pair alone.
    return restingAt (monitorDirect, 1.0f) && restingAt (monitorMono, 0.0f) && bypassMix.isSteady();
}

void OutputStage::updateMonitor (int monitor, bool primed) noexcept
{
    // A new mode ramps over four blocks, after which the ramps rest on their targets.
    const int cb = controlBlock;
    if (! primed || monitor != appliedMonitor)
    {
        appliedMonitor = monitor;
        // Each later call takes one block off: with 256 samples, 1024 falls to 768, 512, 256 and
        // 0, so the fourth call after a change stops the ramps. This relies on one call per
        // control block. A mode changed midway restarts the count.
        monitorCountdown = kMonitorBlocks * cb;
        // Mode 1 keeps both pairs and folds them, 2 drops the direct pair, 3 the room pair and 4
        // both; other values play both unfolded.
        const float direct = monitor == 2 || monitor == 4 ? 0.0f : 1.0f;
        const float roomOn = monitor == 3 || monitor == 4 ? 0.0f : 1.0f;
        const float mono = monitor == 1 ? 1.0f : 0.0f;
        setGlide (monitorDirect, direct, kMonitorBlocks * cb, primed);
        setGlide (monitorRoom, roomOn, kMonitorBlocks * cb, primed);
        setGlide (monitorMono, mono, kMonitorBlocks * cb, primed);
    }
    else if (monitorCountdown > 0)
    {
        monitorCountdown = std::max (0, monitorCountdown - cb);
        if (monitorCountdown == 0)
        {
            monitorDirect.stop();
            monitorRoom.stop();
            monitorMono.stop();
        }
    }
}

void OutputStage::updateBypass (bool bypass, bool primed) noexcept
{
    // A change is taken up no sooner than four ticks after the previous one, so a toggling host
    // never cuts a crossfade short.
    const int cb = controlBlock;
    const float bypassTarget = bypass ? 1.0f : 0.0f;
    if (! primed)
    {
        bypassMix.snap (bypassTarget);
        bypassCountdown = 0;
    }
    else if (bypassCountdown > 0)
        bypassCountdown = std::max (0, bypassCountdown - cb);
    else if (bypassTarget != bypassMix.target)
    {
        bypassMix.rampTo (bypassTarget, kMonitorBlocks * cb);
        // One block less than the ramp, because the call that brings the count to 0 compares no
        // targets. With 256 samples, 768 reaches 0 on the third call, and the fourth may start a
        // new fade if the request still differs.
        bypassCountdown = (kMonitorBlocks - 1) * cb;
    }
    else
        bypassMix.stop();
}

void OutputStage::process (EngineWork& work, float* outL, float* outR, int n, bool stereo, bool monoFold, bool bypassing) noexcept
{
    float* const xL = work.scratch[EngineWork::wDirectL].data();
    float* const xR = work.scratch[EngineWork::wDirectR].data();
    const float* const roomL = work.scratch[EngineWork::wRoomL].data();
    const float* const roomR = work.scratch[EngineWork::wRoomR].data();
    {
        const GainRamp* const ramps[] = { &monitorDirect, &monitorRoom };
        const int buffers[] = { EngineWork::wGain2, EngineWork::wGain3 };
        // The mix overwrites the direct scratch pair, so from here on xL and xR hold the monitored
        // signal.
        mixWithGains (ramps, buffers, work.scratch, work.restingGainBuffers, n, [=] (auto gd, auto gr) {
            for (int k = 0; k < n; ++k)
            {
                xL[k] = gd[k] * xL[k] + gr[k] * roomL[k];
                xR[k] = gd[k] * xR[k] + gr[k] * roomR[k];
            }
        });
    }

    if (monoFold)
    {
        fillIfResting (monitorMono, EngineWork::wGain4, work.scratch, work.restingGainBuffers, n);
        const float* const gm = work.scratch[EngineWork::wGain4].data();
        for (int k = 0; k < n; ++k)
            if (gm[k] != 0.0f)
            {
                // The mean is taken before either side changes. With 0.8 and 0.2 at gain 0.5, m is
                // 0.5 and the sides become 0.65 and 0.35.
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

    // The dry signal comes from the input buffers, past the monitor gains and the fold, so a full
    // bypass is heard even in mode 4.
    fillIfResting (bypassMix, EngineWork::wGain5, work.scratch, work.restingGainBuffers, n);
    const float* const gb = work.scratch[EngineWork::wGain5].data();
    const float* const dryL = work.scratch[EngineWork::wInputL].data();
    const float* const dryR = work.scratch[EngineWork::wInputR].data();
    if (stereo)
        for (int k = 0; k < n; ++k)
        {
            outL[k] = (1.0f - gb[k]) * xL[k] + gb[k] * dryL[k];
            outR[k] = (1.0f - gb[k]) * xR[k] + gb[k] * dryR[k];
        }
    else
        for (int k = 0; k < n; ++k)
        {
            // A mono input is read from the left buffer only.
            const float dry = kHalfPower * dryL[k];
            outL[k] = (1.0f - gb[k]) * xL[k] + gb[k] * dry;
            outR[k] = (1.0f - gb[k]) * xR[k] + gb[k] * dry;
        }
}
} // namespace lumerand::dsp
