// The room engine's early field stage (see EarlyStage.h).

#include "dsp/EarlyStage.h"
#include "dsp/Constants.h"
#include "dsp/Cues.h"
#include "dsp/EngineParams.h"
#include "dsp/GainLanes.h"

#include <algorithm>
#include <cmath>

namespace lumerand::dsp
{
namespace
{
/** The first frame delay before any tap lowers it. */
constexpr double kNoTap = 1e9;
} // namespace

void EarlyStage::prepare (double sampleRate, int controlBlock)
{
    gain.prepare (sampleRate);
    longestPath = longestPathMetres (images);
    field.prepare (sampleRate, longestPath, controlBlock);
    // The frame and the image set are written at every changed tick; writing them once here
    // brings their pages in, so the first glide does not take page faults on the audio thread.
    frame = EarlyField::Frame {};
    images = ImageSet {};
    idleLimit = (int64_t) ((0.05 + longestPath / kSpeedOfSound) * sampleRate);
}

void EarlyStage::reset() noexcept
{
    field.clear();
    active = false;
    idleCount = 0;
}

double EarlyStage::longestPathMetres (ImageSet& set) noexcept
{
    // A 30 ms pre-delay at Depth 0 lengthens every path by 10.29 m; it fades out by Depth 0.6.
    constexpr double kPreDelayPath = EngineParams::kMaxPreDelayMs * 0.001 * kSpeedOfSound;
    constexpr int kDepthSteps = 13;
    constexpr double kDepthStep = 0.05;
    constexpr double kSpare = 0.5;

    double longest = 0.0;
    for (int r = 0; r < rooms::kCount; ++r)
    {
        rooms::Model m;
        rooms::build (m, r, 1.4, 1.0);
        for (double seatY : { m.seatNearY, m.seatFarY })
        {
            const V3 listener { m.stageCentreX, seatY, m.micHeight };
            const auto measure = [&] (double depth, double allowance) {
                double lower, upper;
                StageGeometry::lateralLimits (m, depth, lower, upper);
                for (double side : { -2.0, 2.0 })
                {
                    const V3 source { std::clamp (m.stageCentreX + side * m.stageHalfWidth, lower, upper), depth, m.sourceHeight };
                    computeImages (m, source, listener, m.maxOrder, set);
                    for (int i = 0; i < set.count; ++i)
                    {
                        const V3& p = set.images[i].position;
                        const double d = std::sqrt ((p.x - listener.x) * (p.x - listener.x) + (p.y - listener.y) * (p.y - listener.y)
                                                    + (p.z - listener.z) * (p.z - listener.z));
                        longest = std::max (longest, d + kSpare + allowance);
                    }
                }
            };
            measure (m.stageNearY, 0.0);
            measure (m.stageFarY, 0.0);
            for (int k = 0; k < kDepthSteps; ++k)
            {
                const double z = k * kDepthStep;
                measure (depthFor (m, z), (1.0 - z / 0.6 + 1.0 / 12.0) * kPreDelayPath);
            }
        }
    }
    return longest;
}

void EarlyStage::trackActivity (int n) noexcept
{
    using gains::allZero;
    if (allZero (gain))
    {
        if (active)
        {
            idleCount += n;
            if (idleCount > idleLimit)
            {
                active = false;
                field.clear();
                field.snapToFrame (frame);
            }
        }
    }
    else
    {
        idleCount = 0;
        active = true;
    }
    // An idle stage holds nothing in flight.
    if (! active)
        gains::snapToTarget (gain);
}

void EarlyStage::process (EngineWork& work, int n, bool stereo) noexcept
{
    const float* const inL = work[EngineWork::wInputL];
    const float* const inR = work[EngineWork::wInputR];
    float* const sendL = work[EngineWork::wSendL];
    float* const sendR = work[EngineWork::wSendR];
    const GainRamp* const ramps[] = { &gain };
    const int buffers[] = { EngineWork::wFade };
    gains::mixWithGains (ramps, buffers, work.scratch, work.restingGainBuffers, n, [&] (auto g) {
        for (int k = 0; k < n; ++k)
            sendL[k] = inL[k] * g[k];
        if (stereo)
            for (int k = 0; k < n; ++k)
                sendR[k] = inR[k] * g[k];
    });
    field.render (sendL, stereo ? sendR : nullptr, work[EngineWork::wRoomL], work[EngineWork::wRoomR], n);
}

void EarlyStage::buildFrame (TickFigures& t, const MarkSink& marks, BusAcc* acc) noexcept
{
    frame.count = 0;
    t.firstDelay = kNoTap;
    for (int c = 0; c < t.n; ++c)
        earlyTapsFor (t.scene, t.g.channels[c], t.g.listener, c, t.facing, t.w, t.r, &frame, acc, t.firstDelay,
                      c == 0 ? &marks : nullptr, t.preDelay);
    earlyBusTone (acc, t.airDbPerMetre, frame.bus);
    EarlyField::sortTaps (frame);
}

void EarlyStage::handOverFrame (const TickFigures& t, int controlBlock, int changeBlocks) noexcept
{
    if (! t.primed)
        return;
    const bool jump = t.roomChanged || t.arrayChanged;
    if (! active)
        field.snapToFrame (frame);
    else if (! field.crossfading())
        field.setFrame (frame, jump ? changeBlocks * controlBlock : controlBlock, jump);
    // else: this frame is dropped; a later tick builds a fresh one once the crossfade ends.
}
} // namespace lumerand::dsp
