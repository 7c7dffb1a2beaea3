// The room engine's control tick: once per control block it turns the parameter block into the
// targets the renderer ramps to, builds the early frame, keeps the tanks in step with the model
// and writes the cue block. Runs on the rendering thread; allocates nothing.

#include "dsp/DepthEngine.h"
#include "dsp/Constants.h"
#include "dsp/DepthEngineTick.h"

#include "dsp/FilterDesign.h"

#include <algorithm>
#include <cmath>

namespace lumerand::dsp
{
namespace
{
/** Gain ramps of room and array changes, and crossfades of the early frame with them. */
constexpr int kChangeBlocks = 8;
/** Monitor and bypass changes ramp over this many control blocks. */
constexpr int kMonitorBlocks = 4;
/** The direct path's cardioid never falls below −20 dB, nor its reflections. */
constexpr double kFacingFloor = 0.1;
/** Below this lateral offset the source's two directivity axes weigh alike. */
constexpr double kCentreWidth = 0.1;
/** The old room's tail rings out for this long before the tanks are reloaded, s. */
constexpr double kTankFadeOutSeconds = 0.35;
/** The tank input waits this share of the mixing time. */
constexpr double kTankDelayShare = 0.45;
constexpr double kCriticalDistanceFactor = 0.057;
constexpr double kReferencePressureKPa = 101.325;
constexpr double kAirReferenceHz = 8000.0;
/** The first frame delay before any tap lowers it; anything above kNoTapDelay means none. */
constexpr double kNoTap = 1e9, kNoTapDelay = 1e8;
constexpr float kHalfPower = 0.70710677f;
constexpr double kSilentDb = -200.0;

/** Direct-path facing gain: a cardioid of the aim, floored at −20 dB. */
double facingGainFor (double aim) noexcept
{
    return std::max (kFacingFloor, 0.5 + 0.5 * std::cos (kPi * aim));
}

double toDb (double ratio, double floor) noexcept { return 10.0 * std::log10 (std::max (ratio, floor)); }

/** Equal-power pan gains (left, right) for a pan of −1 … 1, in single precision. */
void panGains (double pan, float& left, float& right) noexcept
{
    if (pan <= -1.0)
        left = 1.0f, right = 0.0f;
    else if (pan >= 1.0)
        left = 0.0f, right = 1.0f;
    else if (pan == 0.0)
        left = right = kHalfPower;
    else
    {
        const float theta = (float) (pan + 1.0) * (float) (kPi / 4.0);
        left = std::cos (theta);
        right = std::sin (theta);
    }
}

/** Glides from where the ramp is now (a running glide included) to a new target: a change that
    arrives mid-glide turns round instead of jumping back to the old target first. */
void glideFromValue (GainRamp& ramp, float target, int samples) noexcept
{
    ramp.target = target;
    ramp.step = (target - ramp.value) / (float) samples;
}

/** A multi-block glide to a new target, or a jump when not primed. */
void setGlide (GainRamp& ramp, float target, int samples, bool primed) noexcept
{
    if (primed)
        glideFromValue (ramp, target, samples);
    else
        ramp.snap (target);
}
} // namespace

void DepthEngine::controlTick() noexcept
{
    if (tickRateFigures.rate != sampleRate)
        loudness::fillRateFigures (tickRateFigures, sampleRate);

    // Targets: continuous values clamped into the smoothers, discrete ones to their valid sets.
    Tick t;
    t.primed = smoothersPrimed;
    setSmootherTargets();
    const int monitor = params.monitor >= 0 && params.monitor <= 4 ? params.monitor : 0;
    takeDiscreteChanges (t, rooms::validIndex (params.room), arrays::validIndex (params.array), params.eco == 1 ? 1 : 0);
    updateMonitor (monitor, t.primed);
    updateBypass (t.primed);
    countDownArrayMix (t.primed);
    if (! t.changed)
    {
        holdSceneGains();
        return;
    }

    placeSource (t);
    designDirectFilters (t);
    updateReference (t);
    setRoomGains (t);
    buildFrame (t);
    setTailSends (t);
    lockLevel (t);
    setGainTargets (t);
    setArrayMix (t);
    handOverFrame (t);
    keepTanksInStep (t);
    writeCues (t);

    // The first tick: everything lands at once.
    if (! t.primed)
    {
        for (GainRamp* ramp : { &directLeft[0], &directLeft[1], &directRight[0], &directRight[1], &tailGain[0],
                                &tailGain[1], &earlyGain })
            ramp->snap (ramp->target);
        earlyField.snapToFrame (frame);
        smoothersPrimed = true;
    }
}

void DepthEngine::takeDiscreteChanges (Tick& t, int room, int array, int eco) noexcept
{
    if (! t.primed)
    {
        for (Smoother& s : smoothers)
            s.snap();
        appliedRoom = room;
        appliedArray = array;
        appliedEco = eco;
        rooms::build (model, room, smoothers[smSize].target, smoothers[smBright].target);
        configureTanks();
        t.changed = true;
        return;
    }

    for (Smoother& s : smoothers)
        t.changed = s.step() || t.changed;

    // A room or array change waits for a running crossfade, so every hand-over starts settled;
    // it is then taken from the parameter block of that later tick.
    if (room != appliedRoom && tankFadeState == 0 && ! earlyField.crossfading())
    {
        appliedRoom = room;
        rooms::build (model, room, smoothers[smSize].value, smoothers[smBright].value);
        if (tailActive)
        {
            tankFadeState = 1;
            tankFadePos = 0;
            tankFadeOutLength = (int32_t) (kTankFadeOutSeconds * sampleRate);
            tankFadeInLength = kChangeBlocks * controlBlock;
        }
        else
            configureTanks();
        t.changed = t.roomChanged = true;
    }
    if (array != appliedArray && ! earlyField.crossfading())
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

void DepthEngine::updateMonitor (int monitor, bool primed) noexcept
{
    // A new mode ramps over four blocks, after which the ramps rest on their targets.
    const int cb = controlBlock;
    if (! primed || monitor != appliedMonitor)
    {
        appliedMonitor = monitor;
        monitorCountdown = kMonitorBlocks * cb;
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

void DepthEngine::updateBypass (bool primed) noexcept
{
    // A change is taken up no sooner than four ticks after the previous one, so a toggling host
    // never cuts a crossfade short.
    const int cb = controlBlock;
    const float bypassTarget = params.bypass ? 1.0f : 0.0f;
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
        bypassCountdown = (kMonitorBlocks - 1) * cb;
    }
    else
        bypassMix.stop();
}

void DepthEngine::countDownArrayMix (bool primed) noexcept
{
    // The array mix glides for as long as it was started for, whatever the ticks in between do.
    if (primed && arrayMixCountdown > 0)
    {
        arrayMixCountdown = std::max (0, arrayMixCountdown - controlBlock);
        if (arrayMixCountdown == 0)
        {
            arrayMixSame.stop();
            arrayMixCross.stop();
        }
    }
}

void DepthEngine::holdSceneGains() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        directLeft[c].stop();
        directRight[c].stop();
        tailGain[c].stop();
    }
    earlyGain.stop();
}

void DepthEngine::placeSource (Tick& t) noexcept
{
    t.sx = smoothers[smX].value, t.sz = smoothers[smZ].value;
    t.sAim = smoothers[smAim].value, t.sAir = smoothers[smAir].value, t.sSeat = smoothers[smSeat].value;
    t.sLock = smoothers[smLevelLock].value;
    const float sSize = smoothers[smSize].value, sBright = smoothers[smBright].value;
    if (! t.roomChanged && (model.room != appliedRoom || model.size != (double) sSize || model.bright != (double) sBright))
        rooms::build (model, appliedRoom, sSize, sBright);

    t.n = std::clamp ((int) inputChannels, 1, 2);
    t.width = t.n == 2 ? smoothers[smWidth].value : 0.0f;
    computeGeometry (t.sx, t.sz, t.width, t.sSeat, t.g);
    t.d = std::max (t.g.distance, 1e-9);
    t.r = std::max (t.g.referenceDistance, 1e-9);

    t.facing = facingFor (t.g, t.sx, t.sAim);
    t.w = 0.5 + 0.5 * std::min (std::fabs ((double) t.sx) / kCentreWidth, 1.0);
    t.F = facingGainFor (t.sAim);
    t.facingDb = 20.0 * std::log10 (t.F);

    const double pressureRatio = model.pressureKPa > 0.0 ? model.pressureKPa / kReferencePressureKPa : 1.0;
    // At sea level the model already holds the figure at 8 kHz.
    const bool modelAir = pressureRatio == 1.0 && kAirReferenceHz == rooms::kOctHz[rooms::kBands - 1]
                          && model.airTemperatureC == model.temperatureC && model.airHumidityPct == model.humidityPct;
    t.airDbPerMetre = (modelAir ? model.airDbPerMetre[rooms::kBands - 1]
                                : rooms::airAttenuationDbPerMetre (kAirReferenceHz, model.temperatureC, model.humidityPct, pressureRatio))
                      * t.sAir;
    t.airLossDb = std::max (0.0, t.d - t.r) * t.airDbPerMetre;

    // The array's microphones are taken once for the tick's three or four passes.
    t.scene = withMicrophones ({ &model, appliedArray, sampleRate, &images });
    t.rtMid = 0.5 * ((double) model.rt60[2] + model.rt60[3]);
}

void DepthEngine::designDirectFilters (Tick& t) noexcept
{
    const TickRateFigures& rf = tickRateFigures;
    const OnePoleCoeffs airCoeffs = design::airLowPassAt (rf.airCos, t.airLossDb);
    t.bassCoeffs = design::distanceFilter (sampleRate, t.d / t.r);
    t.bassFloat = design::toFloat (t.bassCoeffs);
    const BiquadCoeffs shelfCoeffs = design::toFloat (design::highShelf ({ rf.facingCos, rf.facingSin }, t.facingDb));
    const int cb = controlBlock;
    for (int c = 0; c < 2; ++c)
    {
        if (t.primed)
        {
            directAir[c].glideTo (airCoeffs, cb);
            if (preciseBass)
                directBassPrecise[c].glideTo (t.bassCoeffs, cb);
            else
                directBass[c].glideTo (t.bassFloat, cb);
            directShelf[c].glideTo (shelfCoeffs, cb);
        }
        else
        {
            directAir[c].setCoefficients (airCoeffs);
            if (preciseBass)
                directBassPrecise[c].setCoefficients (t.bassCoeffs);
            else
                directBass[c].setCoefficients (t.bassFloat);
            directShelf[c].setCoefficients (shelfCoeffs);
        }
    }
}

void DepthEngine::buildFrame (Tick& t) noexcept
{
    frame.count = 0;
    BusAcc acc[EarlyField::kBuses] {};
    t.firstDelay = kNoTap;
    t.preDelay = preDelaySamples (params.preDelayMs, t.sz);
    const MarkSink marks { &cues.markCount, cues.markPosition, cues.markLevelDb };
    for (int c = 0; c < t.n; ++c)
        earlyTapsFor (t.scene, t.g.channels[c], t.g.listener, c, t.facing, t.w, t.r, &frame, acc, t.firstDelay,
                      c == 0 ? &marks : nullptr, t.preDelay);
    earlyBusTone (acc, t.airDbPerMetre, frame.bus);
    earlyEnergies (acc, frame.bus, t.early);
    EarlyField::sortTaps (frame);
}

void DepthEngine::setGainTargets (const Tick& t) noexcept
{
    const int cb = controlBlock;
    const double directGain = t.gD * t.makeup * t.gO;
    for (int c = 0; c < 2; ++c)
    {
        float left = 0.0f, right = 0.0f;
        if (c < t.n)
            panGains (t.g.pans[c], left, right);
        directLeft[c].rampTo ((float) (directGain * left), cb);
        directRight[c].rampTo ((float) (directGain * right), cb);
        const double send = c < t.n && ! t.ecoOn ? t.roomGain * t.gT * t.makeup * t.gO * t.sendFactor[c] : 0.0;
        tailGain[c].rampTo ((float) send, cb);
        cues.tailSend[c] = (double) tailGain[c].target;
    }
    earlyGain.rampTo ((float) (t.roomGain * t.gE * t.makeup * t.gO), cb);
}

void DepthEngine::setArrayMix (const Tick& t) noexcept
{
    // Two uncorrelated tanks mixed with these gains carry the array's late correlation.
    const arrays::Spec& arraySpec = arrays::kSpecs[arrays::validIndex (appliedArray)];
    const double rho = std::min (0.99, (double) arraySpec.tailCorrelation) / 2.0;
    const double q = (1.0 - std::sqrt (1.0 - 4.0 * rho * rho)) / 2.0;
    const float mixSame = (float) std::sqrt (1.0 - q), mixCross = (float) std::sqrt (q);
    const float filterG = (float) std::tan (kPi * std::min (0.45 * sampleRate, (double) arraySpec.crossoverHz) / sampleRate);
    const float filterK = (float) std::sqrt (2.0);
    if (! t.primed)
    {
        arrayMixSame.snap (mixSame);
        arrayMixCross.snap (mixCross);
        arrayMixCountdown = 0;
        for (int i = 0; i < 6; ++i)
        {
            arrayFilters[i].highPass = i >= 2 ? 1 : 0;
            arrayFilters[i].set (filterG, filterK);
        }
    }
    else if (t.arrayChanged || mixSame != arrayMixSame.target || mixCross != arrayMixCross.target)
    {
        // Only a new target starts a glide; an unchanged one leaves a running glide alone.
        const int length = (t.arrayChanged ? kChangeBlocks : 1) * controlBlock;
        glideFromValue (arrayMixSame, mixSame, length);
        glideFromValue (arrayMixCross, mixCross, length);
        arrayMixCountdown = length;
        if (t.arrayChanged)
            for (ArrayFilter& f : arrayFilters)
                f.glideTo (filterG, filterK, kChangeBlocks * controlBlock);
    }
}

void DepthEngine::handOverFrame (const Tick& t) noexcept
{
    if (! t.primed)
        return;
    const bool jump = t.roomChanged || t.arrayChanged;
    if (! earlyActive)
        earlyField.snapToFrame (frame);
    else if (! earlyField.crossfading())
        earlyField.setFrame (frame, jump ? kChangeBlocks * controlBlock : controlBlock, jump);
    // else: this frame is dropped; a later tick builds a fresh one once the crossfade ends.
}

void DepthEngine::keepTanksInStep (Tick& t) noexcept
{
    if (tankRoom == model.room && (tankSizeBright[0] != model.size || tankSizeBright[1] != model.bright))
        updateTankDecay();
    t.tankDelay = (int) std::max (1L, std::lround (kTankDelayShare * model.mixingTimeMs * 0.001 * sampleRate)) + t.preDelay;
    if (! t.primed)
    {
        tankDelayFrom = tankDelayTo = t.tankDelay;
        tankDelayFade = tankDelayFadePos = 0;
    }
    else if (t.tankDelay != tankDelayTo && tankDelayFade == 0)
    {
        tankDelayFrom = tankDelayTo;
        tankDelayTo = t.tankDelay;
        tankDelayFade = controlBlock;
        tankDelayFadePos = 0;
    }
}

void DepthEngine::writeCues (const Tick& t) noexcept
{
    const int n = t.n;
    double earlyTotal = 0.0, tailTotal = 0.0;
    for (int c = 0; c < n; ++c)
    {
        earlyTotal += t.early[c].total;
        tailTotal += t.ecoOn ? 0.0 : t.tail[c];
    }
    const double directTotal = n * t.gD * t.gD;
    const double rg2 = t.roomGain * t.roomGain;
    const double earlyHeard = rg2 * t.gE * t.gE * earlyTotal, tailHeard = rg2 * t.gT * t.gT * tailTotal;
    const double bassPower = preciseBass ? design::powerResponse (t.bassCoeffs, 100.0, sampleRate)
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
    cues.drrDb = toDb (directTotal, 1e-20) - toDb (earlyHeard + tailHeard, 1e-20);
    cues.naturalDrrDb = toDb (directTotal, 1e-20) - toDb (earlyTotal + tailTotal, 1e-20);
    cues.firstReflectionMs = t.firstDelay < kNoTapDelay ? t.firstDelay / sampleRate * 1000.0 : 0.0;
    cues.appliedPreDelayMs = t.preDelay / sampleRate * 1000.0;
    cues.tankDelaySamples = t.tankDelay;
    cues.earlyLevelDb = earlyHeard / n > 1e-20 ? 10.0 * std::log10 (earlyHeard / n) : kSilentDb;
    cues.tailLevelDb = tailHeard / n > 1e-20 ? 10.0 * std::log10 (tailHeard / n) : kSilentDb;
    cues.rtMid = t.rtMid;
    cues.criticalDistance = kCriticalDistanceFactor * std::sqrt (model.volume / std::max (t.rtMid, 0.05));
    cues.imageCount = images.count;
    cues.tapCount = frame.count;
    cues.source = t.g.source;
    cues.listener = t.g.listener;
}
} // namespace lumerand::dsp
