#pragma once
// The room engine's loudness model, run by the control tick: the energies of the direct path and
// of the early buses through their filters, the late energy, the front-centre reference the level
// lock holds to, and the gains and sends that follow from them.

#include "dsp/EarlyField.h"
#include "dsp/EarlyTaps.h"
#include "dsp/Loudness.h"
#include "dsp/RoomModels.h"
#include "dsp/TankTuning.h"
#include "dsp/TickFigures.h"

#include <cstdint>

namespace lumerand::dsp
{
class LoudnessModel
{
public:
    using Energies = loudness::Energies;

    /** What the model reads of the engine besides the tick's figures. */
    struct Scene
    {
        const rooms::Model& model;
        int array = 0;
        int channels = 1;
        int eco = 0;
        double sampleRate = 48000.0;
        /** The distance filter runs in double precision. */
        bool preciseBass = false;
    };

    /** Takes the rate figures of a rate unless they are of it already. */
    void prepare (double sampleRate) noexcept;

    /** Forgets the level-lock reference: the next tick computes it afresh. */
    void reset() noexcept { referenceKeyValid = false; }

    /** Before the early frame: the level-lock reference (when what it depends on changed) and
        the room's gains. */
    void setRoomGains (TickFigures& t, const Scene& s) noexcept;

    /** After the early frame: the tail sends against the tanks' calibrated level, the direct
        energies and the level lock's makeup. */
    void process (TickFigures& t, const Scene& s, const tanks::CalibrationRow& calibration) noexcept;

    /** Energies of the direct path through the three direct filters designed for an air loss of
        airDbPerMetre × excessDistance, a distance ratio and a facing gain, scaled by gain². */
    Energies directEnergies (double sampleRate, bool preciseBass, double gain, double airDbPerMetre, double excessDistance,
                             double distanceRatio, double facingGain) const noexcept;

    /** Early energies per source channel through each bus's tone (shelves and air low-pass as
        the early field builds them). acc and settings hold EarlyField::kBuses entries, out two. */
    void earlyEnergies (double sampleRate, const BusAcc* acc, const EarlyBusSettings* settings, Energies* out) const noexcept;

    /** Engines leave the tanks' decay fits and their level-lock references in process-wide
        tables for other engines that reach the same figures (a stage gliding as one). This empties
        both tables; for tests, and never while another thread renders. */
    static void forgetSharedResults() noexcept;

    /** The rate figures of the control tick (see loudness::RateFigures). */
    loudness::RateFigures rateFigures;

    // Level-lock reference and the key it was computed for.
    double referenceEnergy = 0.0;
    bool referenceKeyValid = false;
    float referenceKey[9] {};

    // Reference energies per channel (direct, early, late) at the front centre, and how many
    // times they were computed.
    Energies referenceDirect[2] {}, referenceEarly[2] {};
    double referenceTail[2] {};
    int64_t referencePasses = 0;

private:
    void updateReference (const TickFigures& t, const Scene& s) noexcept;
    /** The model's rate figures when they are of the rate, else `local` filled for it. */
    const loudness::RateFigures& figuresFor (double sampleRate, loudness::RateFigures& local) const noexcept;
};
} // namespace lumerand::dsp
