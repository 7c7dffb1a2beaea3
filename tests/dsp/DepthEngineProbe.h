/*
 * Derives from the engine and binds reference members to fields inside its records, so a test
 * reads and writes live state, not a snapshot. The small methods forward to those records and fill
 * in arguments from the same state, such as the current model and sample rate. To step by hand,
 * process one block first to set the channel layout, then call controlTick before the
 * processSegment calls of each stretch. A copy-constructed probe would keep its references on the
 * original engine, so hold each one in place.
 */
#pragma once
// The one way tests (and the tick benchmark) reach inside a DepthEngine: an engine like any other
// that names the records' parts they read and drive, under the names the tests use. Test-only;
// the engine's callers have its face.

#include "dsp/DepthEngine.h"

namespace lumerand::dsp
{
struct DepthEngineProbe : DepthEngine
{
    // Records and constants.
    using Energies = LoudnessModel::Energies;
    using Geometry = StageGeometry;
    static constexpr int kLoudBands = loudness::kBands;
    static constexpr int kSmootherCount = ControlTick::kSmootherCount;
    // A reference to the engine's own table, so its extent must match or this fails to compile.
    static constexpr const ControlTick::SmootherSpec (&kSmootherSpecs)[kSmootherCount] = ControlTick::kSmootherSpecs;
    using Smoother = ControlTick::Smoother;
    static constexpr int smLevelLock = ControlTick::smLevelLock;
    static constexpr int smSize = ControlTick::smSize;

    // Set-up, geometry and the control tick.
    using DepthEngine::controlTick;
    using DepthEngine::depthFor;
    using DepthEngine::processSegment;
    // Uses the model and channel count the engine holds now; position, width and seat come from
    // the arguments, not from params.
    void computeGeometry (double x, double z, double width, double seat, Geometry& g) const noexcept
    {
        StageGeometry::place (tick.model, inputChannels, x, z, width, seat, g);
    }
    static void lateralLimits (const rooms::Model& m, double depth, double& lower, double& upper) noexcept
    {
        StageGeometry::lateralLimits (m, depth, lower, upper);
    }
    // Works from tick.model, so a new params.room has no effect here until the model has changed.
    void configureTanks() noexcept { late.configure (tick.model); }
    void updateTankDecay() noexcept { late.updateDecay (tick.model); }
    void setSmootherTargets() noexcept { tick.setSmootherTargets (params); }
    int preDelaySamples (float preDelayMs, float depth) const noexcept { return tick.preDelaySamples (preDelayMs, depth); }
    // Passes the engine's live precise flag, so writing preciseBass changes what this computes
    // with.
    Energies directEnergies (double gain, double airDbPerMetre, double excessDistance, double distanceRatio,
                             double facingGain) const noexcept
    {
        return loudness.directEnergies (sampleRate, direct.precise, gain, airDbPerMetre, excessDistance, distanceRatio,
                                        facingGain);
    }
    void earlyEnergies (const BusAcc* acc, const EarlyBusSettings* settings, Energies* out) const noexcept
    {
        loudness.earlyEnergies (sampleRate, acc, settings, out);
    }
    static void forgetSharedResults() noexcept { LoudnessModel::forgetSharedResults(); }

    // State.
    int32_t& appliedArray = tick.appliedArray;
    int32_t& appliedRoom = tick.appliedRoom;
    rooms::Model& model = tick.model;
    ControlTick::Smoother (&smoothers)[kSmootherCount] = tick.smoothers;
    using DepthEngine::controlBlock;

    RampedOnePole (&directAir)[2] = direct.air;
    RampedBiquad (&directBass)[2] = direct.bass;
    RampedBiquadPrecise (&directBassPrecise)[2] = direct.bassPrecise;
    RampedBiquad (&directShelf)[2] = direct.shelf;
    // The index is the input channel, not the output side: left out is directLeft[0] times channel
    // 0 plus directLeft[1] times channel 1. Mono uses index 0 alone.
    GainRamp (&directLeft)[2] = direct.left;
    GainRamp (&directRight)[2] = direct.right;
    bool& exactGlides = direct.exactGlides;
    bool& preciseBass = direct.precise;

    EarlyField& earlyField = early.field;
    EarlyField::Frame& frame = early.frame;
    GainRamp& earlyGain = early.gain;
    bool& earlyActive = early.active;
    // Counted in samples, like tailIdleLimit.
    int64_t& earlyIdleLimit = early.idleLimit;
    double& longestEarlyPath = early.longestPath;

    ArrayFilter (&arrayFilters)[6] = late.arrayFilters;
    GainRamp& arrayMixCross = late.arrayMixCross;
    GainRamp& arrayMixSame = late.arrayMixSame;
    GainRamp (&tailGain)[2] = late.tailGain;
    bool& tailActive = late.tailActive;
    int64_t& tailIdleLimit = late.tailIdleLimit;
    Tank& tankA = late.tankA;
    Tank& tankB = late.tankB;
    float& tankBGain = late.tankBGain;
    tanks::CalibrationTable& tankCalibration = late.tankCalibration;
    int32_t& tankDelayFade = late.tankDelayFade;
    int32_t& tankDelayFrom = late.tankDelayFrom;
    std::vector<float>& tankDelayLine = late.tankDelayLine;
    uint32_t& tankDelayMask = late.tankDelayMask;
    int32_t& tankDelayTo = late.tankDelayTo;
    int32_t& tankFadeInLength = late.tankFadeInLength;
    int32_t& tankFadeOutLength = late.tankFadeOutLength;
    int32_t& tankFadeState = late.tankFadeState;
    TankLayout (&tankLayouts)[rooms::kCount][2] = late.tankLayouts;
    int32_t& tankRoom = late.tankRoom;
    TankShelf& tankShelfA = late.tankShelfA;
    double (&tankSizeBright)[2] = late.tankSizeBright;

    // At 0 the processed signal passes, at 1 the dry input; between, the two are blended linearly.
    GainRamp& bypassMix = output.bypassMix;
    int32_t& monitorCountdown = output.monitorCountdown;
    GainRamp& monitorDirect = output.monitorDirect;
    // Moves each side towards their mean: with left 1, right 0 and gain 0.5 the mean is 0.5,
    // giving 0.75 and 0.25.
    GainRamp& monitorMono = output.monitorMono;
    GainRamp& monitorRoom = output.monitorRoom;

    bool& referenceKeyValid = loudness.referenceKeyValid;
    int64_t& referencePasses = loudness.referencePasses;

    std::vector<float> (&scratch)[EngineWork::kScratchCount] = work.scratch;
};
} // namespace lumerand::dsp
