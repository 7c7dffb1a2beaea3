#pragma once
// The room engine's work buffers, each one control block long, shared by its records within one
// stretch. The gain buffers hold the ramps of one stretch: first the direct pans (0 to 3), the
// early send (in wFade) and the tank sends (4, 5); once the tanks have their input, the array mix
// (0, 1), monitor (2 to 4) and bypass (5).

#include "dsp/GainRamp.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lumerand::dsp
{
struct EngineWork
{
    enum Buffer
    {
        wInputL, wInputR, wDirectL, wDirectR, wRoomL, wRoomR, wSendL, wSendR, wGain0, wGain1, wGain2, wGain3,
        wFade, wGain4, wGain5, kScratchCount
    };

    /** The gain ramps of a stretch that move, and the work buffers their gains go to. */
    struct MovingGains
    {
        GainRamp* ramps[8];
        float* outs[8];
        int count = 0;
    };

    std::vector<float> scratch[kScratchCount];
    /** Work buffers (one bit each) whose gain ramp rests this stretch and were left unfilled. */
    uint32_t restingGainBuffers = 0;

    /** Sizes every buffer for a control block; allocates. */
    void prepare (int controlBlock)
    {
        for (auto& block : scratch)
            block.assign ((size_t) std::max (1, controlBlock), 0.0f);
    }

    float* operator[] (int buffer) noexcept { return scratch[buffer].data(); }
};
} // namespace lumerand::dsp
