#pragma once
// The figures one control tick works out on its way, handed from the control tick to the records
// it sets (ControlTick.cpp, LoudnessModel.cpp and the records' tick steps).

#include "dsp/EarlyTaps.h"
#include "dsp/Loudness.h"
#include "dsp/RampedBiquad.h"
#include "dsp/StageGeometry.h"

namespace lumerand::dsp
{
struct TickFigures
{
    bool primed = false;
    bool changed = false, roomChanged = false, arrayChanged = false;

    // The smoothed values of the tick.
    float sx = 0.0f, sz = 0.0f, sAim = 0.0f, sAir = 0.0f, sSeat = 0.0f, sLock = 0.0f;
    float amount = 0.0f, erTrim = 0.0f, tailTrim = 0.0f, output = 0.0f;
    /** The parameter block's level lock (the smoothed one is sLock). */
    bool levelLock = false;
    /** Source channels, and the stereo width they are placed with (0 for a mono source). */
    int n = 1;
    float width = 0.0f;

    StageGeometry g;
    /** Source and reference distance, kept from zero. */
    double d = 1.0, r = 1.0;
    Facing facing;
    /** Weight of the primary directivity axis, the direct path's facing gain and its level. */
    double w = 1.0, F = 1.0, facingDb = 0.0;
    double airDbPerMetre = 0.0, airLossDb = 0.0;
    BiquadCoeffsOf<double> bassCoeffs;
    BiquadCoeffs bassFloat;
    EarlyScene scene;
    double rtMid = 0.0;

    // Gains of the tick.
    bool ecoOn = false, lockActive = false;
    double roomGain = 0.0, gE = 0.0, gT = 0.0, gD = 1.0, gO = 1.0;
    double tailWeight[loudness::kBands] {};

    // The early frame's figures.
    double firstDelay = 0.0;
    int preDelay = 0;
    loudness::Energies early[2];

    // Tail sends, direct energies and the level lock.
    double tail[2] {}, sendFactor[2] {};
    loudness::Energies direct[2];
    double levelLockDb = 0.0, makeup = 1.0;

    int tankDelay = 1;
};
} // namespace lumerand::dsp
