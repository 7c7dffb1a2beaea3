#pragma once
// The room engine's output stage: the monitor modes (normal, mono, room only, direct only, mute)
// and the bypass crossfade, mixing the direct and room pairs into the outputs.

#include "dsp/EngineWork.h"
#include "dsp/GainRamp.h"

#include <cstdint>

namespace lumerand::dsp
{
class OutputStage
{
public:
    void prepare (double sampleRate, int controlBlock) noexcept;

    /** A new monitor mode ramps over four control blocks, after which the ramps rest. */
    void updateMonitor (int monitor, bool primed) noexcept;
    /** A bypass change is taken up no sooner than four ticks after the previous one. */
    void updateBypass (bool bypass, bool primed) noexcept;

    /** Whether the stage passes the direct pair through unchanged. */
    bool passesThrough() const noexcept;

    /** Mixes the work's direct and room pairs through the monitor mode, the mono fold and the
        bypass crossfade into the outputs; the gains are in the work buffers already. */
    void process (EngineWork& work, float* outL, float* outR, int n, bool stereo, bool monoFold, bool bypassing) noexcept;

    GainRamp monitorDirect, monitorRoom, monitorMono, bypassMix;
    int32_t appliedMonitor = 0;
    int32_t monitorCountdown = 0, bypassCountdown = 0;
    int32_t controlBlock = 256;

    /** Monitor and bypass changes ramp over this many control blocks. */
    static constexpr int kMonitorBlocks = 4;
};
} // namespace lumerand::dsp
