// The room engine's control tick (see ControlTick.h).

#include "dsp/ControlTick.h"
#include "dsp/Constants.h"

#include "dsp/FilterDesign.h"
#include "dsp/GainLanes.h"

#include <algorithm>
#include <cmath>

namespace lumerand::dsp
{
namespace
{
// Larger than the Smoother default of 1e-6, so a glide lands exactly on its target sooner and
// ticks can return to the short path for an unchanged scene.
constexpr float kPreparedEpsilon = 1e-5f;
/** The direct path's cardioid never falls below −20 dB, nor its reflections. */
constexpr double kFacingFloor = 0.1;
/** Below this lateral offset the source's two directivity axes weigh alike. */
constexpr double kCentreWidth = 0.1;
// Metric factor of 0.057·√(volume / reverberation time): 200 m³ at 2 s gives 0.57 m.
constexpr double kCriticalDistanceFactor = 0.057;
constexpr double kReferencePressureKPa = 101.325;
// Equal to the top octave band, which lets placeSource reuse the model's stored air figure.
// Another value would turn that shortcut off and compute the attenuation on each changed tick.
constexpr double kAirReferenceHz = 8000.0;
/** Any first frame delay above this means no tap. */
constexpr double kNoTapDelay = 1e8;
constexpr float kHalfPower = 0.70710677f;
constexpr double kSilentDb = -200.0;

/** Direct-path facing gain: a cardioid of the aim, floored at −20 dB. */
double facingGainFor (double aim) noexcept
{
    // Aim 0 gives 1, aim 0.5 gives 0.5, and aim 1 would give 0 but stops at 0.1, which also keeps
    // the logarithm in placeSource finite.
    return std::max (kFacingFloor, 0.5 + 0.5 * std::cos (kPi * aim));
}

// The ratio is one of powers, hence the factor 10. The floor keeps silence finite: 1e-20 reads as
// −200 dB.
double toDb (double ratio, double floor) noexcept { return 10.0 * std::log10 (std::max (ratio, floor)); }

/** Equal-power pan gains (left, right) for a pan of −1 … 1, in single precision. */
void panGains (double pan, float& left, float& right) noexcept
{
    // The ends and the centre are set exactly, because the single-precision cosine of π/2 is not
    // quite zero and would leak into the silent side.
    if (pan <= -1.0)
        left = 1.0f, right = 0.0f;
    else if (pan >= 1.0)
        left = 0.0f, right = 1.0f;
    else if (pan == 0.0)
        left = right = kHalfPower;
    else
    {
        // Maps −1 … 1 onto 0 … π/2, so left² + right² stays 1: pan 0.5 gives 1.178 rad, left 0.383
        // and right 0.924.
        const float theta = (float) (pan + 1.0) * (float) (kPi / 4.0);
        left = std::cos (theta);
        right = std::sin (theta);
    }
}
} // namespace

bool ControlTick::Smoother::step() noexcept
{
    // Exact comparison is enough, since the two lines below assign the target itself once they are
    // within epsilon.
    if (value == target && stage == target)
        return false;
    // The second stage follows the freshly moved first one. From 0 towards 1 with a coefficient of
    // 0.5, the first tick gives stage 0.5 and value 0.25, the next 0.75 and 0.5.
    stage = std::fabs (target - stage) <= epsilon ? target : stage + (target - stage) * coeff;
    value = (std::fabs (stage - value) <= epsilon && stage == target) ? target : value + (stage - value) * coeff;
    return true;
}

ControlTick::ControlTick (Records records) noexcept : parts (records)
{
    // Gives the model a valid room before any tick; the first tick rebuilds it from the
    // parameters.
    rooms::build (model, 0, 1.0, 0.0);
}

void ControlTick::prepare (double newSampleRate, int newControlBlock) noexcept
{
    sampleRate = newSampleRate;
    controlBlock = newControlBlock;
    for (int i = 0; i < kSmootherCount; ++i)
    {
        // One step per control block of a one-pole with time constant tau: 256 samples at 48 kHz
        // are 5.33 ms, so 12.5 ms gives about 0.35. A changed rate or block size needs new
        // coefficients, else the glide times shift.
        smoothers[i].coeff = (float) (1.0 - std::exp (-controlBlock / (kSmootherSpecs[i].tauMs * 0.001 * sampleRate)));
        smoothers[i].epsilon = kPreparedEpsilon;
    }
}

void ControlTick::setSmootherTargets (const EngineParams& p) noexcept
{
    // The order must match SmootherId and kSmootherSpecs, as the three are joined by index alone.
    // Level lock becomes 1 or 0 so that switching it glides too.
    const float values[kSmootherCount] = { p.x,      p.z,      p.width,  p.aim,    p.air,  p.erTrim,
                                           p.tailTrim, p.output, p.amount, p.seat, p.size, p.bright,
                                           p.levelLock ? 1.0f : 0.0f };
    for (int i = 0; i < kSmootherCount; ++i)
        smoothers[i].setTarget (values[i], kSmootherSpecs[i].lo, kSmootherSpecs[i].hi);
}

int ControlTick::preDelaySamples (float preDelayMs, float depth) const noexcept
{
    const double ms = preDelayMs >= 0.0f ? std::min ((double) preDelayMs, EngineParams::kMaxPreDelayMs) : 0.0; // NaN gives 0
    const double z = depth > 0.0f ? (double) depth : 0.0;
    // At 48 kHz, 20 ms at depth 0.3 is halved to 480 samples; from depth 0.6 on, nothing is left.
    const double fade = std::max (0.0, 1.0 - z / 0.6);
    return (int) std::lround (sampleRate * 0.001 * ms * fade);
}

LoudnessModel::Scene ControlTick::scene (int inputChannels) const noexcept
{
    return { model, appliedArray, inputChannels, appliedEco, sampleRate, parts.direct.precise };
}

void ControlTick::process (const EngineParams& params, Cues& cues, int inputChannels, bool& primed) noexcept
{
    LoudnessModel& loudness = parts.loudness;
    loudness.prepare (sampleRate);

    // Targets: continuous values clamped into the smoothers, discrete ones to their valid sets.
    TickFigures t;
    // A copy of the state on entry, so each stage of this tick sees the same answer although the
    // caller's flag is set at the end.
    t.primed = primed;
    setSmootherTargets (params);
    const int monitor = params.monitor >= 0 && params.monitor <= 4 ? params.monitor : 0;
    takeDiscreteChanges (t, rooms::validIndex (params.room), arrays::validIndex (params.array), params.eco == 1 ? 1 : 0);
    // Monitor, bypass and the array mix countdown come before the early return below, so they keep
    // moving while the scene is at rest.
    parts.output.updateMonitor (monitor, t.primed);
    parts.output.updateBypass (params.bypass, t.primed);
    parts.late.countDownArrayMix (t.primed);
    if (! t.changed)
    {
        // With no smoother moving and no discrete change, the filters, frame and cue block of the
        // last changed tick still hold.
        holdSceneGains();
        return;
    }

    // Taken after the discrete changes so it carries this tick's array and eco mode. The calls
    // below pass their results on in t and must keep this order: placement gives the distances and
    // losses the filters need, the frame gives the early energies, and the gain targets and cues
    // come after the loudness pass.
    const LoudnessModel::Scene s = scene (inputChannels);
    placeSource (t, inputChannels, params.levelLock);
    designDirectFilters (t);
    loudness.setRoomGains (t, s);
    buildFrame (t, params.preDelayMs, cues);
    loudness.process (t, s, parts.late.tankCalibration[(size_t) rooms::validIndex (model.room)]);
    setGainTargets (t, cues);
    parts.late.setArrayMix (t, appliedArray, kChangeBlocks);
    parts.early.handOverFrame (t, controlBlock, kChangeBlocks);
    parts.late.keepInStep (t, model);
    writeCues (t, cues);

    // The first tick: everything lands at once.
    if (! t.primed)
    {
        // Must follow setGainTargets and handOverFrame, whose targets and frame are what is jumped
        // to; without it the first block would fade in.
        DirectPath& direct = parts.direct;
        for (GainRamp* ramp : { &direct.left[0], &direct.left[1], &direct.right[0], &direct.right[1],
                                &parts.late.tailGain[0], &parts.late.tailGain[1], &parts.early.gain })
            ramp->snap (ramp->target);
        parts.early.field.snapToFrame (parts.early.frame);
        primed = true;
    }
}

void ControlTick::takeDiscreteChanges (TickFigures& t, int room, int array, int eco) noexcept
{
    if (! t.primed)
    {
        // Snapped first, so the model built below from the targets matches the values placeSource
        // reads later in the tick.
        for (Smoother& s : smoothers)
            s.snap();
        appliedRoom = room;
        appliedArray = array;
        appliedEco = eco;
        rooms::build (model, room, smoothers[smSize].target, smoothers[smBright].target);
        parts.late.configure (model);
        t.changed = true;
        return;
    }

    // The step stands on the left of the or: the other way round, the first moving smoother would
    // short-circuit the rest and freeze them.
    for (Smoother& s : smoothers)
        t.changed = s.step() || t.changed;

    // A room or array change waits for a running crossfade, so every hand-over starts settled;
    // it is then taken from the parameter block of that later tick.
    if (room != appliedRoom && parts.late.tankFadeState == 0 && ! parts.early.field.crossfading())
    {
        appliedRoom = room;
        rooms::build (model, room, smoothers[smSize].value, smoothers[smBright].value);
        // The change spans 8 control blocks, 2048 samples or about 43 ms with 256-sample blocks at
        // 48 kHz. The roomChanged flag then tells placeSource that the model is already built.
        parts.late.changeRoom (model, kChangeBlocks * controlBlock);
        t.changed = t.roomChanged = true;
    }
    if (array != appliedArray && ! parts.early.field.crossfading())
    {
        appliedArray = array;
        t.changed = t.arrayChanged = true;
    }
    if (eco != appliedEco)
    {
        appliedEco = eco;
        t.changed = true;
    }
}

void ControlTick::holdSceneGains() noexcept
{
    parts.direct.holdPans();
    for (int c = 0; c < 2; ++c)
        parts.late.tailGain[c].stop();
    parts.early.gain.stop();
}

void ControlTick::placeSource (TickFigures& t, int inputChannels, bool levelLock) noexcept
{
    t.sx = smoothers[smX].value, t.sz = smoothers[smZ].value;
    t.sAim = smoothers[smAim].value, t.sAir = smoothers[smAir].value, t.sSeat = smoothers[smSeat].value;
    t.sLock = smoothers[smLevelLock].value;
    t.amount = smoothers[smAmount].value;
    t.erTrim = smoothers[smErTrim].value, t.tailTrim = smoothers[smTailTrim].value;
    t.output = smoothers[smOutput].value;
    t.levelLock = levelLock;
    const float sSize = smoothers[smSize].value, sBright = smoothers[smBright].value;
    // Size and brightness glide, so the model follows them tick by tick, but it is rebuilt only
    // when one of its inputs differs.
    if (! t.roomChanged && (model.room != appliedRoom || model.size != (double) sSize || model.bright != (double) sBright))
        rooms::build (model, appliedRoom, sSize, sBright);

    t.n = std::clamp ((int) inputChannels, 1, 2);
    t.width = t.n == 2 ? smoothers[smWidth].value : 0.0f;
    StageGeometry::place (model, inputChannels, t.sx, t.sz, t.width, t.sSeat, t.g);
    // Both distances are kept above zero because the distance filter divides one by the other.
    t.d = std::max (t.g.distance, 1e-9);
    t.r = std::max (t.g.referenceDistance, 1e-9);

    t.facing = StageGeometry::facingFor (t.g, t.sx, t.sAim);
    // Rises from 0.5 at the centre to 1 at a lateral offset of 0.1 on either side; 0.05 gives
    // 0.75.
    t.w = 0.5 + 0.5 * std::min (std::fabs ((double) t.sx) / kCentreWidth, 1.0);
    t.F = facingGainFor (t.sAim);
    t.facingDb = 20.0 * std::log10 (t.F);

    // A pressure of zero or less counts as sea level.
    const double pressureRatio = model.pressureKPa > 0.0 ? model.pressureKPa / kReferencePressureKPa : 1.0;
    // At sea level the model already holds the figure at 8 kHz.
    const bool modelAir = pressureRatio == 1.0 && kAirReferenceHz == rooms::kOctHz[rooms::kBands - 1]
                          && model.airTemperatureC == model.temperatureC && model.airHumidityPct == model.humidityPct;
    t.airDbPerMetre = (modelAir ? model.airDbPerMetre[rooms::kBands - 1]
                                : rooms::airAttenuationDbPerMetre (kAirReferenceHz, model.temperatureC, model.humidityPct, pressureRatio))
                      * t.sAir;
    // Only the path beyond the reference distance loses treble: 12 m against 4 m at 0.1 dB/m gives
    // 0.8 dB, and a nearer source gives 0, not a boost.
    t.airLossDb = std::max (0.0, t.d - t.r) * t.airDbPerMetre;

    // The array's microphones are taken once for the tick's three or four passes.
    t.scene = withMicrophones ({ &model, appliedArray, sampleRate, &parts.early.images });
    t.rtMid = 0.5 * ((double) model.rt60[2] + model.rt60[3]);
}

void ControlTick::designDirectFilters (TickFigures& t) noexcept
{
    const loudness::RateFigures& rf = parts.loudness.rateFigures;
    const OnePoleCoeffs airCoeffs = design::airLowPassAt (rf.airCos, t.airLossDb);
    t.bassCoeffs = design::distanceFilter (sampleRate, t.d / t.r);
    // Kept beside the double version because writeCues measures whichever of the two precisions
    // the direct path runs in.
    t.bassFloat = design::toFloat (t.bassCoeffs);
    const BiquadCoeffs shelfCoeffs = design::toFloat (design::highShelf ({ rf.facingCos, rf.facingSin }, t.facingDb));
    parts.direct.design (airCoeffs, t.bassCoeffs, t.bassFloat, shelfCoeffs, controlBlock, t.primed);
}

void ControlTick::buildFrame (TickFigures& t, float preDelayMs, Cues& cues) noexcept
{
    BusAcc acc[EarlyField::kBuses] {};
    // Set before the frame is built, which takes its figures from t. The marks are written
    // straight into the cue block.
    t.preDelay = preDelaySamples (preDelayMs, t.sz);
    const MarkSink marks { &cues.markCount, cues.markPosition, cues.markLevelDb };
    parts.early.buildFrame (t, marks, acc);
    parts.loudness.earlyEnergies (sampleRate, acc, parts.early.frame.bus, t.early);
}

void ControlTick::setGainTargets (const TickFigures& t, Cues& cues) noexcept
{
    const int cb = controlBlock;
    // The make-up gain is a factor of the direct, early and tail gains alike, so it shifts the
    // level without changing their balance.
    const double directGain = t.gD * t.makeup * t.gO;
    DirectPath& direct = parts.direct;
    GainRamp* const tailGain = parts.late.tailGain;
    for (int c = 0; c < 2; ++c)
    {
        // A channel beyond the input's count ramps to zero instead of keeping its old gain.
        float left = 0.0f, right = 0.0f;
        if (c < t.n)
            panGains (t.g.pans[c], left, right);
        direct.left[c].rampTo ((float) (directGain * left), cb);
        direct.right[c].rampTo ((float) (directGain * right), cb);
        // Eco mode drives the tail sends to zero; the room gain scales tail and early field but
        // not the direct path.
        const double send = c < t.n && ! t.ecoOn ? t.roomGain * t.gT * t.makeup * t.gO * t.sendFactor[c] : 0.0;
        tailGain[c].rampTo ((float) send, cb);
        cues.tailSend[c] = (double) tailGain[c].target;
    }
    parts.early.gain.rampTo ((float) (t.roomGain * t.gE * t.makeup * t.gO), cb);
}

void ControlTick::writeCues (const TickFigures& t, Cues& cues) const noexcept
{
    const int n = t.n;
    double earlyTotal = 0.0, tailTotal = 0.0;
    for (int c = 0; c < n; ++c)
    {
        earlyTotal += t.early[c].total;
        tailTotal += t.ecoOn ? 0.0 : t.tail[c];
    }
    // Powers are summed over the channels, so gains enter squared and the direct path counts once
    // per channel.
    const double directTotal = n * t.gD * t.gD;
    const double rg2 = t.roomGain * t.roomGain;
    const double earlyHeard = rg2 * t.gE * t.gE * earlyTotal, tailHeard = rg2 * t.gT * t.gT * tailTotal;
    const double bassPower = parts.direct.precise ? design::powerResponse (t.bassCoeffs, 100.0, sampleRate)
                                                  : design::powerResponse (t.bassFloat, 100.0, sampleRate);

    cues.room = model.room;
    cues.array = appliedArray;
    cues.inputChannels = n;
    cues.distance = t.g.distance;
    cues.referenceDistance = t.g.referenceDistance;
    cues.azimuthDeg = t.g.azimuthDeg;
    cues.pan[0] = t.g.pans[0];
    cues.pan[1] = n == 2 ? t.g.pans[1] : t.g.pans[0];
    cues.distanceGainDb = 20.0 * std::log10 (std::max (t.gD, 1e-12));
    cues.levelLockDb = t.levelLockDb;
    cues.airLossDb = t.airLossDb;
    cues.proximityDb = 20.0 * std::log10 (std::max (std::sqrt (bassPower), 1e-12));
    cues.facingDb = t.facingDb;
    // Direct power 1 against room power 4 gives −6 dB. The natural ratio below leaves out the
    // room, early and tail gains.
    cues.drrDb = toDb (directTotal, 1e-20) - toDb (earlyHeard + tailHeard, 1e-20);
    cues.naturalDrrDb = toDb (directTotal, 1e-20) - toDb (earlyTotal + tailTotal, 1e-20);
    cues.firstReflectionMs = t.firstDelay < kNoTapDelay ? t.firstDelay / sampleRate * 1000.0 : 0.0;
    cues.appliedPreDelayMs = t.preDelay / sampleRate * 1000.0;
    cues.tankDelaySamples = t.tankDelay;
    // Mean power per input channel, so mono and stereo read alike; silence reports −200 dB.
    cues.earlyLevelDb = earlyHeard / n > 1e-20 ? 10.0 * std::log10 (earlyHeard / n) : kSilentDb;
    cues.tailLevelDb = tailHeard / n > 1e-20 ? 10.0 * std::log10 (tailHeard / n) : kSilentDb;
    cues.rtMid = t.rtMid;
    cues.criticalDistance = kCriticalDistanceFactor * std::sqrt (model.volume / std::max (t.rtMid, 0.05));
    cues.imageCount = parts.early.images.count;
    cues.tapCount = parts.early.frame.count;
    cues.source = t.g.source;
    cues.listener = t.g.listener;
}
} // namespace lumerand::dsp
