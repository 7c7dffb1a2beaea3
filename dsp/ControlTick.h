#pragma once
// The room engine's control tick: once per control block it smooths the parameter block, takes
// room, array and eco changes, places the source and sets the targets of every other record the
// renderer ramps to (the direct path's filters and pans, the early frame, the tanks' sends, decay
// and delay, the output stage's modes), and writes the cue block. Runs on the rendering thread;
// allocates nothing.

#include "dsp/Cues.h"
#include "dsp/DirectPath.h"
#include "dsp/EarlyStage.h"
#include "dsp/EngineParams.h"
#include "dsp/LateTanks.h"
#include "dsp/LoudnessModel.h"
#include "dsp/OutputStage.h"
#include "dsp/RoomModels.h"
#include "dsp/TickFigures.h"

#include <cstdint>

namespace lumerand::dsp
{
class ControlTick
{
public:
    /** The records a tick sets, owned by the engine beside the tick. */
    struct Records
    {
        DirectPath& direct;
        EarlyStage& early;
        LateTanks& late;
        LoudnessModel& loudness;
        OutputStage& output;
    };

    explicit ControlTick (Records records) noexcept;

    /** Sets the smoothers' coefficients for a rate and control block. */
    void prepare (double sampleRate, int controlBlock) noexcept;

    /** Forgets the applied room and array: the next unprimed tick takes them afresh. */
    void reset() noexcept { appliedRoom = appliedArray = -1; }

    /** One tick: turns the parameter block into the next control block's targets and rewrites
        the cue block when the scene changed. When not `primed`, everything lands at once and
        `primed` is set. */
    void process (const EngineParams& params, Cues& cues, int inputChannels, bool& primed) noexcept;

    /** Sets every smoother's target from the parameter block, clamped to its range (a value that
        is not a number takes the lower bound; level lock gives 1 or 0). */
    void setSmootherTargets (const EngineParams& p) noexcept;

    /** The pre-delay in samples for a pre-delay field and a smoothed depth: fades out towards
        Depth 0.6; values outside 0 … 30 ms (and NaN) are limited. */
    int preDelaySamples (float preDelayMs, float depth) const noexcept;

    /** One control-rate smoother: two cascaded one-poles that snap when within epsilon. */
    struct Smoother
    {
        float value = 0.0f;
        float target = 0.0f;
        float stage = 0.0f;
        float coeff = 1.0f;
        float epsilon = 1e-6f;

        /** Sets the target, clamped to a range; a value that is not a number takes the lower bound. */
        void setTarget (float v, float lo, float hi) noexcept { target = v >= lo ? (v <= hi ? v : hi) : lo; }
        /** Jumps to the target. */
        void snap() noexcept { value = stage = target; }
        /** Moves one control tick towards the target; returns whether anything moved. */
        bool step() noexcept;
    };

    /** The smoothed parameters, in smoother order. */
    enum SmootherId
    {
        smX, smZ, smWidth, smAim, smAir, smErTrim, smTailTrim, smOutput, smAmount, smSeat, smSize,
        smBright, smLevelLock, kSmootherCount
    };

    /** Range and time constant of each smoother. */
    struct SmootherSpec
    {
        float lo, hi;
        double tauMs;
    };
    static constexpr SmootherSpec kSmootherSpecs[kSmootherCount] = {
        { -1.0f, 1.0f, 12.5 }, { 0.0f, 1.0f, 12.5 },   { 0.0f, 1.0f, 12.5 },    { 0.0f, 1.0f, 12.5 },
        { 0.0f, 2.0f, 10.0 },  { -30.0f, 6.0f, 10.0 }, { -30.0f, 6.0f, 10.0 },  { -24.0f, 12.0f, 10.0 },
        { 0.0f, 1.0f, 10.0 },  { 0.0f, 1.0f, 12.5 },
        { rooms::kMinSize, rooms::kMaxSize, 30.0 },     { rooms::kMinBright, rooms::kMaxBright, 30.0 },
        { 0.0f, 1.0f, 10.0 },
    };

    /** Gain ramps of room and array changes, and crossfades of the early frame with them. */
    static constexpr int kChangeBlocks = 8;

    double sampleRate = 48000.0;
    int32_t controlBlock = 256;
    Smoother smoothers[kSmootherCount];
    int32_t appliedRoom = -1, appliedArray = -1, appliedEco = 0;
    /** The acoustic model of the applied room at the smoothed size and brightness. */
    rooms::Model model;

private:
    void takeDiscreteChanges (TickFigures& t, int room, int array, int eco) noexcept;
    void holdSceneGains() noexcept;
    void placeSource (TickFigures& t, int inputChannels, bool levelLock) noexcept;
    void designDirectFilters (TickFigures& t) noexcept;
    void buildFrame (TickFigures& t, float preDelayMs, Cues& cues) noexcept;
    void setGainTargets (const TickFigures& t, Cues& cues) noexcept;
    void writeCues (const TickFigures& t, Cues& cues) const noexcept;
    LoudnessModel::Scene scene (int inputChannels) const noexcept;

    Records parts;
};
} // namespace lumerand::dsp
