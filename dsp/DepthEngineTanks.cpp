// Loading the current room into the engine's two tanks.

#include "dsp/DepthEngine.h"

#include <algorithm>

namespace lumerand::dsp
{
// The three maxima are taken separately, so they may come from different rooms: main and line
// totals of 900/300 and 700/500 give 900 and 500.
void DepthEngine::prepareTanks()
{
    int mainTotal = 0, lineTotal = 0, chainMax = 0;
    for (int r = 0; r < rooms::kCount; ++r)
        for (int v = 0; v < 2; ++v)
        {
            const TankLayout layout = tanks::scaledLayout (r, sampleRate, v);
            tankLayouts[r][v] = layout;
            mainTotal = std::max (mainTotal, layout.mainTotal());
            lineTotal = std::max (lineTotal, layout.lineTotal());
            chainMax = std::max (chainMax, layout.longestChainStage());
        }

    tankCalibration = tanks::sharedCalibration();
    tankA.prepare (sampleRate, mainTotal, lineTotal, chainMax);
    tankB.prepare (sampleRate, mainTotal, lineTotal, chainMax);
}

// Reads the layouts and calibration that prepareTanks() stored, so that must run first. While a
// tail still sounds, takeDiscreteChanges() starts a fade instead of calling this.
void DepthEngine::configureTanks() noexcept
{
    const int room = rooms::validIndex (model.room);
    float decay[3];
    tanks::decayTimes (model, decay);

    tankA.setLayout (tankLayouts[room][0]);
    tanks::fitDecay (tankA, decay);
    tankShelfA.design (sampleRate);

    tankB.setLayout (tankLayouts[room][1]);
    tanks::fitDecay (tankB, decay);
    tankShelfB.design (sampleRate);

    tankBGain = (float) tankCalibration[(size_t) room][tanks::calVariantMatch];
    // keepTanksInStep() refits the decay only while this equals model.room, so an old room's
    // fading tail keeps its own decay.
    tankRoom = room;
    tankSizeBright[0] = model.size;
    tankSizeBright[1] = model.bright;
}

void DepthEngine::updateTankDecay() noexcept
{
    float decay[3];
    tanks::decayTimes (model, decay);
    tanks::fitDecay (tankA, decay);
    tanks::fitDecay (tankB, decay);
    // Without this record, keepTanksInStep() would refit on every later changed tick.
    tankSizeBright[0] = model.size;
    tankSizeBright[1] = model.bright;
}
} // namespace lumerand::dsp
